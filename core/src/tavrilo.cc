/*
 * Runs a client's life from construction to shutdown. create wires the parts together, and
 * initialize_with_details then spawns initialize_impl on the client's runtime and blocks on a
 * future, so that an optional time-out can cut the first load short. Specs reach the store through
 * a listener handed to the adapter, while events pass through a queue shared with the logger. The
 * stored process ID and lifecycle generation let later calls notice a fork and restart the
 * background work. Shutdown is final: it sets a flag that makes a further initialization fail.
 */
#include "tavrilo.h"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>

#include "evaluation/evaluator.h"
#include "event_logging/event_logger.h"
#include "event_logging/exposure_sampling.h"
#include "event_logging/queued_exposure.h"
#include "event_logging_adapter/tavrilo_http_event_logging_adapter.h"
#include "json/json_writer.h"
#include "observability/ops_stats.h"
#include "networking/service_hosts.h"
#include "output_logger.h"
#include "spec_store.h"
#include "spec_store_services.h"
#include "global_configs.h"
#include "specs_adapter/tavrilo_http_specs_adapter.h"
#include "tavrilo_metadata.h"

namespace tavrilo {
namespace {

constexpr const char* kTag = "Tavrilo";

void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

// Stands in for an adapter kind this build does not carry: start reports it.
class UnavailableSpecsAdapter final : public net::SpecsAdapter {
 public:
  explicit UnavailableSpecsAdapter(std::string what) : what_(std::move(what)) {}
  void initialize(std::shared_ptr<net::SpecsUpdateListener>) override {}
  // The failure goes back as a status, so initialize_impl still finishes and hands it on in
  // failure_details.
  asio::awaitable<net::Status> start(std::shared_ptr<TavriloRuntime>) override {
    co_return TavriloErr::UnstartedAdapter(what_ + " is not available in this build");
  }
  asio::awaitable<net::Status> shutdown(std::chrono::nanoseconds) override { co_return net::Status{}; }
  asio::awaitable<net::Status> schedule_background_sync(std::shared_ptr<net::SpecsAdapter>,
                                                        std::shared_ptr<TavriloRuntime>) override {
    co_return net::Status{};
  }
  std::string get_type_name() const override { return "UnavailableSpecsAdapter"; }

 private:
  std::string what_;
};

}  // namespace

// Forwards the event logger's metrics and errors to the key's ops-stats
// channel and keeps the count of dropped events, so a loss is never silent.
class ClientEventOps final : public events::EventOpsReporter {
 public:
  explicit ClientEventOps(std::shared_ptr<OpsStatsForInstance> ops) : ops_(std::move(ops)) {}
  void increment(const std::string& name, double value, events::MetricTags tags) override {
    if (ops_) ops_->log_metric(MetricType::Increment, name, value, to_map(tags));
  }
  void sdk_error(const std::string& tag, const TavriloErr& error, events::MetricTags tags) override {
    for (const auto& [k, v] : tags) {
      // An eventCount tag adds to the total even without an ops-stats channel: "25" adds 25, and
      // text that does not start with a number adds 0.
      if (k == "eventCount") dropped_ += std::strtoull(v.c_str(), nullptr, 10);
    }
    if (ops_) ops_->log_error(tag, error);
  }
  std::atomic<uint64_t> dropped_{0};

