// The process-wide string store: the cost of a release when the store is
// large (the worst single release of a run shows whether one caller pays for
// freeing everybody's dead entries), and lookups of held texts on 1 to 8
// threads.
//   build/bench_intern_store_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "values/interned_string.h"

namespace {

using tavrilo::InternedString;

constexpr size_t kHeld = 250000;

// Texts held for the whole run, as a loaded specs model holds its targets.
const std::vector<InternedString>& held() {
  static const std::vector<InternedString> texts = [] {
    std::vector<InternedString> v;
    v.reserve(kHeld);
    for (size_t i = 0; i < kHeld; ++i) v.push_back(InternedString::intern_str("held-user-" + std::to_string(i)));
    return v;
  }();
  return texts;
}

// Each iteration interns and drops 65,536 short-lived texts (a tenth of them
// new, so the store always has dead entries to free) and times every release
// alone: worst_ns is the slowest single release of the run.
void BM_ReleaseWorstOfMany(benchmark::State& state) {
  held();
  std::vector<std::string> texts;
  for (int i = 0; i < 4096; ++i) texts.push_back("churn-" + std::to_string(i));
  uint64_t fresh = 0;
  double worst = 0;
  double total = 0;
  uint64_t releases = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 65536; ++i) {
      InternedString s = (i % 10 == 0) ? InternedString::intern_str("fresh-" + std::to_string(fresh++))
                                       : InternedString::intern_str(texts[i % texts.size()]);
      const auto t0 = std::chrono::steady_clock::now();
      s.release();
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, ns);
      total += ns;
      ++releases;
    }
  }
  state.counters["worst_ns"] = worst;
  state.counters["mean_ns"] = total / double(releases);
}
BENCHMARK(BM_ReleaseWorstOfMany)->Unit(benchmark::kMillisecond)->Iterations(20);

// Looks up held texts by their text (each lookup a new text, as a specs read
// does), on 1 and 8 threads.
void BM_InternHeldText(benchmark::State& state) {
  const auto& texts = held();
  std::vector<std::string> keys;
  for (size_t i = 0; i < 4096; ++i) keys.push_back(texts[(i * 7919 + size_t(state.thread_index()) * 104729) % kHeld].to_string());
  size_t i = 0;
  for (auto _ : state) {
    InternedString s = InternedString::intern_str(keys[i++ & 4095]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_InternHeldText)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
