// API-call diagnostics: a sampled start/end marker pair around one public call. The markers
// are held back and sent in batches (see OpsStatsForInstance::log_diagnostics_marker_deferred).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "eval/evaluation_types.h"
#include "specs/global_configs.h"
#include "observability/ops_stats.h"

namespace tavrilo::events {

// Records nothing when the call was not sampled.
struct ApiCallDiagnosticsGuard {
  std::optional<KeyType> key;
  std::string name;
  [[nodiscard]] bool recording() const { return key.has_value(); }
};

[[nodiscard]] ApiCallDiagnosticsGuard start_api_call_diagnostics(OpsStatsForInstance* ops, GlobalConfigs* configs,
                                                                 KeyType key, std::string_view name);
// Ends the call: success unless the details' reason says error.
void finish_api_call_diagnostics(OpsStatsForInstance* ops, ApiCallDiagnosticsGuard guard,
                                 const eval::EvaluationDetails* details);
// Ends the call with the outcome the caller decided.
void finish_api_call_diagnostics(OpsStatsForInstance* ops, ApiCallDiagnosticsGuard guard, bool success);

}  // namespace tavrilo::events