 private:
  static std::map<std::string, std::string> to_map(const events::MetricTags& tags) {
    return {tags.begin(), tags.end()};
  }
  std::shared_ptr<OpsStatsForInstance> ops_;
};

namespace {

template <class T>
T or_default(const std::optional<T>& v, T d) {
  return v ? *v : d;
}

}  // namespace

std::shared_ptr<Tavrilo> Tavrilo::create(std::string sdk_key, std::shared_ptr<TavriloOptions> options) {
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the client,
  // because other methods call shared_from_this.
  std::shared_ptr<Tavrilo> c(new Tavrilo());
  c->sdk_key_ = std::move(sdk_key);
  c->pid_ = static_cast<uint32_t>(::getpid());
  c->runtime_ = TavriloRuntime::create();
  c->started_generation_ = lifecycle_generation();
  if (options) {
    // Validation corrects the options in place, so it works on a copy and the caller's object
    // stays as it was. The copy is shallow: an adapter held by shared pointer is still the
    // caller's own.
    options = std::make_shared<TavriloOptions>(*options);
    validate_options(*options);
  } else {
    options = std::make_shared<TavriloOptions>();
  }
  c->options_ = options;
  const TavriloOptions& o = *options;

  // The first client of the process sets the logger up; later ones leave it.
  static std::atomic<bool> logger_set{false};
  if (!logger_set.exchange(true)) initialize_output_logger(o.output_log_level, o.output_logger_provider);

  if (o.spec_adapter) {
    log_at(LogLevel::Debug, "Using provided SpecsAdapter: " + c->sdk_key_);
    c->specs_adapter_ = o.spec_adapter;
  } else if (o.spec_adapters_config) {
    c->specs_adapter_ = std::make_shared<UnavailableSpecsAdapter>("The list of specs adapters");
  } else if (o.data_store) {
    c->specs_adapter_ = std::make_shared<UnavailableSpecsAdapter>("The data-store specs adapter");
  } else {
    c->specs_adapter_ = std::make_shared<net::TavriloHttpSpecsAdapter>(c->sdk_key_, c->options_.get());
  }

  std::shared_ptr<events::EventLoggingAdapter> logging_adapter = o.event_logging_adapter;
  if (!logging_adapter) {
    logging_adapter = std::make_shared<events::TavriloHttpEventLoggingAdapter>(c->sdk_key_, &o);
  }

  const size_t batch = o.event_logging_max_queue_size.value_or(2000);
  const size_t pending = o.event_logging_max_pending_batch_queue_size.value_or(100);
  c->event_queue_ = std::make_shared<events::EventQueue>(batch, pending);
  const uint32_t dedupe = o.exposure_dedupe_max_keys.value_or(0);
  // A limit of 0 means the same as no limit given: both become 100000, while 500 stays 500.
  c->sampling_ = std::make_shared<events::ExposureSampling>(dedupe == 0 ? 100000 : dedupe,
                                                           [](std::string_view) { return std::nullopt; });
  events::EventLogger::Deps deps;
  deps.queue = c->event_queue_;
  deps.adapter = logging_adapter;
  deps.runtime = c->runtime_;
  c->event_ops_ = std::make_shared<ClientEventOps>(OpsStats::get_for_instance(c->sdk_key_));
  deps.ops = c->event_ops_;
  c->event_logger_ = std::make_shared<events::EventLogger>(std::move(deps));
  // The exposure setup goes in before the background task starts, so the task does not run without
  // the sampler.
  c->event_logger_->set_exposure_setup({c->sampling_, nullptr, o.disable_all_logging.value_or(false), false, 0});
  c->event_logger_->start_background_task();

  c->spec_store_ = std::make_shared<eval::SpecStore>(
      "", "", eval::client_spec_store_services(GlobalConfigs::get_instance(c->sdk_key_),
                                               OpsStats::get_for_instance(c->sdk_key_), c->runtime_, nullptr));
  c->hashing_ = std::make_unique<eval::EvaluatorHashCache>();
  c->environment_tier_ = o.environment;
  if (o.environment) {
    auto env = std::make_shared<OrderedDynamicValueMap>();
    (void)env->insert("tier", DynamicValue::from_str(*o.environment));
    c->loggable_environment_ = std::move(env);
  }
  if (o.global_custom_fields) c->loggable_globals_ = std::make_shared<DynamicValueMap>(*o.global_custom_fields);
  return c;
}

Tavrilo::~Tavrilo() {
  shutdown_ = true;
  // Tells background work to stop; waits for nothing (shutdown is the orderly path).
  if (runtime_) runtime_->shutdown();
  log_at(LogLevel::Debug, "Tavrilo instance dropped");
}

asio::awaitable<bool> Tavrilo::start_background_tasks() {
  // self keeps the client alive while the coroutine is suspended, even if the application drops
  // its last reference.
  auto self = shared_from_this();
  auto st = co_await specs_adapter_->schedule_background_sync(specs_adapter_, runtime_);
  if (!st.ok()) {
    log_at(LogLevel::Error, "Failed to start background sync: " + st.error().to_string());
    co_return false;
  }
  co_return true;
}

asio::awaitable<Result<InitializeDetails>> Tavrilo::initialize_impl() {
  auto self = shared_from_this();
  shutdown_.store(false, std::memory_order_release);
  const auto start = std::chrono::steady_clock::now();
  spec_store_->set_source(specs::SpecsSource::Kind::Loading);
  // The listener must be in place before start, or specs that arrive during the start would have
  // nowhere to go.
  specs_adapter_->initialize(std::make_shared<net::SpecStoreListener>(spec_store_));
  std::optional<TavriloErr> specs_error;
  auto st = co_await specs_adapter_->start(runtime_);
  if (!st.ok()) {
    spec_store_->set_source(specs::SpecsSource::Kind::NoValues);
    specs_error = st.error();
  }
  // The event-logging adapter of this build needs no start-up I/O.
  eval::SpecsInfo info = spec_store_->get_current_specs_info();
  InitializeDetails d;
  // The clock is read before background sync is scheduled, so that step is left out; fractions are
  // cut, so 12.9 ms gives 12.
  d.duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  d.duration = static_cast<double>(d.duration_ms);
  // init_success tells only whether background sync was scheduled; a failed first load shows in
  // failure_details instead. info was read earlier, so a later sync cannot alter the lcut and
  // source reported here.
  d.init_success = co_await start_background_tasks();
  d.is_config_spec_ready = info.lcut.has_value() && *info.lcut != 0;
  d.source = info.source;
  d.spec_source_api = info.source_api;
  if (specs_error) {
    // A DisableNetworkOn error leaves failure_details empty, so a client run with the network off
    // does not report a failed initialization for it.
    const NetworkError* ne = specs_error->network_error();
    if (!(ne && ne->kind() == NetworkError::Kind::DisableNetworkOn)) {
      d.failure_details = FailureDetails{specs_error->to_string(), specs_error};
    }
  }
  co_return d;
}

Result<InitializeDetails> Tavrilo::initialize_with_details() {
  // The wait below would hold the worker thread that the spawned coroutine may need, which could
  // deadlock.
  if (AsyncRuntime::current() != nullptr) {
    return TavriloErr::InvalidOperation("initialize must not block a runtime worker");
  }
  // Once shut down, the client's runtime has aborted its tasks; a restart
  // would race the adapters' own shutdown state, so it is refused.
  if (ever_shut_down_.load()) {
    return TavriloErr::InvalidOperation("Client has been shut down; create a new client to initialize again");
  }
  auto self = shared_from_this();
  auto promise = std::make_shared<std::promise<Result<InitializeDetails>>>();
  auto fut = promise->get_future();
  auto id = runtime_->spawn_fn("initialize", [self, promise]() -> asio::awaitable<void> {
    auto r = co_await self->initialize_impl();
    promise->set_value(std::move(r));
  });
  if (!id.ok()) return id.error();

  Result<InitializeDetails> result = TavriloErr::InitializationError("not run");
  // With no init_timeout_ms the first test fails and fut.get() waits as long as the load takes.
  const auto timeout = options_->init_timeout_ms;
  if (timeout && fut.wait_for(std::chrono::milliseconds(*timeout)) != std::future_status::ready) {
    // The load is aborted before background sync is spawned, so that initialize_impl does not go
    // on to schedule a second one. The client can still pick up specs later through that sync.
    runtime_->abort("initialize", id.value());
    (void)runtime_->spawn_fn("start_background_tasks", [self]() -> asio::awaitable<void> {
      (void)co_await self->start_background_tasks();
    });
    // A time-out gives a successful Result whose init_success stays false, with the reason in
    // failure_details; it still reaches the metric and details_ below.
    InitializeDetails d;
    d.duration_ms = *timeout;
    d.duration = static_cast<double>(*timeout);
    d.source = spec_store_->get_current_specs_info().source;
    d.failure_details = FailureDetails{"Initialization timed out", std::nullopt};
    result = d;
  } else {
    result = fut.get();
  }
  if (!result.ok()) {
    log_at(LogLevel::Warn, "Initialization error: " + result.error().to_string());
    return result;
  }
  const InitializeDetails& d = result.value();
  if (auto ops = OpsStats::get_for_instance(sdk_key_)) {
    const eval::SpecsInfo info = spec_store_->get_current_specs_info();
    const auto meta = TavriloMetadata::get_copy_for_logging();
    const bool populated = info.source.kind() != specs::SpecsSource::Kind::NoValues;
    ops->log_metric(MetricType::Dist, "initialization", d.duration,
                    std::map<std::string, std::string>{
                        {"init_success", d.init_success ? "true" : "false"},
                        {"source", info.source.to_string()},
                        {"store_populated", populated ? "true" : "false"},
                        {"sdk_key", sdk_key_.substr(0, 13)},
                        {"sdk_type", meta ? meta->sdk_type : ""},
                        {"sdk_version", meta ? meta->sdk_version : ""},
                        {"init_source_api", info.source_api.value_or("")}});
  }
  if (d.failure_details) {
    log_at(LogLevel::Error, TavriloErr::InitializationError(d.failure_details->reason).to_string());
  }
  // If the lock is not won in time, the caller still gets its result, but last_initialize_details
  // keeps returning the earlier value.
  if (auto g = lock_with_timeout(details_mu_)) {
    details_ = d;
  } else {
    log_at(LogLevel::Error, "Failed to lock initialize_details");
  }
  return result;
}

uint64_t Tavrilo::dropped_event_count() const { return event_ops_ ? event_ops_->dropped_.load() : 0; }

// Empty has two meanings: no initialization has stored its details yet, or the lock was not won in
// time.
std::optional<InitializeDetails> Tavrilo::last_initialize_details() {
  if (auto g = lock_with_timeout(details_mu_)) return details_;
  return std::nullopt;
}

// Evaluation, event and flush calls begin with this. The usual path only compares the process ID
// and generation with the stored ones; when either differs, one caller claims the new generation
// and restarts the work, and the others go on without waiting for it.
void Tavrilo::restart_background_tasks_if_forked() {
  if (shutdown_.load(std::memory_order_acquire)) return;
  const auto now_pid = static_cast<uint32_t>(::getpid());
  if (now_pid != pid_.load()) (void)runtime_->get_runtime_for_current_process();
  const uint64_t gen = lifecycle_generation();
  if (now_pid == pid_.load() && gen == started_generation_.load()) return;
  uint64_t claimed = claimed_generation_.load();
  // compare_exchange_weak reloads claimed when it fails, so the loop tests it again. If claimed is
  // 0 and two threads see generation 2, one writes 2 and goes on; the other then reads 2 and
  // returns.
  while (true) {
    if (claimed == gen) return;  // another caller restarts
    if (claimed_generation_.compare_exchange_weak(claimed, gen)) break;
  }
  // Events queued by the parent belong to the parent.
  event_logger_->queue()->reset_after_fork();
  // Starts only after the queue reset, so the new task does not send the parent's events.
  event_logger_->start_background_task();
  pid_ = now_pid;
  started_generation_ = gen;
  auto self = shared_from_this();
  log_at(LogLevel::Debug, "Restarting background tasks after a fork");
  (void)runtime_->spawn_fn("restart_background_tasks", [self]() -> asio::awaitable<void> {
    (void)co_await self->specs_adapter_->reschedule_background_sync(self->specs_adapter_, self->runtime_);
  });
}

FlushResult Tavrilo::flush_events() {
  // The fork check comes first, so a child does not send batches queued by its parent.
  restart_background_tasks_if_forked();
  (void)event_logger_->flush_all_pending_batches(events::FlushType::Manual);
  return {};
}

Result<void> Tavrilo::shutdown_with_timeout(std::chrono::milliseconds timeout) {
  // Set first, so that a call on another thread no longer restarts background work during the
  // shutdown.
  shutdown_.store(true, std::memory_order_release);
  ever_shut_down_ = true;
  log_at(LogLevel::Debug, "Shutting down Tavrilo with timeout " + std::to_string(timeout.count()) + "ms");
  // The counts must be logged before the logger shuts down, or its final flush would leave them
  // behind.
  event_logger_->log_non_exposed_checks();
  const auto start = std::chrono::steady_clock::now();

  // The work runs on its own thread so that the time-out can win; what it
  // holds keeps the parts alive past a lost race.
  auto self = shared_from_this();
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto fut = promise->get_future();
  std::thread([self, promise, timeout] {
    // The specs adapter stops first: it is quick, and no poll may follow.
    Result<void> specs = Result<void>{};
    // An exception that left the thread function would end the process, so a throw here becomes an
    // error and the logger still shuts down.
    try {
      specs = block_on(self->specs_adapter_->shutdown(timeout));
    } catch (const std::exception& e) {
      specs = TavriloErr::ShutdownFailure(e.what());
    }
    Result<void> logger = self->event_logger_->shutdown();
    // The logger's error takes precedence; a specs error is returned only when the logger's own
    // shutdown succeeded.
    promise->set_value(!logger.ok() ? logger : specs);
  }).detach();

  Result<void> result = Result<void>{};
  // The wait covers both shutdown steps together: if the adapter takes 2000 ms of 3000, the logger
  // has 1000 left before the caller gets a time-out error.
  if (fut.wait_for(timeout) != std::future_status::ready) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    log_at(LogLevel::Warn, "Tavrilo shutdown timed out. " + std::to_string(elapsed));
    result = TavriloErr::ShutdownFailure("Shutdown timed out");
  } else {
    result = fut.get();
    if (result.ok()) {
      log_at(LogLevel::Debug, "All Tavrilo tasks shutdown successfully");
    } else {
      log_at(LogLevel::Warn, "Error during shutdown: " + result.error().debug_string());
    }
  }
  // Runs on either outcome, but only after the wait, because the logger was given this runtime and
  // may need it for its last sends.
  runtime_->shutdown();
  pid_ = 0;
  // Last, so that the lines above are written.
  shutdown_output_logger();
  return result;
}

}  // namespace tavrilo
