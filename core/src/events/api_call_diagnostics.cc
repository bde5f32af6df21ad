#include "events/api_call_diagnostics.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrilo::events {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Calls passed over before the next sampled one: geometric with success chance rate / 10000.
uint64_t calls_to_pass(double rate) {
  if (!(rate > 0)) return kNever;  // 0, negative or NaN: never, as `draw < rate` never holds
  if (rate >= 10000) return 0;
  const double u = 1.0 - thread_random_unit();  // in (0, 1]
  const double n = std::floor(std::log(u) / std::log1p(-rate / 10000.0));
  return n >= 1.8e19 ? kNever : static_cast<uint64_t>(n);
}

struct ApiCallSampler {
  double rate = -1;  // no rate seen yet
  uint64_t pass = 0;
};
thread_local ApiCallSampler t_sampler;

}  // namespace

bool sample_api_call(double rate) {
  ApiCallSampler& s = t_sampler;
  if (rate != s.rate) {
    s.rate = rate;
    s.pass = calls_to_pass(rate);
  }
  if (s.pass > 0) {
    if (s.pass != kNever) --s.pass;
    return false;
  }
  s.pass = calls_to_pass(rate);
  return true;
}

ApiCallDiagnosticsGuard start_api_call_diagnostics(OpsStatsForInstance* ops, GlobalConfigs* configs, KeyType key,
                                                   std::string_view name) {
  ApiCallDiagnosticsGuard g;
  if (!ops || !configs || !sample_api_call(configs->api_call_sampling_rate())) return g;
  g.key = key;
  g.name = std::string(name);
  ops->log_diagnostics_marker_deferred(Marker(key, ActionType::Start).with_config_name(g.name), ContextType::ApiCall);
  return g;
}

void finish_api_call_diagnostics(OpsStatsForInstance* ops, ApiCallDiagnosticsGuard guard,
                                 const eval::EvaluationDetails* details) {
  if (!ops || !guard.recording()) return;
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
