// The layer outcomes of one environment, the last one of each layer kept: a layer evaluated
// again to the same outcome shares that record, and a `LayerParamExposureData` instance then
// holds only what belongs to its call (the user and the exposure flag). Used on the
// environment's thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "box_registry.h"
#include "tavrilo/evaluation.h"
#include "tavrilo/results.h"

namespace tavrilo::napi {

// The boxes of the records behind `LayerParamExposureData` instances.
using LayerRecords = BoxRegistry<LayerParamExposureData>;

class LayerOutcomes {
 public:
  // The outcome of the layer `name` for this evaluation: the kept one when it matches.
  std::shared_ptr<const LayerExposureOutcome> get(std::string_view name, const eval::EvaluationDetails& details,
                                                  const eval::EvaluatorResult* result);

 private:
  // Past this many layer names the cache starts over.
  static constexpr size_t kMaxEntries = 4096;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<const LayerExposureOutcome>, Hash, std::equal_to<>> by_name_;
};

}  // namespace tavrilo::napi
