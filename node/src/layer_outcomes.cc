#include "layer_outcomes.h"

namespace tavrilo::napi {

std::shared_ptr<const LayerExposureOutcome> LayerOutcomes::get(std::string_view name,
                                                               const eval::EvaluationDetails& details,
                                                               const eval::EvaluatorResult* result) {
  auto it = by_name_.find(name);
  if (it != by_name_.end() && it->second->matches(name, details, result)) return it->second;
  std::shared_ptr<const LayerExposureOutcome> outcome = LayerExposureOutcome::of(name, details, result);
  if (it != by_name_.end()) {
    it->second = outcome;
  } else {
    if (by_name_.size() >= kMaxEntries) by_name_.clear();
    by_name_.emplace(std::string(name), outcome);
  }
  return outcome;
}

}  // namespace tavrilo::napi
