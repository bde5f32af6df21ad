/*
 * Reuses a layer's last outcome while it still matches the evaluation, and hands out small numbers
 * for exposure records, taking released numbers before new ones.
 */
#include "layer_outcomes.h"

#include <utility>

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
    // Reached only for a new name, so clearing invalidates no iterator used later; callers holding
    // a dropped outcome keep it through their shared_ptr.
    if (by_name_.size() >= kMaxEntries) by_name_.clear();
    by_name_.emplace(std::string(name), outcome);
  }
  return outcome;
}

uint32_t NumberedLayerRecords::add(LayerParamExposureData record) {
  uint32_t number;
  if (!free_.empty()) {
    number = free_.back();
    free_.pop_back();
  } else {
    // True at sizes 0, 1024, 2048: the chunk exists before its first number is used. Number 1030
    // is slot 6 of chunk 1.
    if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<std::optional<LayerParamExposureData>[]>(kChunk));
    number = size_++;
  }
  chunks_[number / kChunk][number % kChunk].emplace(std::move(record));
  return number;
}

void NumberedLayerRecords::release(uint32_t number) {
  if (number >= size_) return;
  std::optional<LayerParamExposureData>& slot = chunks_[number / kChunk][number % kChunk];
  // A second release must stop here, or the number would enter the free list twice and two records
  // would share it.
  if (!slot) return;
  slot.reset();
  free_.push_back(number);
}

}  // namespace tavrilo::napi
