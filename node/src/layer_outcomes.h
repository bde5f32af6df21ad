// The layer outcomes of one environment, the last one of each layer kept: a layer evaluated
// again to the same outcome shares that record, and a `LayerParamExposureData` instance then
// holds only what belongs to its call (the user and the exposure flag). Used on the
// environment's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "box_registry.h"
#include "tavrilo/evaluation.h"
#include "tavrilo/results.h"

namespace tavrilo::napi {

// The boxes of the records behind `LayerParamExposureData` instances.
using LayerRecords = BoxRegistry<LayerParamExposureData>;

// The records of `__exposure` objects made in JavaScript (node/hot_paths.js), which names each by
// its number and releases it once the object is collected: a number names its record until then.
class NumberedLayerRecords {
 public:
  [[nodiscard]] uint32_t add(LayerParamExposureData record);
  // Null when `number` names no live record.
  [[nodiscard]] const LayerParamExposureData* at(uint32_t number) const {
    if (number >= size_) return nullptr;
    const std::optional<LayerParamExposureData>& slot = chunks_[number / kChunk][number % kChunk];
    return slot ? &*slot : nullptr;
  }
  void release(uint32_t number);
  [[nodiscard]] size_t live() const { return size_ - free_.size(); }

 private:
  // In chunks that never move, so that growing copies no record.
  static constexpr uint32_t kChunk = 1024;
  std::vector<std::unique_ptr<std::optional<LayerParamExposureData>[]>> chunks_;
  uint32_t size_ = 0;  // numbers handed out so far
  std::vector<uint32_t> free_;
};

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
