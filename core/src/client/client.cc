/*
 * Builds a client from its options and runs it from initialize through flushes to shutdown.
 * create() wires the specs and ID-list adapters, event pipeline, observers and spec store
 * together; initialize then starts the adapters, which fill the spec store through listeners, and
 * begins background sync. Async methods do the work on the client's runtime, and the blocking ones
 * wrap them with run_blocking. Flush entry points first check for a fork, so that a child process
 * restarts its tasks and drops events inherited from its parent. Shutdown runs once for all
 * concurrent callers, and after it the client cannot be initialized again.
 */
#include "client/client.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <random>
#include <thread>

#include "eval/ua/background_loaders.h"
#include "eval/evaluator.h"
#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "events/queued_exposure.h"
#include "events/http_event_logging_adapter.h"
#include "events/exposure_delivery.h"
#include "specs/global_configs.h"
#include "sync/data_store_id_lists_adapter.h"
#include "sync/http_id_lists_adapter.h"
#include "sync/id_lists_adapter.h"
#include "json/json_writer.h"
#include "net/network_client.h"
#include "net/service_hosts.h"
#include "events/builtin_observers.h"
#include "observability/ops_stats.h"
#include "observability/ops_stats_observers.h"
#include "base/output_logger.h"
#include "eval/spec_store.h"
#include "eval/spec_store_services.h"
#include "sync/data_store_lifecycle.h"
#include "sync/data_store_write_back.h"
#include "sync/http_specs_adapter.h"
#include "sync/specs_adapter_choice.h"
#include "base/metadata.h"

namespace tavrilo {
namespace {

constexpr const char* kTag = "Tavrilo";

// The caller has built the message before the level is checked, so costly text on a frequent path
// needs its own log_level_enabled() test first, as in restart_background_tasks_if_forked().
void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

// Sets `fallback` when the task ends without a value (aborted or thrown), so
// nobody waits for it forever.
template <class T>
struct OutcomeGuard {
  // Shared with the waiter in run_tracked(). After a normal end the slot already holds the task's
  // result when the destructor sets the fallback, so this relies on the first set() winning.
  std::shared_ptr<OneShot<T>> out;
  T fallback;
  ~OutcomeGuard() { (void)out->set(std::move(fallback)); }
};

// The exposure-delivery flush, or an empty result without exposure delivery.
asio::awaitable<events::ExposureFlushResult> no_delivery_flush() {
  co_return events::ExposureDelivery::empty_flush_result();
}

// Not a coroutine: the delivery's flush takes the records it awaits at this call.
asio::awaitable<events::ExposureFlushResult> flush_delivery(const std::shared_ptr<events::ExposureDelivery>& delivery,
                                                            std::chrono::nanoseconds timeout) {
  // A missing delivery still yields an awaitable, so callers can join it with other flushes
  // without a special case.
  if (!delivery) return no_delivery_flush();
  return delivery->flush_async(timeout);
}

// Spawns `make()` as the tracked task `tag` and waits for it at most `limit`.
// None when the limit passed first (the task is left running; `id` names it).
template <class T, class F>
asio::awaitable<std::optional<T>> run_tracked(const std::shared_ptr<TavriloRuntime>& rt, std::string_view tag, F make,
                                              std::optional<std::chrono::nanoseconds> limit, TaskId* id) {
  // The slot is shared between the waiter and the task, because a task that outlives the time
  // limit still writes its result when nobody waits any more.
  auto out = std::make_shared<OneShot<T>>();
  auto spawned = rt->spawn_fn(tag, [out, make = std::move(make)]() -> asio::awaitable<void> {
    OutcomeGuard<T> guard{out, T(TavriloErr::ThreadFailure("task ended before its result"))};
    (void)out->set(co_await make());
  });
  // A failed spawn comes back as a T holding the error, not as an empty optional, since callers
  // read empty as "the limit passed".
  if (!spawned.ok()) co_return T(spawned.error());
  // Stored before the wait begins, so that the caller has the ID in hand to abort the task when
  // the limit passes.
  if (id) *id = spawned.value();
  if (!limit) co_return *co_await out->wait();
  if (!co_await out->wait_for(*limit)) co_return std::nullopt;
  co_return out->take();
}

template <class T>
Result<T> run_blocking(asio::awaitable<Result<T>> aw) {
  // Blocking a worker could stop the very thread that the awaited work needs to finish on, so such
  // a call is refused instead of risking a deadlock.
  if (AsyncRuntime::current() != nullptr) {
    return TavriloErr::InvalidOperation("a blocking client call must not run on a runtime worker");
  }
  // The awaitable is a parameter and not a capture: parameters live in the coroutine frame, while
  // captures would die with the lambda temporary before the coroutine runs. The other coroutine
  // lambdas called on the spot below follow the same rule.
  auto wrapped = [](asio::awaitable<Result<T>> inner) -> asio::awaitable<std::optional<Result<T>>> {
    co_return co_await std::move(inner);
  }(std::move(aw));
  // An exception from the work becomes an error result here, so the blocking public calls report
  // it in the same way as any other failure.
  try {
    return *block_on(std::move(wrapped));
  } catch (const std::exception& e) {
    return TavriloErr::ThreadFailure(e.what());
  }
}

// The process ID without a system call per public call: refreshed in the
// child of every fork.
std::atomic<uint32_t>& pid_slot() {
  static std::atomic<uint32_t> pid{0};
  return pid;
}
// Also runs as the fork handler in the child, where only async-signal-safe work is allowed after a
// fork of a threaded process. Keep it to getpid() and an atomic store: no locks, allocation or
// logging.
void refresh_pid() { pid_slot().store(static_cast<uint32_t>(::getpid()), std::memory_order_relaxed); }
uint32_t current_pid() {
  // The first call stores the pid and registers the handler, once per process. If registration
  // fails, every call asks the system instead, since the stored pid would go stale in a child.
  static const bool registered = [] {
    refresh_pid();
    return ::pthread_atfork(nullptr, nullptr, refresh_pid) == 0;
  }();
  return registered ? pid_slot().load(std::memory_order_relaxed) : static_cast<uint32_t>(::getpid());
}

// Whole milliseconds, rounded down: 1.9 ms gives 1. The steady clock keeps changes of the wall
// clock out of the figure.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

// Forwards the event logger's metrics and errors to the key's ops-stats
// channel and keeps the count of dropped events, so a loss is never silent.
class ClientEventOps final : public events::EventOpsReporter {
 public:
  explicit ClientEventOps(std::shared_ptr<OpsStatsForInstance> ops) : ops_(std::move(ops)) {}
  void increment(const std::string& name, double value, MetricTags tags) override {
    if (ops_) ops_->log_metric(MetricType::Increment, name, value, to_map(tags));
  }
  void sdk_error(const std::string& tag, const TavriloErr& error, MetricTags tags) override {
    // Only errors that carry an eventCount tag raise the count: a value of "12" adds 12, and text
    // that is not a number adds 0. The count is kept even when there is no ops-stats channel.
    for (const auto& [k, v] : tags) {
      if (k == "eventCount") dropped_ += std::strtoull(v.c_str(), nullptr, 10);
    }
    if (ops_) ops_->log_error(tag, error);
  }
  // Read by Tavrilo::dropped_event_count(). Atomic, so that the reader needs no lock against the
  // event logger's reports.
  std::atomic<uint64_t> dropped_{0};

