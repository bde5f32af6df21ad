// Shows the foundation at work: errors, key masking, hashing, metadata, ops stats and the
// task runtime. Replaced by the Node binding's own demo once the client exists.
#include <cstdio>
#include <string>

#include "hashing.h"
#include "logging_utils.h"
#include "observability/ops_stats.h"
#include "tavrilo_err.h"
#include "tavrilo_metadata.h"
#include "tavrilo_runtime.h"

using namespace tavrilo;

namespace {

asio::awaitable<void> count_down(std::shared_ptr<OpsStatsForInstance> ops, int from) {
  for (int i = from; i > 0; --i) {
    co_await async_sleep(std::chrono::milliseconds(5));
    ops->log_metric(MetricType::Increment, "demo.tick", i);
  }
}

}  // namespace

int main() {
  initialize_output_logger(LogLevel::Info, nullptr);
  TavriloMetadata::set_build_info("tavrilo-server-core", std::nullopt);

  auto err = TavriloErr::NetworkError(NetworkError::RequestFailed(
      "https://api.example.com/v2/download_config_specs/secret-abcdefghijklmnop.json", 503,
      "service unavailable"));
  std::printf("error display: %s\n", err.to_string().c_str());
  std::printf("error name:    %s\n", err.name());
  std::printf("error JSON:    %s\n", err.json_string_or_empty().c_str());
  std::printf("djb2(\"gate_name\") = %s, sha256 = %s\n",
              hash_string("gate_name", HashAlgorithm::Djb2).c_str(),
              sha256_base64("gate_name").c_str());
  if (auto m = TavriloMetadata::get_copy_for_logging()) {
    std::printf("metadata:      %s\n", m->to_json().c_str());
  }

  auto ops = OpsStats::get_for_instance("secret-demo");
  auto rx = ops->subscribe();
  auto runtime = TavriloRuntime::create();
  auto id = runtime->spawn("demo_count_down", count_down(ops, 3));
  if (!id.ok()) {
    log_err(LogLevel::Error, "Demo", id.error());
    return 1;
  }
  auto done = runtime->await_join_handle_blocking("demo_count_down", id.value());
  int ticks = 0;
  while (auto r = rx.try_recv()) ticks += std::holds_alternative<OpsStatsEvent>(*r) ? 1 : 0;
  std::printf("task %llu ended %s after %d ops-stats events (runtime generation %llu)\n",
              static_cast<unsigned long long>(id.value()), done.ok() ? "ok" : "with an error",
              ticks, static_cast<unsigned long long>(lifecycle_generation()));
  std::fflush(stdout);
  log_i("Demo", "log lines mask keys too: secret-abcdefghijklmnop");
  runtime->shutdown();
  return done.ok() && ticks == 3 ? 0 : 1;
}
