// The client: builds every component from the options, loads the first
// specs, answers evaluation calls, logs events, flushes and shuts down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include "evaluation/evaluation_types.h"
#include "evaluation/hash_cache.h"
#include "specs_adapter/specs_adapter_trait.h"
#include "tavrilo_err.h"
#include "tavrilo_options.h"
#include "tavrilo_results.h"
#include "tavrilo_runtime.h"
#include "user/ordered_dynamic_value_map.h"
#include "user/tavrilo_user.h"

namespace tavrilo {
namespace events {
class EventLogger;
class EventQueue;
class ExposureSampling;
}  // namespace events

struct FailureDetails {
  std::string reason;
  std::optional<TavriloErr> error;
};

struct InitializeDetails {
  uint64_t duration_ms = 0;
  double duration = 0;
  bool init_success = false;
  bool is_config_spec_ready = false;
  std::optional<bool> is_id_list_ready;
  specs::SpecsSource source;
  std::optional<std::string> spec_source_api;
  std::optional<FailureDetails> failure_details;
};

struct FlushResult {
  bool is_success = true;
  std::optional<std::string> error;
};

class ClientEventOps;

class Tavrilo : public std::enable_shared_from_this<Tavrilo> {
 public:
  // No network I/O; never fails (bad options are corrected and logged).
  static std::shared_ptr<Tavrilo> create(std::string sdk_key, std::shared_ptr<TavriloOptions> options = nullptr);
  ~Tavrilo();
  Tavrilo(const Tavrilo&) = delete;
  Tavrilo& operator=(const Tavrilo&) = delete;

  // Loads the first specs (raced against init_timeout_ms when set) and starts
  // background sync. Blocks the caller; must not run on a runtime worker.
  [[nodiscard]] Result<InitializeDetails> initialize_with_details();
  [[nodiscard]] std::optional<InitializeDetails> last_initialize_details();

  bool check_gate(const TavriloUser& user, const std::string& name, GateOptions opts = {});
  FeatureGate get_feature_gate(const TavriloUser& user, const std::string& name, GateOptions opts = {});
  DynamicConfig get_dynamic_config(const TavriloUser& user, const std::string& name, GateOptions opts = {});
  Experiment get_experiment(const TavriloUser& user, const std::string& name, ExperimentOptions opts = {});
  // `value` is written as a JSON string when given.
  void log_event(const TavriloUser& user, const std::string& event_name, std::optional<std::string> value = {},
                 std::optional<std::map<std::string, std::string>> metadata = {});
  void manually_log_gate_exposure(const TavriloUser& user, const std::string& name);

  // Sends every pending batch; always success.
  FlushResult flush_events();
  // Final flush of every batch within `timeout`; then every background task is stopped.
  [[nodiscard]] Result<void> shutdown_with_timeout(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  // Restarts background work once in a forked child. Cheap when nothing changed.
  void restart_background_tasks_if_forked();

  [[nodiscard]] const std::shared_ptr<events::EventLogger>& event_logger() const { return event_logger_; }
  // Events the logger had to drop (queue limits, failed final sends), as reported to ops stats.
  [[nodiscard]] uint64_t dropped_event_count() const;
  [[nodiscard]] const std::shared_ptr<TavriloRuntime>& runtime() const { return runtime_; }

 private:
  Tavrilo() = default;
  asio::awaitable<Result<InitializeDetails>> initialize_impl();
  asio::awaitable<bool> start_background_tasks();
  void log_exposure(const TavriloUser& user, int kind, const std::string& name, const std::string& rule_id,
                    const eval::EvaluationDetails& details, std::optional<bool> gate_value,
                    std::optional<std::string> group_name, bool manual,
                    std::optional<std::vector<eval::SecondaryExposure>> secondary);
  // Evaluates under a snapshot; `fill` reads the result before the snapshot goes.
  template <class Fill>
  eval::EvaluationDetails evaluate(const TavriloUser& user, const std::string& name, eval::SpecKind kind,
                                   bool disable_exposure_logging, Fill&& fill);

  std::string sdk_key_;
  std::atomic<uint32_t> pid_{0};
  std::shared_ptr<TavriloRuntime> runtime_;
  std::shared_ptr<TavriloOptions> options_;
  std::shared_ptr<net::SpecsAdapter> specs_adapter_;
  std::shared_ptr<events::EventQueue> event_queue_;
  std::shared_ptr<events::ExposureSampling> sampling_;
  std::shared_ptr<ClientEventOps> event_ops_;
  std::shared_ptr<events::EventLogger> event_logger_;
  std::shared_ptr<eval::SpecStore> spec_store_;
  std::unique_ptr<eval::EvaluatorHashCache> hashing_;
  std::optional<std::string> environment_tier_;
  std::shared_ptr<const OrderedDynamicValueMap> loggable_environment_;
  std::shared_ptr<const DynamicValueMap> loggable_globals_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> ever_shut_down_{false};
  std::atomic<uint64_t> started_generation_{0};
  std::atomic<uint64_t> claimed_generation_{0};
  TimedMutex details_mu_;
  std::optional<InitializeDetails> details_;
};

}  // namespace tavrilo
