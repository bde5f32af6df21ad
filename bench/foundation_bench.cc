// Costs on the hot paths of the foundation: the level check every log call makes, key
// masking of one log line, an uncontended read lock, the two hashes, and one spawn + await.
#include <benchmark/benchmark.h>

#include <string>

#include "base/hashing.h"
#include "base/output_logger.h"
#include "runtime/runtime.h"
#include "base/timed_lock.h"

namespace {

using namespace tavrilo;

void BM_LogLevelEnabled(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log_level_enabled(LogLevel::Debug));
}
// ThreadRange doubles the count each time, giving rows for 1, 2, 4 and 8 threads.
BENCHMARK(BM_LogLevelEnabled)->ThreadRange(1, 8);

// The line contains one key-like word in the middle of ordinary text, so the cost covers scanning
// the rest as well as finding the key.
void BM_MaskSecretKeys(benchmark::State& state) {
  const std::string line =
      "Failed to download https://api.example.com/v2/download_config_specs/"
      "secret-abcdefghijklmnopqrstuvwxyz0123456789.json: status 503, retrying in 200 ms";
  for (auto _ : state) benchmark::DoNotOptimize(mask_secret_keys(line));
}
BENCHMARK(BM_MaskSecretKeys);

void BM_ReadLock(benchmark::State& state) {
  // Static, so all threads of a run take the same lock. Nobody here takes it for writing, so
  // readers meet only other readers. Each guard is released at the end of its iteration.
  static TimedRwLock lock;
  for (auto _ : state) {
    auto g = read_lock_with_timeout(lock);
    benchmark::DoNotOptimize(g.has_value());
  }
}
BENCHMARK(BM_ReadLock)->ThreadRange(1, 8);

void BM_Djb2(benchmark::State& state) {
  const std::string name = "a_feature_gate_with_a_long_name";
  for (auto _ : state) benchmark::DoNotOptimize(djb2_hash(name));
}
BENCHMARK(BM_Djb2);

void BM_Sha256Base64(benchmark::State& state) {
  const std::string name = "a_feature_gate_with_a_long_name";
  for (auto _ : state) benchmark::DoNotOptimize(sha256_base64(name));
}
BENCHMARK(BM_Sha256Base64);

// Has no work of its own, so what is timed is the runtime's spawning and joining.
asio::awaitable<void> nothing() { co_return; }

void BM_SpawnAndAwait(benchmark::State& state) {
  auto runtime = TavriloRuntime::create();
  for (auto _ : state) {
    auto id = runtime->spawn("bench", nothing());
    benchmark::DoNotOptimize(runtime->await_join_handle_blocking("bench", id.value()).ok());
  }
}
// The caller spends part of each iteration waiting for the task, which its own CPU time would
// leave out.
BENCHMARK(BM_SpawnAndAwait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
