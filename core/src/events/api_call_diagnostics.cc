/*
 * Brackets one API call with a start and an end marker, tied together by a guard that the caller
 * carries from start to finish. Sampling is decided once, at the start, and an unset key in the
 * guard makes the finish do nothing.
 */
#include "events/api_call_diagnostics.h"

namespace tavrilo::events {

ApiCallDiagnosticsGuard start_api_call_diagnostics(OpsStatsForInstance* ops, GlobalConfigs* configs, KeyType key,
                                                   std::string_view name) {
  ApiCallDiagnosticsGuard g;
  if (!ops || !configs || !configs->should_sample_api_call()) return g;
  g.key = key;
  g.name = std::string(name);
  ops->log_diagnostics_marker_deferred(Marker(key, ActionType::Start).with_config_name(g.name), ContextType::ApiCall);
  return g;
}

void finish_api_call_diagnostics(OpsStatsForInstance* ops, ApiCallDiagnosticsGuard guard,
                                 const eval::EvaluationDetails* details) {
  if (!ops || !guard.recording()) return;
  // Null details count as success, as does any reason that does not contain the text Error with
  // this capital.
  const bool failed = details && details->reason.find("Error") != std::string::npos;
  finish_api_call_diagnostics(ops, std::move(guard), !failed);
}

void finish_api_call_diagnostics(OpsStatsForInstance* ops, ApiCallDiagnosticsGuard guard, bool success) {
  if (!ops || !guard.recording()) return;
  ops->log_diagnostics_marker_deferred(
      Marker(*guard.key, ActionType::End).with_config_name(std::move(guard.name)).with_success(success),
      ContextType::ApiCall);
}

}  // namespace tavrilo::events
