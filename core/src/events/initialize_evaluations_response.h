// The initialize response with a secondary-exposure mapping: the v1
// evaluations, with each exposure written once in "exposures" and entries
// referring to it by the djb2 text of "gate:gateValue:ruleID".
#pragma once

#include <string>
#include <unordered_map>

#include "events/initialize_response.h"

namespace tavrilo::events {

struct InitializeEvaluationsResponse {
  GcirMap<GcirKeyedEntry<GcirGateEntry>> feature_gates;
  GcirMap<GcirKeyedEntry<GcirConfigEntry>> dynamic_configs;
  GcirMap<GcirKeyedEntry<GcirLayerEntry>> layer_configs;
  bool has_updates = false;
  gcir::CommonFields common;
  std::unordered_map<std::string, gcir::Exposure> exposures;
  std::shared_ptr<gcir::HashedNames> names;

  [[nodiscard]] static InitializeEvaluationsResponse empty(TavriloUserLoggable user = {});
  [[nodiscard]] Result<std::string> serialize() const;
};

namespace gcir {
// The key of one exposure, whatever the response's hash algorithm.
[[nodiscard]] std::string exposure_key(const Exposure& e);

[[nodiscard]] Result<InitializeEvaluationsResponse> build_initialize_evaluations_response(
    eval::EvaluatorContext& ctx, const ClientInitResponseOptions& options, const GcirContext& gcir);
}  // namespace gcir

}  // namespace tavrilo::events
