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

#include "runtime/one_shot.h"
#include "runtime/shared_result.h"
#include "eval/evaluation_types.h"
#include "eval/hash_cache.h"
#include "specs/global_configs.h"
#include "observability/ops_stats.h"
#include "eval/override_adapter.h"
#include "eval/persistent_values_manager.h"
#include "events/api_call_diagnostics.h"
#include "events/event_logger.h"
#include "events/event_queue.h"
#include "events/exposure_delivery.h"
#include "client/client_environment.h"
#include "client/sdk_event_emitter.h"
#include "eval/spec_store.h"
#include "sync/specs_adapter.h"
#include "base/err.h"
#include "base/output_logger.h"
#include "values/options.h"
#include "client/results.h"
#include "runtime/runtime.h"
#include "values/ordered_dynamic_value_map.h"
#include "values/user.h"

namespace tavrilo {
namespace events {
class ConsoleCaptureObserver;
class DiagnosticsObserver;
class EventLogger;
class EventLoggingAdapter;
class EventQueue;
class ExposureAdapter;
class ExposureDelivery;
class ExposureSampling;
class SDKErrorsObserver;
struct ClientInitResponseOptions;
struct ConsoleCaptureEntry;
struct ExposureFlushResult;
}  // namespace events
namespace sync {
class IdListsAdapter;
}  // namespace sync
class DataStoreLifecycle;
class ManagedDataStore;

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

// The outcome of shutdown and of the flushes: no error text on success.
struct FlushResult {
  bool is_success = true;
  std::optional<std::string> error;
};

class ClientEventOps;
struct ClientInternals;

class Tavrilo final : public std::enable_shared_from_this<Tavrilo>, public ResultHost {
 public:
  static constexpr std::chrono::milliseconds kDefaultFlushTimeout{3000};

  // No network I/O; never fails (bad options are corrected and logged).
  // With an exposure adapter, exposures go to it instead of the event queue.
  static std::shared_ptr<Tavrilo> create(std::string sdk_key, std::shared_ptr<TavriloOptions> options = nullptr,
                                         std::shared_ptr<events::ExposureAdapter> exposure_adapter = nullptr);
  ~Tavrilo() override;
  Tavrilo(const Tavrilo&) = delete;
  Tavrilo& operator=(const Tavrilo&) = delete;

  // ---- lifecycle ----
  // The awaitable forms run on the runtime; spawn them untracked (asio::co_spawn
  // or block_on): shutdown ends by aborting every tracked task of the client.
  // The blocking forms must not run on a runtime worker (they return InvalidOperation there).

  // Loads the first specs (raced against init_timeout_ms when set) and starts
  // background sync, also when the time-out wins. Refused once shut down.
  [[nodiscard]] asio::awaitable<Result<InitializeDetails>> initialize_with_details_async();
  [[nodiscard]] Result<InitializeDetails> initialize_with_details();
  [[nodiscard]] std::optional<InitializeDetails> last_initialize_details();