 private:
  static std::map<std::string, std::string> to_map(const MetricTags& tags) {
    return {tags.begin(), tags.end()};
  }
  std::shared_ptr<OpsStatsForInstance> ops_;
};

namespace {

// Null means that ID lists are off, and initialize, background sync and shutdown all test for it.
// When they are on, an adapter given in the options wins over the data store, and the data store
// wins over plain HTTP.
std::shared_ptr<sync::IdListsAdapter> choose_id_lists_adapter(const std::string& sdk_key, const TavriloOptions& o) {
  if (!o.enable_id_lists.value_or(false)) return nullptr;
  if (o.id_list_adapter) return o.id_list_adapter;
  // create() has already replaced o.data_store with the managed wrapper by the time it calls this,
  // so the adapter shares that wrapper with the other components.
  if (o.data_store) return std::make_shared<sync::TavriloDataStoreIdListsAdapter>(sdk_key, &o, o.data_store);
  return std::make_shared<sync::TavriloHttpIdListsAdapter>(sdk_key, &o);
}

// The smallest non-empty remainder of the "sec_expo_as_primary:" flags.
std::optional<std::string> primary_secondary_exposure_name(const TavriloOptions& o) {
  static constexpr std::string_view kPrefix = "sec_expo_as_primary:";
  std::optional<std::string> best;
  if (!o.experimental_flags) return best;
  for (const std::string& f : *o.experimental_flags) {
    if (f.size() <= kPrefix.size() || f.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string rest = f.substr(kPrefix.size());
    if (!best || rest < *best) best = std::move(rest);
  }
  return best;
}

// The client's own copy of the options, validated; the caller's stays as given.
std::shared_ptr<TavriloOptions> own_options(const std::shared_ptr<TavriloOptions>& given) {
  if (!given) return std::make_shared<TavriloOptions>();
  // Copies the option values, but shared members such as data_store still point to the caller's
  // own objects. create() can therefore replace the pointer in the copy without touching the
  // caller's options.
  auto copy = std::make_shared<TavriloOptions>(*given);
  validate_options(*copy);
  return copy;
}

std::shared_ptr<events::EventLoggingAdapter> choose_event_logging_adapter(const std::string& sdk_key,
                                                                          const TavriloOptions& o) {
  if (o.event_logging_adapter) return o.event_logging_adapter;
  return std::make_shared<events::TavriloHttpEventLoggingAdapter>(sdk_key, &o);
}

// The event queue, exposure sampling and the logger over them, its background task started.
struct EventPipeline {
  std::shared_ptr<events::EventQueue> queue;
  std::shared_ptr<events::ExposureSampling> sampling;
  std::shared_ptr<ClientEventOps> ops;
  std::shared_ptr<events::EventLogger> logger;
};

EventPipeline make_event_pipeline(const TavriloOptions& o, std::shared_ptr<events::EventLoggingAdapter> adapter,
                                  std::shared_ptr<events::ExposureDelivery> delivery,
                                  std::shared_ptr<TavriloRuntime> runtime,
                                  std::shared_ptr<OpsStatsForInstance> ops_stats,
                                  const std::shared_ptr<GlobalConfigs>& global_configs) {
  namespace d = option_defaults;
  EventPipeline p;
  const size_t batch = o.event_logging_max_queue_size.value_or(d::kEventQueueSize);
  const size_t pending = o.event_logging_max_pending_batch_queue_size.value_or(d::kPendingBatches);
  // The number of pending batches is raised to the minimum when the option is lower, while the
  // batch size is used as given.
  p.queue = std::make_shared<events::EventQueue>(batch, std::max<size_t>(pending, d::kMinPendingBatches));
  // Zero and unset both select the default key count, so 0 does not turn deduplication off.
  const uint32_t dedupe = o.exposure_dedupe_max_keys.value_or(0);
  p.sampling = std::make_shared<events::ExposureSampling>(dedupe == 0 ? d::kExposureDedupeKeys : dedupe,
                                                          events::global_configs_lookup(global_configs));
  events::EventLogger::Deps deps;
  deps.queue = p.queue;
  deps.adapter = std::move(adapter);
  deps.runtime = std::move(runtime);
  // Held both by the logger, which reports into it, and by the client, which reads the dropped
  // count from it.
  p.ops = std::make_shared<ClientEventOps>(std::move(ops_stats));
  deps.ops = p.ops;
  deps.settings.flush_interval_ms = o.event_logging_flush_interval_ms;
  p.logger = std::make_shared<events::EventLogger>(std::move(deps));
  // Must come before start_background_task(), so that the background task never runs with a logger
  // that lacks its sampling and delivery setup.
  p.logger->set_exposure_setup({p.sampling, std::move(delivery), o.disable_all_logging.value_or(false), false, 0});
  (void)primary_secondary_exposure_name(o);  // the event logger of this build has no slot for it yet
  p.logger->start_background_task();
  return p;
}

// The ops-stats observers, started on the client's runtime.
struct Observers {
  std::shared_ptr<events::SDKErrorsObserver> sdk_errors;
  std::shared_ptr<events::DiagnosticsObserver> diagnostics;
  std::shared_ptr<events::ConsoleCaptureObserver> console_capture;
};

Observers start_observers(const std::string& sdk_key, const TavriloOptions& o,
                          const std::shared_ptr<TavriloRuntime>& runtime,
                          const std::shared_ptr<OpsStatsForInstance>& ops_stats,
                          const std::shared_ptr<events::EventLogger>& logger,
                          const std::shared_ptr<GlobalConfigs>& global_configs) {
  Observers obs;
  net::Pairs headers = net::build_tavrilo_headers(sdk_key, o.service_name);
  headers.emplace_back("Content-Type", "application/json");
  obs.sdk_errors = std::make_shared<events::SDKErrorsObserver>(
      std::make_shared<net::NetworkClient>(sdk_key, std::move(headers), &o));
  obs.diagnostics = std::make_shared<events::DiagnosticsObserver>(logger, global_configs);
  obs.console_capture = std::make_shared<events::ConsoleCaptureObserver>(logger);
  // With all logging disabled no diagnostics or captured lines become events.
  const bool events_off = o.disable_all_logging.value_or(false);
  // The SDK error observer is passed in either way, so turning event logging off does not stop
  // error reports. A failed start is only logged, and the client is still created.
  if (!start_ops_stats_observers(runtime, ops_stats, obs.sdk_errors, events_off ? nullptr : obs.diagnostics,
                                         events_off ? nullptr : obs.console_capture, o.observability_client, true)) {
    log_at(LogLevel::Error, "Failed to start ops stats observers");
  }
  return obs;
}

std::shared_ptr<eval::SpecStore> make_spec_store(const std::shared_ptr<GlobalConfigs>& global_configs,
                                                 const std::shared_ptr<OpsStatsForInstance>& ops_stats,
                                                 const std::shared_ptr<TavriloRuntime>& runtime,
                                                 std::weak_ptr<SdkEventEmitter> emitter,
                                                 const std::shared_ptr<ManagedDataStore>& data_store,
                                                 const std::string& specs_key) {
  // Downloaded specs go back to the store: JSON under the specs key, protobuf under its "tavrilo-br" form.
  eval::SpecStoreServices services = eval::client_spec_store_services(
      global_configs, ops_stats, runtime,
      data_store ? std::make_shared<sync::DataStoreSpecsWriteBack>(data_store) : nullptr);
  // The emitter is held weakly, so the store's callback does not keep it alive; once the emitter
  // is gone, spec updates are simply not announced.
  services.emit_specs_updated = [emitter = std::move(emitter)](const eval::SpecStoreData& data) {
    if (auto e = emitter.lock()) e->emit_specs_updated(data.source, data.source_api, data.values);
  };
  // The store gets two data-store keys, the plain one and the one with the encoding added, to
  // match the two forms that are written back.
  return std::make_shared<eval::SpecStore>(specs_key, with_encoding(specs_key, DataStoreEncoding::TavriloBr),
                                           std::move(services));
}

// One console-capture instance per SDK key: a live one is shared.
std::shared_ptr<events::ConsoleCaptureEntry> console_capture_for(
    const std::string& sdk_key, const TavriloOptions& o, const std::shared_ptr<const OrderedDynamicValueMap>& env,
    const std::shared_ptr<const DynamicValueMap>& globals, const std::shared_ptr<OpsStatsForInstance>& ops_stats) {
  // A shared entry keeps the settings it was made with: a second client with the same key gets the
  // first one's levels and user, and its own console-capture options have no effect.
  if (auto live = events::ConsoleCaptureRegistry::get_instance_for(sdk_key)) return live;
  auto entry = std::make_shared<events::ConsoleCaptureEntry>();
  const auto& cc = o.console_capture_options;
  entry->enabled = cc && cc->enabled;
  if (cc && cc->log_levels) {
    for (uint8_t l : *cc->log_levels) {
      // Numbers above Error (5) are dropped without a message, so {3, 4, 9} allows Info and Warn.
      // An empty list allows no level at all, unlike an absent one, which allows Warn and Error.
      if (l <= static_cast<uint8_t>(LogLineLevel::Error)) entry->allowed_levels.push_back(static_cast<LogLineLevel>(l));
    }
  } else {
    entry->allowed_levels = {LogLineLevel::Warn, LogLineLevel::Error};
  }
  if (cc && cc->user) {
    entry->user = events::TavriloUserLoggable(*cc->user, env, globals);
  } else {
    UserData d;
    d.user_id = DynamicValue::from_str("console-capture-user");
    entry->user = events::TavriloUserLoggable(TavriloUser::from_user_data(std::move(d)), env, globals);
  }
  entry->ops = ops_stats;
  events::ConsoleCaptureRegistry::global().register_entry(sdk_key, entry);
  return entry;
}

}  // namespace

std::shared_ptr<Tavrilo> Tavrilo::create(std::string sdk_key, std::shared_ptr<TavriloOptions> options,
                                         std::shared_ptr<events::ExposureAdapter> exposure_adapter) {
  // Owned by a shared_ptr from the start, because the async methods call shared_from_this() to
  // keep the client alive across suspensions.
  std::shared_ptr<Tavrilo> c(new Tavrilo());
  c->sdk_key_ = std::move(sdk_key);
  const auto pid = current_pid();
  c->start_pid_ = pid;
  // Equal to the current pid, meaning that the event logger belongs to this process.
  // reset_event_logger_for_process() moves it on after a fork.
  c->logger_reset_pid_ = pid;
  c->runtime_ = TavriloRuntime::create();
  (void)c->runtime_->get_runtime_for_current_process();
  c->start_generation_ = lifecycle_generation();
  // Both generation fields start equal, so restart_background_tasks_if_forked() returns early
  // until the lifecycle generation changes.
  c->claimed_generation_ = c->start_generation_.load();
  c->options_ = own_options(options);
  c->options_view_ = c->options_;
  // A reference to the client's own copy and not a snapshot: the data store swapped in below is
  // visible through o to every component built after it.
  const TavriloOptions& o = *c->options_;
  // Taken before the components are built, so that lines they write while starting already follow
  // this client's level and provider.
  c->logger_lease_ = std::make_unique<OutputLoggerLease>(o.output_log_level, o.output_logger_provider);

  c->data_store_lifecycle_ = DataStoreLifecycle::create();
  if (c->options_->data_store) {
    // Every component talks to the store through the managed wrapper.
    c->data_store_ = std::make_shared<ManagedDataStore>(c->options_->data_store);
    c->options_->data_store = c->data_store_;
  }
  const std::string specs_key = specs_data_store_key(c->sdk_key_, cut_key_for(o.data_store_key_schema_version));
  c->specs_adapter_ = sync::choose_specs_adapter({c->sdk_key_, c->options_, specs_key, c->data_store_lifecycle_, {}});
  c->id_lists_adapter_ = choose_id_lists_adapter(c->sdk_key_, o);
  c->event_logging_adapter_ = choose_event_logging_adapter(c->sdk_key_, o);
  if (exposure_adapter) {
    c->exposure_delivery_ = std::make_shared<events::ExposureDelivery>(
        std::move(exposure_adapter), events::ExposureDeliveryTimings{}, c->runtime_);
  }

  c->ops_stats_ = OpsStats::get_for_instance(c->sdk_key_);
  c->global_configs_ = GlobalConfigs::get_instance(c->sdk_key_);
  // The observers below turn diagnostics and captured lines into events, so the pipeline and its
  // logger have to exist before them.
  EventPipeline events = make_event_pipeline(o, c->event_logging_adapter_, c->exposure_delivery_, c->runtime_,
                                             c->ops_stats_, c->global_configs_);
  c->event_queue_ = std::move(events.queue);
  c->sampling_ = std::move(events.sampling);
  c->event_ops_ = std::move(events.ops);
  c->event_logger_ = std::move(events.logger);

  Observers observers = start_observers(c->sdk_key_, o, c->runtime_, c->ops_stats_, c->event_logger_, c->global_configs_);
  c->sdk_errors_observer_ = std::move(observers.sdk_errors);
  c->diagnostics_observer_ = std::move(observers.diagnostics);
  c->console_capture_observer_ = std::move(observers.console_capture);

  // Made before the spec store, which takes a weak reference to it.
  c->sdk_event_emitter_ = std::make_shared<SdkEventEmitter>();
  c->spec_store_ = make_spec_store(c->global_configs_, c->ops_stats_, c->runtime_, c->sdk_event_emitter_,
                                   c->data_store_, specs_key);
  c->hashing_ = std::make_unique<eval::EvaluatorHashCache>();
  c->environment_ = std::make_unique<ClientEnvironment>(o.environment);
  // Set before the console-capture entry is made, because the entry's user is built with these
  // fields and the environment above.
  if (o.global_custom_fields) c->loggable_globals_ = std::make_shared<DynamicValueMap>(*o.global_custom_fields);

  // A lock miss is logged by update() itself.
  (void)TavriloMetadata::update([&](TavriloMetadata& m) { m.service_name = o.service_name; });

  c->console_capture_ =
      console_capture_for(c->sdk_key_, o, c->loggable_environment(), c->loggable_globals_, c->ops_stats_);
  return c;
}

Tavrilo::~Tavrilo() {
  shutdown_ = true;
  // Tells background work to stop; waits for nothing (shutdown is the orderly path).
  if (exposure_delivery_) exposure_delivery_->shutdown_drain();
  if (runtime_) runtime_->shutdown();
  // After a shutdown the client has said its last line.
  if (!ever_shut_down_.load()) log_at(LogLevel::Debug, "Tavrilo instance dropped");
  // Ended after the last line above, so that it still reaches this client's provider.
  logger_lease_->end();
}

std::optional<std::string> Tavrilo::environment_tier() const {
  if (const EnvironmentTier* t = environment()) return t->text;
  return std::nullopt;
}

std::shared_ptr<const OrderedDynamicValueMap> Tavrilo::loggable_environment() const {
  const EnvironmentTier* t = environment();
  return t ? t->loggable : nullptr;
}

uint64_t Tavrilo::dropped_event_count() const { return event_ops_ ? event_ops_->dropped_.load() : 0; }

std::optional<InitializeDetails> Tavrilo::last_initialize_details() {
  // Empty both before the first reported initialize and when the lock is not obtained in time; the
  // caller cannot tell the two apart.
  if (auto g = lock_with_timeout(details_mu_)) return details_;
  return std::nullopt;
}

// ---- initialize ----

asio::awaitable<bool> Tavrilo::start_background_tasks() {
  // Also reached from the task spawned after an initialize time-out, which may run only once a
  // shutdown has begun; no new sync may be started then.
  if (shutdown_.load(std::memory_order_acquire)) co_return false;
  auto self = shared_from_this();
  bool ok = true;
  auto st = co_await specs_adapter_->schedule_background_sync(specs_adapter_, runtime_);
  if (!st.ok()) {
    log_at(LogLevel::Error, "Failed to start specs background sync: " + st.error().to_string());
    ok = false;
  }
  // A failure here is logged but leaves ok true: the returned value, which becomes init_success,
  // speaks only for the specs sync.
  if (id_lists_adapter_) {
    auto id = co_await id_lists_adapter_->schedule_background_sync(runtime_);
    if (!id.ok()) log_at(LogLevel::Error, "Failed to start ID lists background sync: " + id.error().to_string());
  }
  co_return ok;
}

asio::awaitable<Result<InitializeDetails>> Tavrilo::initialize_impl() {
  auto self = shared_from_this();
  {
    // The local copy is declared before the guard and so destroyed after it, which keeps the
    // lifecycle alive until its lock is released.
    auto lifecycle = data_store_lifecycle_;
    auto guard = co_await lifecycle->lock_state();
    // Refused while a shutdown is still draining, so that the data-store pollers are not revived
    // underneath it.
    if (Result<void> r = lifecycle->rearm(); !r.ok()) co_return r.take_error();
  }
  if (data_store_) {
    // Write-back needs a ready store whichever source serves the specs; a store that never
    // answers holds initialize up no longer than a first load would.
    using namespace asio::experimental::awaitable_operators;
    auto store = data_store_;
    const auto limit = std::chrono::milliseconds(options_->init_timeout_ms.value_or(3000));
    // Whichever side finishes first cancels the other. Index 1 is the sleep, so the store took too
    // long; index 0 holds the store's own answer. Both kinds of failure are only logged, and
    // initialize goes on.
    auto r = co_await (store->initialize() || async_sleep(limit));
    if (r.index() == 1) {
      log_at(LogLevel::Warn, "Data store did not initialize within " + std::to_string(limit.count()) + "ms");
    } else if (const Result<void>& ready = std::get<0>(r); !ready.ok()) {
      log_at(LogLevel::Warn, "Failed to initialize data store: " + ready.error().to_string());
    }
  }
  shutdown_.store(false, std::memory_order_release);
  // Started after the wait for the data store, so the reported duration leaves that wait out.
  const auto start = std::chrono::steady_clock::now();
  spec_store_->set_source(specs::SpecsSource::Kind::Loading);
  // The listener must be attached before start(), so that the first specs loaded have a store to
  // go to.
  specs_adapter_->initialize(std::make_shared<sync::SpecStoreListener>(spec_store_));

  const TavriloOptions& o = *options_;
  // Spawned before the specs load so that they run alongside it; the loop further down waits for
  // them only if the options ask for it. An empty optional means that the load is not wanted.
  std::optional<Result<TaskId>> country_task, ua_task;
  if (!o.disable_country_lookup.value_or(false)) country_task = spawn_country_lookup_load(*runtime_);
  if (o.use_third_party_ua_parser.value_or(false)) ua_task = spawn_user_agent_parser_load(*runtime_);

  std::optional<TavriloErr> specs_error;
  auto st = co_await specs_adapter_->start(runtime_);
  // A failed first load does not end initialize: the error is kept for failure_details, and the
  // background sync started later can still bring specs.
  if (!st.ok()) {
    spec_store_->set_source(specs::SpecsSource::Kind::NoValues);
    specs_error = st.error();
  }

  // Three states: empty when ID lists are off, true once the adapter has started, false when its
  // start failed. Only a shutdown failure ends initialize here.
  std::optional<bool> id_lists_ready;
  if (id_lists_adapter_) {
    auto r = co_await id_lists_adapter_->start(runtime_, std::make_shared<sync::SpecStoreIdListsListener>(spec_store_));
    if (r.ok()) {
      id_lists_ready = true;
    } else if (r.error().kind() == TavriloErr::Kind::ShutdownFailure) {
      co_return r.error();
    } else {
      id_lists_ready = false;
      log_at(LogLevel::Warn, "Failed to start ID lists adapter: " + r.error().to_string());
    }
  }

  auto adapter_started = co_await event_logging_adapter_->start();
  // The client stays usable without a started event logging adapter, so the failure is reported
  // and logged but not returned.
  if (const auto& r = adapter_started; !r.ok()) {
    auto err = TavriloErr::UnstartedAdapter("Failed to start event logging adapter: " + r.error().to_string());
    if (ops_stats_) ops_stats_->log_error(kTag, err);
    log_at(LogLevel::Error, err.to_string());
  }

  // Taken before the waits below, so the source and readiness reported are those of the first
  // load, even if a newer spec arrives meanwhile.
  const eval::SpecsInfo info = spec_store_->get_current_specs_info();
  InitializeDetails d;
  // Measured before waiting for the country and user agent loads, so the time spent on them is not
  // part of the duration.
  d.duration_ms = elapsed_ms(start);
  d.duration = static_cast<double>(d.duration_ms);
  // The snapshot is held while its values are read, so that an update of the store cannot free
  // them in between.
  if (eval::SpecsSnapshot snap = spec_store_->read(); snap && snap->values && snap->values->default_environment) {
    environment_->set_specs_default(*snap->values->default_environment);
  }

  struct Load {
    bool wait;
    std::optional<Result<TaskId>>& task;
    std::string_view tag;
    const char* what;
  };
  for (const Load& l : {Load{o.wait_for_country_lookup_init.value_or(false), country_task, kCountryLookupLoadTag,
                             "Failed to spawn country lookup task: "},
                        Load{o.wait_for_user_agent_init.value_or(false), ua_task, kUserAgentParserLoadTag,
                             "Failed to spawn user agent parser task: "}}) {
    // The wait option alone does nothing: with wait_for_user_agent_init set but the third-party
    // parser off, ua_task is empty and the entry is skipped.
    if (!l.wait || !l.task) continue;
    if (l.task->ok()) {
      (void)co_await runtime_->await_join_handle(std::string(l.tag), l.task->value());
    } else {
      auto err = TavriloErr::UnstartedAdapter(l.what + l.task->error().to_string());
      if (ops_stats_) ops_stats_->log_error(kTag, err);
      log_at(LogLevel::Error, err.to_string());
    }
  }

  // Tells whether the specs background sync was started, not whether specs were loaded. It can be
  // true while failure_details holds the error of the first load.
  d.init_success = co_await start_background_tasks();
  // A zero lcut counts as no specs, just like a missing one.
  d.is_config_spec_ready = info.lcut.has_value() && *info.lcut != 0;
  d.is_id_list_ready = id_lists_ready;
  d.source = info.source;
  d.spec_source_api = info.source_api;
  if (const std::optional<TavriloErr>& error = specs_error) {
    const NetworkError* ne = error->network_error();
    // A load that failed only because networking is disabled follows from the options, so it is
    // not reported as a failure.
    if (!(ne && ne->kind() == NetworkError::Kind::DisableNetworkOn)) {
      d.failure_details = FailureDetails{error->to_string(), error};
    }
  }
  co_return d;
}

asio::awaitable<Result<InitializeDetails>> Tavrilo::initialize_with_details_async() {
  // Once shut down, the runtime has aborted the client's tasks and the adapters
  // have stopped for good; a restart would race their shutdown state.
  if (ever_shut_down_.load()) {
    co_return TavriloErr::InvalidOperation("Client has been shut down; create a new client to initialize again");
  }
  auto self = shared_from_this();
  if (ops_stats_) ops_stats_->log_diagnostics_marker(Marker(KeyType::Overall, ActionType::Start), ContextType::Initialize);

  // Stays empty without init_timeout_ms, and initialize then waits for as long as its steps take.
  // The wait for the data store has its own default of 3000 ms.
  std::optional<std::chrono::nanoseconds> limit;
  if (options_->init_timeout_ms) limit = std::chrono::milliseconds(*options_->init_timeout_ms);
  TaskId id = 0;
  // Lambdas handed to a coroutine are named first: g++ 12 destroys a lambda
  // temporary twice when it is passed by value inside a co_await expression.
  auto steps_fn = [self] { return self->initialize_impl(); };
  auto steps = co_await run_tracked<Result<InitializeDetails>>(runtime_, "initialize", std::move(steps_fn), limit, &id);
  Result<InitializeDetails> result = TavriloErr::InitializationError("not run");
  // Empty only when the limit passed; a failed spawn or an aborted task arrives as an error inside
  // steps.
  if (!steps) {
    // The time-out won: the steps stop where they stand, background sync still starts.
    runtime_->abort("initialize", id);
    (void)runtime_->spawn_fn("start_background_tasks", [self]() -> asio::awaitable<void> {
      (void)co_await self->start_background_tasks();
    });
    InitializeDetails d;
    // The limit itself is reported as the duration, not a measured time. Because a time-out is a
    // value and not an error, it still passes through report_initialize() and becomes the last
    // details.
    d.duration_ms = *options_->init_timeout_ms;
    d.duration = static_cast<double>(d.duration_ms);
    d.source = spec_store_->get_current_specs_info().source;
    d.failure_details = FailureDetails{"Initialization timed out", std::nullopt};
    result = d;
  } else {
    result = std::move(*steps);
  }
  if (!result.ok() && result.error().kind() == TavriloErr::Kind::ThreadFailure && shutdown_.load()) {
    // A shutdown stopped the steps: say so rather than how the task ended.
    result = TavriloErr::InitializationError("The client was shut down during initialization");
  }
  // On an error the function returns before report_initialize(), so last_initialize_details()
  // keeps what it held and no initialization metric is sent.
  if (!result.ok()) {
    log_at(LogLevel::Warn, "Initialization error: " + result.error().to_string());
    co_return result;
  }
  report_initialize(result.value());
  co_return result;
}

void Tavrilo::report_initialize(const InitializeDetails& d) {
  // Read from the store again and not taken from d, so the metric describes the store at the
  // moment of reporting. After a time-out, d carries little more than the source and the reason.
  const eval::SpecsInfo info = spec_store_->get_current_specs_info();
  const bool populated = info.source.kind() != specs::SpecsSource::Kind::NoValues;
  if (ops_stats_) {
    const auto meta = TavriloMetadata::get_copy_for_logging();
    // Only the first 13 characters of the SDK key go into the metric; substr() returns a shorter
    // key whole.
    ops_stats_->log_metric(MetricType::Dist, "initialization", d.duration,
                           std::map<std::string, std::string>{
                               {"init_success", d.init_success ? "true" : "false"},
                               {"source", info.source.to_string()},
                               {"store_populated", populated ? "true" : "false"},
                               {"sdk_key", sdk_key_.substr(0, 13)},
                               {"sdk_type", meta ? meta->sdk_type : ""},
                               {"sdk_version", meta ? meta->sdk_version : ""},
                               {"init_source_api", info.source_api.value_or("")}});
    ops_stats_->log_diagnostics_marker(Marker(KeyType::Overall, ActionType::End)
                                           .with_success(d.init_success)
                                           .with_config_spec_ready(populated)
                                           .with_source(info.source.to_string()),
                                       ContextType::Initialize);
    // The null argument means that nobody waits for an answer, unlike in flush_diagnostics(),
    // which passes a Notify.
    ops_stats_->log(DiagnosticsFlushRequest{ContextType::Initialize, nullptr});
  }
  if (d.failure_details) {
    auto err = TavriloErr::InitializationError(d.failure_details->reason);
    if (ops_stats_) ops_stats_->log_error(kTag, err);
    log_at(LogLevel::Error, err.to_string());
  }
  if (auto g = lock_with_timeout(details_mu_)) {
    details_ = d;
  } else {
    log_at(LogLevel::Error, "Failed to lock initialize_details");
  }
}

Result<InitializeDetails> Tavrilo::initialize_with_details() { return run_blocking(initialize_with_details_async()); }

// ---- fork guard ----

void Tavrilo::restart_background_tasks_if_forked() {
  if (shutdown_.load(std::memory_order_acquire)) return;
  const auto now_pid = current_pid();
  // In a forked child the runtime is brought up for this process first, and the generation is read
  // only afterwards.
  if (now_pid != start_pid_.load()) (void)runtime_->get_runtime_for_current_process();
  const uint64_t gen = lifecycle_generation();
  // The usual way out, taken on nearly all calls: same process, same generation, only a few atomic
  // loads.
  if (now_pid == start_pid_.load() && gen == start_generation_.load()) return;

  uint64_t claimed = claimed_generation_.load();
  for (;;) {
    if (claimed == gen) {
      // Another caller restarts; wait briefly until the event logger is ours.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (logger_reset_pid_.load() != now_pid && claimed_generation_.load() == gen &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
    // One caller per generation wins the claim. With claimed at 4 and gen at 5, the first thread
    // stores 5; the exchange of the second fails, loads 5 into claimed, and sends it to the
    // waiting branch above. A spurious failure merely tries again.
    if (claimed_generation_.compare_exchange_weak(claimed, gen)) break;
  }

  // Worked out before start_pid_ is overwritten below, since the log line needs the old
  // comparison.
  const bool pid_changed = now_pid != start_pid_.load();
  // The reset comes before the background task starts, or the child could send events that the
  // parent still holds and sends too.
  reset_event_logger_for_process(now_pid);
  event_logger_->start_background_task();
  // Published only after the logger has been reset, so that other threads cannot take the early
  // return while the parent's events are still queued.
  start_pid_ = now_pid;
  start_generation_ = gen;
  auto self = shared_from_this();
  if (log_level_enabled(LogLevel::Debug)) {
    log_message("TavriloRuntime", LogLevel::Debug,
                std::string("Spawning restart_background_tasks") + (pid_changed ? " in a forked process" : ""));
  }
  (void)runtime_->spawn_fn("restart_background_tasks", [self]() -> asio::awaitable<void> {
    // Checked again because the task runs later than the call that spawned it, and a shutdown may
    // have begun in between.
    if (self->shutdown_.load(std::memory_order_acquire)) co_return;
    auto st = co_await self->specs_adapter_->reschedule_background_sync(self->specs_adapter_, self->runtime_);
    if (!st.ok()) log_at(LogLevel::Error, "Failed to restart specs background sync: " + st.error().to_string());
    if (self->id_lists_adapter_) (void)co_await self->id_lists_adapter_->reschedule_background_sync(self->runtime_);
  });
}

void Tavrilo::reset_event_logger_for_process(uint32_t pid) {
  for (;;) {
    // Holds the pid that owns the logger's state, or 0 while a thread resets it. For a child 200
    // of parent 100 it goes 100, 0, 200: the thread that swaps 100 for 0 does the reset, the
    // others yield until they see 200.
    uint32_t seen = logger_reset_pid_.load();
    if (seen == pid) return;
    if (seen == 0) {
      std::this_thread::yield();
      continue;
    }
    if (logger_reset_pid_.compare_exchange_weak(seen, 0)) break;
  }
  {
    // An observed flush of the parent never completes here.
    std::lock_guard lk(observed_flush_mu_);
    observed_flush_.reset();
  }
  // Events and exposure records held by the parent belong to the parent.
  if (exposure_delivery_) exposure_delivery_->reset_after_fork();
  event_logger_->queue()->reset_after_fork();
  // Stored last: it releases the threads that yield above and those waiting in
  // restart_background_tasks_if_forked(), which may use the queue right away.
  logger_reset_pid_.store(pid);
}

// ---- flushes ----

void Tavrilo::flush_non_exposed_checks() { event_logger_->log_non_exposed_checks(); }

asio::awaitable<FlushResult> Tavrilo::flush_events_async() {
  using namespace asio::experimental::awaitable_operators;
  restart_background_tasks_if_forked();
  auto logger = event_logger_;
  auto delivery = exposure_delivery_;
  // An asio awaitable does not run until it is awaited, so this flush begins only after the
  // non-exposed checks have been queued below, and takes them along.
  auto batches = [](std::shared_ptr<events::EventLogger> l) -> asio::awaitable<bool> {
    (void)co_await l->flush_all_pending_batches_async(events::FlushType::Manual);
    co_return true;
  }(logger);
  flush_non_exposed_checks();
  // The three-second limit applies to the exposure records only; the event batches have no limit
  // of their own here.
  auto exposures = flush_delivery(delivery, std::chrono::seconds(3));
  co_await (std::move(batches) && std::move(exposures));
  co_return FlushResult{};
}

FlushResult Tavrilo::flush_events() {
  auto r = run_blocking([](std::shared_ptr<Tavrilo> self) -> asio::awaitable<Result<FlushResult>> {
    co_return co_await self->flush_events_async();
  }(shared_from_this()));
  // Errors of the blocking wrapper, such as a call from a runtime worker, become an unsuccessful
  // FlushResult with the error text.
  return r.ok() ? r.value() : FlushResult{false, r.error().to_string()};
}

asio::awaitable<FlushResult> Tavrilo::flush_http_queue_async(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  restart_background_tasks_if_forked();
  std::shared_ptr<CompletionSignal> signal;
  bool start = false;
  {
    std::lock_guard lk(observed_flush_mu_);
    signal = observed_flush_;
    // A signal that already has a value belongs to a finished flush whose task has not removed it
    // yet. Joining it would report on events queued before this call, so a new flush is started.
    if (!signal || signal->value()) {
      // None in progress: this caller starts one.
      signal = std::make_shared<CompletionSignal>();
      observed_flush_ = signal;
      start = true;
    }
  }
  // Spawned outside the lock: the task may start, and end, on this very thread, and it
  // takes the lock again when it ends.
  if (start) {
    auto self = shared_from_this();
    auto spawned = runtime_->spawn_fn("EVT_LOG_OBSERVED_HTTP_FLUSH", [self, signal]() -> asio::awaitable<void> {
      auto logger = self->event_logger_;
      const bool ok = (co_await logger->flush_all_pending_batches_async(events::FlushType::Manual)).ok();
      // Set before the lock is taken, so callers may already have installed a newer signal by
      // then; the comparison below keeps this task from removing theirs.
      signal->set(ok);
      std::lock_guard lk2(self->observed_flush_mu_);
      if (self->observed_flush_ == signal) self->observed_flush_.reset();
    });
    // Others may have joined this signal in the meantime; setting it to false answers them instead
    // of leaving them to their time-outs.
    if (!spawned.ok()) {
      (void)signal->set(false);
      std::lock_guard lk(observed_flush_mu_);
      if (observed_flush_ == signal) observed_flush_.reset();
      co_return FlushResult{false, spawned.error().to_string()};
    }
  }
  // Only this caller's wait ends at the time-out. The flush task goes on, and a later call can
  // join it.
  auto r = co_await (signal->wait() || async_sleep(timeout));
  if (r.index() == 1) {
    co_return FlushResult{false, TavriloErr::LogEventError("HTTP queue flush deadline expired").to_string()};
  }
  if (!std::get<0>(r).value_or(false)) {
    co_return FlushResult{false,
                          TavriloErr::LogEventError("HTTP queue flush failed or was interrupted").to_string()};
  }
  co_return FlushResult{};
}

FlushResult Tavrilo::flush_http_queue(std::chrono::milliseconds timeout) {
  auto r = run_blocking([](std::shared_ptr<Tavrilo> self, std::chrono::milliseconds t)
                            -> asio::awaitable<Result<FlushResult>> {
    co_return co_await self->flush_http_queue_async(t);
  }(shared_from_this(), timeout));
  return r.ok() ? r.value() : FlushResult{false, r.error().to_string()};
}

// The pending non-exposed-checks event is queued first, so that a delivery sends it with the rest.
asio::awaitable<events::ExposureFlushResult> Tavrilo::flush_exposures_async(std::chrono::milliseconds timeout) {
  // This is a plain function returning an awaitable, so the event is queued and the records are
  // taken at the call, even if the caller awaits the result later.
  flush_non_exposed_checks();
  return flush_delivery(exposure_delivery_, timeout);
}

events::ExposureFlushResult Tavrilo::flush_exposures(std::chrono::milliseconds timeout) {
  flush_non_exposed_checks();
  if (!exposure_delivery_) return events::ExposureDelivery::empty_flush_result();
  return exposure_delivery_->flush(timeout);
}

// ---- shutdown ----

asio::awaitable<void> Tavrilo::flush_diagnostics(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  if (!api_call_diagnostics_recorded_.load() || !ops_stats_) co_return;
  auto answered = std::make_shared<Notify>();
  // Read before the request is sent, so that an answer arriving before the wait begins is still
  // noticed.
  const uint64_t seen = answered->epoch();
  ops_stats_->log(DiagnosticsFlushRequest{ContextType::All, answered});
  // At most half of the time allowed and never over 500 ms: a timeout of 600 ms gives 300, one of
  // 3000 ms gives 500.
  const auto limit = std::min<std::chrono::milliseconds>(timeout / 2, std::chrono::milliseconds(500));
  auto r = co_await (answered->wait(seen) || async_sleep(limit));
  // Without an answer in time, the event is emitted directly, so that the diagnostics still make
  // the logger's final flush.
  if (r.index() == 1 && diagnostics_observer_) diagnostics_observer_->emit_diagnostics_event(ContextType::All);
}

asio::awaitable<Result<void>> Tavrilo::shutdown_components(std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto self = shared_from_this();
  const auto start = std::chrono::steady_clock::now();
  // Comes first because it may add an event, which the logger's shutdown below then sends.
  co_await flush_diagnostics(timeout);
  {
    auto lifecycle = data_store_lifecycle_;
    co_await lifecycle->wait_until_shut_down();
  }

  auto id_lists = [](std::shared_ptr<sync::IdListsAdapter> a,
                     std::chrono::nanoseconds t) -> asio::awaitable<Result<void>> {
    if (!a) co_return Result<void>{};
    co_return co_await a->shutdown(t);
  }(id_lists_adapter_, timeout);
  auto logger = [](std::shared_ptr<Tavrilo> c) -> asio::awaitable<Result<void>> {
    std::shared_ptr<CompletionSignal> in_progress;
    {
      std::lock_guard lk(c->observed_flush_mu_);
      in_progress = c->observed_flush_;
    }
    // Waited for outside the lock: the flush task takes the same mutex when it ends, and holding
    // it here would block that. The logger is shut down only after the observed flush has its
    // answer.
    if (in_progress) (void)co_await in_progress->wait();
    auto logger = c->event_logger_;
    co_return co_await logger->shutdown_async();
  }(self);
  auto specs = [](std::shared_ptr<sync::SpecsAdapter> a, std::chrono::nanoseconds t) -> asio::awaitable<Result<void>> {
    co_return co_await a->shutdown(t);
  }(specs_adapter_, timeout);
  // An exposure adapter that never answers must not turn into a shutdown
  // time-out: its flush gives up a little before the shutdown would.
  const auto spent = std::chrono::steady_clock::now() - start;
  // Nine tenths of the timeout less the time already spent, never below zero: with 3000 ms allowed
  // and 500 ms spent, 2200 ms remain; with 2800 ms spent, none.
  const auto exposures_limit =
      std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), timeout * 9 / 10 - spent);
  auto exposures = flush_delivery(exposure_delivery_, exposures_limit);
  auto [id_r, logger_r, specs_r, exposures_r] =
      co_await (std::move(id_lists) && std::move(logger) && std::move(specs) && std::move(exposures));
  (void)exposures_r;
  Result<void> first;
  // All three shutdowns have run by now; if several failed, the first error in this order is
  // returned.
  for (Result<void>* r : {&id_r, &logger_r, &specs_r}) {
    if (!r->ok() && first.ok()) first = *r;
  }
  // Closed after the other components have ended, since they use the store. Its error is returned
  // only if nothing failed earlier.
  if (data_store_) {
    auto store = data_store_;
    Result<void> closed = co_await store->shutdown();
    if (first.ok()) first = std::move(closed);
  }
  co_return first;
}

asio::awaitable<Result<void>> Tavrilo::shutdown_with_timeout_async(std::chrono::milliseconds timeout) {
  std::shared_ptr<SharedResult<Result<void>>> run;
  bool first = false;
  {
    std::lock_guard lk(shutdown_run_mu_);
    if (!shutdown_run_) {
      shutdown_run_ = std::make_shared<SharedResult<Result<void>>>();
      first = true;
    }
    run = shutdown_run_;
  }
  // Later callers share the first one's run and result, and their own timeout is not used.
  if (!first) co_return co_await run->wait();
  // Waiters are answered even when this caller is cancelled midway.
  struct Settle {
    Tavrilo* client;
    std::shared_ptr<SharedResult<Result<void>>> run;
    ~Settle() {
      // Has an effect only when the coroutine is destroyed before run->set(result); after a normal
      // end it relies on the first value standing.
      run->set(TavriloErr::ShutdownFailure("Shutdown was interrupted"));
      std::lock_guard lk(client->shutdown_run_mu_);
      if (client->shutdown_run_ == run) client->shutdown_run_.reset();  // a later shutdown runs afresh
    }
  } settle{this, run};
  Result<void> result = co_await run_shutdown(timeout);
  run->set(result);
  co_return result;
}

asio::awaitable<Result<void>> Tavrilo::run_shutdown(std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  // Stops the data-store pollers at once; initialize refuses to re-arm until this shutdown ends.
  std::optional<DataStoreLifecycle::ShutdownMark> draining;
  {
    auto lifecycle = data_store_lifecycle_;
    auto guard = co_await lifecycle->lock_state();
    // The mark is declared outside this block so that it lasts until the whole shutdown ends,
    // while the state lock is held only for this step.
    draining.emplace(lifecycle->begin_shutdown());
    shutdown_.store(true, std::memory_order_release);
  }
  // From here on initialize_with_details_async() refuses to run.
  ever_shut_down_ = true;
  // A forked child drops the parent's events instead of sending them a second time. A repeated
  // shutdown also gets here, as start_pid_ is 0 by then, but the reset returns at once because the
  // logger already belongs to this process.
  if (current_pid() != start_pid_.load()) {
    reset_event_logger_for_process(current_pid());
  }
  log_at(LogLevel::Debug, "Shutting down Tavrilo with timeout " + std::to_string(timeout.count()) + "ms");
  // Queued before the components stop, so that this event goes out with the logger's final flush.
  flush_non_exposed_checks();
  const auto start = std::chrono::steady_clock::now();

  auto work_fn = [self, timeout] { return self->shutdown_components(timeout); };
  // No task ID is asked for: a run that exceeds the timeout is not aborted by name but ends with
  // the runtime's shutdown below.
  auto work = co_await run_tracked<Result<void>>(runtime_, "shutdown", std::move(work_fn), timeout, nullptr);
  Result<void> result = Result<void>{};
  if (!work) {
    log_at(LogLevel::Warn, "Tavrilo shutdown timed out. " + std::to_string(elapsed_ms(start)));
    result = TavriloErr::ShutdownFailure("Shutdown timed out");
  } else {
    result = std::move(*work);
    if (result.ok()) {
      log_at(LogLevel::Debug, "All Tavrilo tasks shutdown successfully");
    } else {
      log_at(LogLevel::Warn, "Error during shutdown: " + result.error().debug_string());
    }
  }

  if (exposure_delivery_) exposure_delivery_->shutdown_drain();
  // Set again because an initialize already past its re-arm step may have cleared the flag in the
  // meantime.
  shutdown_.store(true, std::memory_order_release);
  runtime_->shutdown();
  // What is still on its way is counted as dropped now, not when a late answer comes.
  (void)event_logger_->abandon_unsent();
  start_pid_ = 0;
  start_generation_ = UINT64_MAX;
  claimed_generation_ = UINT64_MAX;
  // Last, so that the lines above are written.
  logger_lease_->end();
  co_return result;
}

Result<void> Tavrilo::shutdown_with_timeout(std::chrono::milliseconds timeout) {
  return run_blocking(shutdown_with_timeout_async(timeout));
}

FlushResult Tavrilo::to_flush_result(const Result<void>& r) {
  if (r.ok()) return FlushResult{};
  return FlushResult{false, r.error().to_string()};
}

}  // namespace tavrilo
