// The compact init-v2 initialize response: one- and two-letter entry keys,
// each exposure and each returned value written once, in "exposures" and
// "values", under keys "0", "1", ... given in the order they are first met.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "events/initialize_response.h"

namespace tavrilo::events {

struct InitializeV2Response {
  GcirMap<GcirKeyedEntry<GcirGateEntry>> feature_gates;
  GcirMap<GcirKeyedEntry<GcirConfigEntry>> dynamic_configs;
  GcirMap<GcirKeyedEntry<GcirLayerEntry>> layer_configs;
  bool has_updates = false;
  gcir::CommonFields common;
  std::vector<gcir::Exposure> exposures;           // key: the index
  std::vector<specs::DynamicReturnable> values;    // key: the index
  std::shared_ptr<gcir::HashedNames> names;

  [[nodiscard]] static InitializeV2Response empty(TavriloUserLoggable user = {});
  [[nodiscard]] Result<std::string> serialize() const;
};

namespace gcir {
[[nodiscard]] Result<InitializeV2Response> build_initialize_v2_response(eval::EvaluatorContext& ctx,
                                                                        const ClientInitResponseOptions& options,
                                                                        const GcirContext& gcir);
}  // namespace gcir

}  // namespace tavrilo::events