  // Every pending batch and the exposure-delivery queue (3 s); always success.
  asio::awaitable<FlushResult> flush_events_async();
  FlushResult flush_events();
  // One flush of the event queue at a time, bounded by `timeout`; a second caller
  // waits for the one in progress. The flush goes on past the deadline.
  asio::awaitable<FlushResult> flush_http_queue_async(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  FlushResult flush_http_queue(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  // The exposure-delivery queue only; an empty result without an exposure adapter.
  [[nodiscard]] asio::awaitable<events::ExposureFlushResult> flush_exposures_async(
      std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  [[nodiscard]] events::ExposureFlushResult flush_exposures(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  // Queues the pending non-exposed-checks event and marks exposure delivery for flushing.
  void flush_non_exposed_checks();

  // Final flush of every batch within `timeout`, then every background task is
  // stopped, also when the time-out wins ("Shutdown timed out").
  [[nodiscard]] asio::awaitable<Result<void>> shutdown_with_timeout_async(
      std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  [[nodiscard]] Result<void> shutdown_with_timeout(std::chrono::milliseconds timeout = kDefaultFlushTimeout);
  [[nodiscard]] static FlushResult to_flush_result(const Result<void>& r);

  // Restarts background work once in a forked child (or after the runtime was
  // rebuilt). Cheap when nothing changed; does nothing once shutting down.
  void restart_background_tasks_if_forked();

  // ---- Evaluation (tavrilo_evaluation.cc). None of these fails outward: a
  // failure gives the default result with a reason that explains it.
  bool check_gate(const TavriloUser& user, const std::string& name, GateOptions opts = {}) override;
  FeatureGate get_feature_gate(const TavriloUser& user, const std::string& name, GateOptions opts = {});
  DynamicConfig get_dynamic_config(const TavriloUser& user, const std::string& name,
                                   DynamicConfigOptions opts = {}) override;
  Experiment get_experiment(const TavriloUser& user, const std::string& name, ExperimentOptions opts = {}) override;
  // Logs no exposure: each parameter read through the layer logs its own.
  Layer get_layer(const TavriloUser& user, const std::string& name, LayerOptions opts = {}) override;
  // Counts a non-exposed check; parameters are evaluated (and their gates,
  // configs, experiments and layers exposed) when read.
  ParameterStore get_parameter_store(const TavriloUser& user, const std::string& name,
                                     ParameterStoreOptions opts = {});
  // `value` is written as a JSON string when given.
  void log_event(const TavriloUser& user, const std::string& event_name, std::optional<std::string> value = {},
                 std::optional<std::map<std::string, std::string>> metadata = {});
  // Any value and metadata values (a number value, JSON metadata).
  void log_event_with(const TavriloUser& user, const std::string& event_name, std::optional<events::EventValue> value,
                      std::optional<events::EventMap> metadata);
  void manually_log_gate_exposure(const TavriloUser& user, const std::string& name);
  void manually_log_dynamic_config_exposure(const TavriloUser& user, const std::string& name);
  void manually_log_experiment_exposure(const TavriloUser& user, const std::string& name);
  void manually_log_layer_parameter_exposure(const TavriloUser& user, const std::string& layer_name,
                                             const std::string& parameter_name);
  // The exposure of one parameter read of a layer; a non-exposed check when
  // the layer's call disabled exposure logging. A manual exposure takes the
  // layer's rule ID, a read the rule that gave the parameter.
  void log_layer_param_exposure(const LayerParamExposureData& data, std::string_view parameter_name,
                                bool is_manual = false) override;

  // ---- Recording without an evaluation (recording.cc).
  // The "tavrilo::identify" event of the user: no value, no metadata.
  void identify(const TavriloUser& user);
  // An application log line as an event, with the SDK type as its source.
  void forward_log_line(const TavriloUser& user, LogLineLevel level, std::optional<std::string> message,
                        std::optional<events::EventMap> metadata);
  // An exposure the caller built, through sampling and dedupe.
  void log_exposure(events::QueuedExposure exposure);
  // The same for an exposure described by `facts`; `build()` runs only when it goes on.
  template <class Build>
  void log_exposure(const events::ExposureFacts& facts, Build&& build) {
    event_logger_->enqueue_exposure_with_sampling(facts, std::forward<Build>(build));
  }
  // Counts an evaluation of `name` whose exposure logging was disabled.
  void count_non_exposed_check(std::string_view name);

  // ---- Read-outs (readouts.cc).
  struct DeliveryStats {
    events::EventQueueStats queue;
    events::EventLoggerDeliveryStats http;
    std::optional<events::ExposureDeliveryStats> exposures;  // none without an exposure adapter
  };
  [[nodiscard]] DeliveryStats delivery_stats() const;
  [[nodiscard]] std::optional<events::ExposureDeliveryStats> exposure_delivery_stats() const;
  // The spec data under the read lock; a missed lock is reported and logged and gives none.
  [[nodiscard]] std::optional<eval::SpecsSnapshot> read_specs();
  // A field of a user agent ("os_name", "browser_version", ...) by the parser the options choose.
  [[nodiscard]] std::optional<std::string> user_agent_value(std::string_view field,
                                                            std::string_view user_agent) const;

  // ---- Building blocks of the evaluation path, for callers that assemble
  // their own results (the Node binding).
  struct SpecEvaluation {
    eval::EvaluationDetails details;
    // None on a missed lock or an evaluation error; its borrowed parts live in `data`.
    std::optional<eval::EvaluatorResult> result;
    // The thread's pinned view, not a shared count every thread would write to: an
    // evaluation stays on the thread that made it.
    eval::SpecsSnapshot data;
    // Set when the details are left to be made from `data` and `result` on demand
    // (resolve_details): a check whose answer alone is wanted makes none.
    bool details_pending = false;
    bool found = false;  // kept for pending details
  };
  // Fork check, read lock, evaluation and details; no exposure, no SDK event.
  // Lock misses and evaluation errors are reported and logged here.
  [[nodiscard]] SpecEvaluation evaluate_spec(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                                             bool disable_exposure_logging = false);
  // Sticky values: may replace the details and the result of an experiment's
  // or a layer's evaluation, and save or delete the stored assignment.
  void apply_experiment_sticky(const TavriloUser& user, const std::string& name, const ExperimentOptions& opts,
                               SpecEvaluation& ev);
  void apply_layer_sticky(const TavriloUser& user, const std::string& name, const LayerOptions& opts,
                          SpecEvaluation& ev);
  // Re-evaluates `name` with only its targeting or override rules; the boolean of that result.
  [[nodiscard]] bool enforce_sticky_reeval_locked(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                                                  eval::StickyReevalMode mode);
  [[nodiscard]] bool enforce_sticky_reeval(const TavriloUser& user, const eval::SpecStoreData& data,
                                           std::string_view name, eval::SpecKind kind, eval::StickyReevalMode mode);
  // Result records from an evaluation (empty ones for none).
  [[nodiscard]] FeatureGate make_feature_gate(const std::string& name, const SpecEvaluation& ev) const;
  [[nodiscard]] DynamicConfig make_dynamic_config(const std::string& name, const SpecEvaluation& ev) const;
  [[nodiscard]] Layer make_layer(const TavriloUser& user, const std::string& name, const SpecEvaluation& ev,
                                 bool disable_exposure_logging);
  // What the layer's parameter reads log from (make_layer's `exposure_data`).
  [[nodiscard]] std::shared_ptr<const LayerParamExposureData> make_layer_exposure_data(
      const TavriloUser& user, const std::string& name, const SpecEvaluation& ev, bool disable_exposure_logging) const;
  [[nodiscard]] events::TavriloUserLoggable loggable_user(const TavriloUser& user) const;
  [[nodiscard]] events::ApiCallDiagnosticsGuard start_api_call_diagnostics(KeyType key, std::string_view name);
  void finish_api_call_diagnostics(events::ApiCallDiagnosticsGuard guard, const eval::EvaluationDetails* details);

  // The experiment as its first rule with this group name (or rule ID) gives
  // it, as JSON text: name, value, ruleID, idType, groupName,
  // isExperimentActive, details, secondaryExposures. Unrecognized details
  // without such a rule; error details when the specs could not be read.
  [[nodiscard]] std::string get_experiment_by_group_name(const std::string& experiment_name,
                                                         const std::string& group_name);
  [[nodiscard]] std::string get_experiment_by_group_id_advanced(const std::string& experiment_name,
                                                                const std::string& group_id);

  // ---- Client initialize responses (client_initialize_response.cc): every
  // entity evaluated for the user, as JSON text; no exposures. Never fails
  // outward: a failed build gives the empty response of the format, a missed
  // specs lock the empty text, or with the defaults the empty v1 response.
  [[nodiscard]] std::string get_client_initialize_response(const TavriloUser& user,
                                                           const events::ClientInitResponseOptions& options);
  [[nodiscard]] std::string get_client_initialize_response_with_defaults(const TavriloUser& user);

  // ---- Overrides, entity lists, fields needed.
  // The options' override adapter, else the client's own in-memory one.
  [[nodiscard]] const std::shared_ptr<eval::OverrideAdapter>& override_adapter() const;
  [[nodiscard]] const std::shared_ptr<eval::PersistentStorageTrait>& persistent_storage() const {
    return options_->persistent_storage;
  }
  // Spec names under a top-level key ("feature_gates", "dynamic_configs",
  // "layer_configs", "param_stores"), "*" or an entity type as filter.
  [[nodiscard]] std::vector<std::string> get_entity_list(std::string_view kind, std::string_view top_level_key,
                                                         std::string_view entity_filter);
  // The user fields a spec reads (0 gate, 1 config, 2 experiment, 3 layer).
  [[nodiscard]] std::vector<std::string> get_fields_needed_for_entity(std::string_view name, int entity_index) const;

  // ---- components ----
  [[nodiscard]] const std::string& sdk_key() const { return sdk_key_; }
  [[nodiscard]] const std::shared_ptr<const TavriloOptions>& options() const { return options_view_; }
  // Listeners of evaluations and specs updates; lives as long as the client.
  [[nodiscard]] SdkEventEmitter& sdk_event_emitter() const { return *sdk_event_emitter_; }
  // Events the logger had to drop (queue limits, failed final sends), as reported to ops stats.
  [[nodiscard]] uint64_t dropped_event_count() const;
  // The environment evaluations and events use: the options' tier, else the
  // specs' default environment once an initialize saw one.
  [[nodiscard]] std::optional<std::string> environment_tier() const;
  [[nodiscard]] std::shared_ptr<const OrderedDynamicValueMap> loggable_environment() const;
  // The same without a copy: none without a tier; lives as long as the client.
  [[nodiscard]] const EnvironmentTier* environment() const {
    return environment_ ? environment_->current() : nullptr;
  }


 private:
  friend struct ClientInternals;
  Tavrilo() = default;
  asio::awaitable<Result<InitializeDetails>> initialize_impl();
  void report_initialize(const InitializeDetails& d);
  // Starts specs and ID-list sync; false when the specs sync could not start or the client shuts down.
  asio::awaitable<bool> start_background_tasks();
  asio::awaitable<Result<void>> shutdown_components(std::chrono::milliseconds timeout);
  // One shutdown from start to end; shutdown_with_timeout_async lets concurrent callers share it.
  asio::awaitable<Result<void>> run_shutdown(std::chrono::milliseconds timeout);
  asio::awaitable<void> flush_diagnostics(std::chrono::milliseconds timeout);
  // Clears what the parent process left in the event logger; once per process.
  void reset_event_logger_for_process(uint32_t pid);
  // The evaluation side's own parts, made on first use.
  void ensure_evaluation_components();
  void report_error(const TavriloErr& err);
  // Fills `ev`'s details and result; an evaluation error leaves the result empty.
  // `names`: the memo of the snapshot `data` came from, if any.
  [[nodiscard]] Result<void> evaluate_in(SpecEvaluation& ev, const TavriloUser& user, const eval::SpecStoreData& data,
                                         std::string_view name, eval::SpecKind kind, bool disable_exposure_logging,
                                         bool only_targeting, bool only_override, eval::SpecNameMemo* names = nullptr);
  std::string experiment_by_rule(const std::string& experiment_name, const std::string& wanted, bool by_group_name);
  // `answer_only`: the details may be left pending when nothing needs them here.
  SpecEvaluation evaluate_gate(const TavriloUser& user, const std::string& name, GateOptions opts,
                               bool answer_only = false);
  SpecEvaluation evaluate_spec(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                               bool disable_exposure_logging, bool defer_details);
  static void resolve_details(SpecEvaluation& ev);
  void emit_gate_evaluated(const std::string& name, const SpecEvaluation& ev, bool value);
  void emit_dynamic_config_evaluated(const DynamicConfig& config);
  void emit_experiment_evaluated(const Experiment& experiment);
  void emit_layer_evaluated(const Layer& layer);

  // Declaration order is release order.
  std::string sdk_key_;
  std::shared_ptr<TavriloRuntime> runtime_;
  std::shared_ptr<TavriloOptions> options_;
  std::shared_ptr<const TavriloOptions> options_view_;
  std::shared_ptr<sync::SpecsAdapter> specs_adapter_;
  std::shared_ptr<ManagedDataStore> data_store_;  // the options' store, when one was given
  std::shared_ptr<DataStoreLifecycle> data_store_lifecycle_;
  std::shared_ptr<sync::IdListsAdapter> id_lists_adapter_;
  std::shared_ptr<events::EventLoggingAdapter> event_logging_adapter_;
  std::shared_ptr<events::ExposureDelivery> exposure_delivery_;
  std::shared_ptr<events::EventQueue> event_queue_;
  std::shared_ptr<events::ExposureSampling> sampling_;
  std::shared_ptr<ClientEventOps> event_ops_;
  std::shared_ptr<events::EventLogger> event_logger_;
  std::shared_ptr<SdkEventEmitter> sdk_event_emitter_;
  std::shared_ptr<eval::SpecStore> spec_store_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  std::shared_ptr<GlobalConfigs> global_configs_;
  std::shared_ptr<events::SDKErrorsObserver> sdk_errors_observer_;
  std::shared_ptr<events::DiagnosticsObserver> diagnostics_observer_;
  std::shared_ptr<events::ConsoleCaptureObserver> console_capture_observer_;
  std::shared_ptr<events::ConsoleCaptureEntry> console_capture_;
  std::unique_ptr<eval::EvaluatorHashCache> hashing_;
  std::unique_ptr<ClientEnvironment> environment_;  // set by create()
  std::shared_ptr<const DynamicValueMap> loggable_globals_;

  // Lifecycle and fork detection.
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> ever_shut_down_{false};
  std::atomic<bool> api_call_diagnostics_recorded_{false};
  std::atomic<uint32_t> start_pid_{0};
  std::atomic<uint64_t> start_generation_{0};
  std::atomic<uint64_t> claimed_generation_{0};
  std::atomic<uint32_t> logger_reset_pid_{0};  // 0 while a reset runs
  std::mutex observed_flush_mu_;
  std::shared_ptr<CompletionSignal> observed_flush_;  // the flush in progress, if any
  std::once_flag evaluation_once_;
  std::atomic<bool> evaluation_ready_{false};  // set once the two below are
  std::shared_ptr<OpsStatsForInstance> eval_ops_;
  std::shared_ptr<GlobalConfigs> eval_configs_;
  std::shared_ptr<eval::OverrideAdapter> local_overrides_ = eval::TavriloLocalOverrideAdapter::make();
  TimedMutex details_mu_;
  std::optional<InitializeDetails> details_;
  // The shutdown under way, whose result every concurrent caller receives.
  std::mutex shutdown_run_mu_;
  std::shared_ptr<SharedResult<Result<void>>> shutdown_run_;  // guarded by shutdown_run_mu_
  // This client's hold on the process-wide output logger; ended by shutdown or drop.
  std::unique_ptr<OutputLoggerLease> logger_lease_;
};

}  // namespace tavrilo
