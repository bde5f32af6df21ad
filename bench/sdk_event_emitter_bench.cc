// Cost of telling SDK event listeners on the evaluating thread: nothing when
// no one listens, one JSON text per event when someone does.
#include <benchmark/benchmark.h>

#include <string>

#include "client/sdk_event_emitter.h"

namespace tavrilo {
namespace {

void BM_EmitGateNoListener(benchmark::State& state) {
  SdkEventEmitter emitter;
  const std::string name = "checkout_redesign", rule = "4kQm2Xb9", reason = "Network:Recognized";
  for (auto _ : state) emitter.emit_gate_evaluated(name, rule, true, reason);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitGateNoListener);

// Argument: listeners on "*" and on "gate_evaluated" each, as text takers.
void BM_EmitGateToTextListeners(benchmark::State& state) {
  SdkEventEmitter emitter;
  size_t bytes = 0;
  for (int64_t i = 0; i < state.range(0); ++i) {
    (void)emitter.subscribe("*", [&](const SdkEvent& e) { bytes += e.raw_json().size(); });
    (void)emitter.subscribe("gate_evaluated", [&](const SdkEvent& e) { bytes += e.raw_json().size(); });
  }
  const std::string name = "checkout_redesign", rule = "4kQm2Xb9", reason = "Network:Recognized";
  for (auto _ : state) emitter.emit_gate_evaluated(name, rule, true, reason);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitGateToTextListeners)->Arg(1)->Arg(4);

}  // namespace
}  // namespace tavrilo
BENCHMARK_MAIN();
