// Client lifecycle beyond the main paths: the choice of specs and ID-list
// sources, the flushes, exposure delivery, the initialize report, the SDK
// event emitter and dropping a client.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "client/lifecycle_test_support.h"
#include "events/exposure_delivery.h"
#include "sync/id_lists_adapter.h"
#include "observability/ops_stats_observers.h"

namespace tavrilo {
namespace {

using events::testing::ScriptedResponse;
using namespace std::chrono_literals;
using namespace tavrilo::testing;

// Sets the type alone; a test that needs more, such as init_timeout_ms, changes it on the returned
// copy.
SpecAdapterConfig adapter_config(SpecsAdapterType type) {
  SpecAdapterConfig c;
  c.adapter_type = type;
  return c;
}

// Specs source that delivers nothing: initialize drops the listener it is given, so no specs reach
// the store through it, yet start still reports success. The one thing a test can vary is how long
// start takes, which lets it hold the client in its first load.
class FakeSpecsAdapter final : public sync::SpecsAdapter {
 public:
  explicit FakeSpecsAdapter(std::chrono::milliseconds start_delay = 0ms) : start_delay_(start_delay) {}
  void initialize(std::shared_ptr<sync::SpecsUpdateListener>) override {}
  asio::awaitable<sync::Status> start(std::shared_ptr<TavriloRuntime>) override {
    // A zero delay skips the sleep, so start finishes without suspending.
    if (start_delay_.count() > 0) co_await async_sleep(start_delay_);
    co_return sync::Status{};
  }
  asio::awaitable<sync::Status> shutdown(std::chrono::nanoseconds) override { co_return sync::Status{}; }
  asio::awaitable<sync::Status> schedule_background_sync(std::shared_ptr<sync::SpecsAdapter>,
                                                        std::shared_ptr<TavriloRuntime>) override {
    co_return sync::Status{};
  }
  std::string get_type_name() const override { return "FakeSpecsAdapter"; }

 private:
  std::chrono::milliseconds start_delay_;
};

// Initialize is not called here: the choice has to be made in Tavrilo::create already, and the
// adapter's type name shows which source won.
TEST(ClientLifecycle, ConstructionChoosesTheSpecsSource) {
  struct Case {
    const char* what;
    std::function<void(TavriloOptions&)> set;
    const char* type_name;
  };
  const std::vector<Case> cases = {
      {"nothing set", [](TavriloOptions&) {}, "TavriloHttpSpecsAdapter"},
      {"a list", [](TavriloOptions& o) {
         o.spec_adapters_config = std::vector<SpecAdapterConfig>{adapter_config(SpecsAdapterType::DataStore),
                                                                 adapter_config(SpecsAdapterType::NetworkHttp)};
       },
       "TavriloCustomizedSpecsAdapter"},
      {"the application's adapter wins over a list", [](TavriloOptions& o) {
         // Both options are set on purpose. The list alone would give
         // TavriloCustomizedSpecsAdapter, as in the case before, so the fake's name proves which
         // option takes precedence.
         o.spec_adapter = std::make_shared<FakeSpecsAdapter>();
         o.spec_adapters_config = std::vector<SpecAdapterConfig>{adapter_config(SpecsAdapterType::NetworkHttp)};
       },
       "FakeSpecsAdapter"},
  };
  for (const Case& c : cases) {
    auto o = std::make_shared<TavriloOptions>();
    c.set(*o);
    auto client = Tavrilo::create("secret-lifecycle", o);
    EXPECT_EQ(ClientInternals::specs_adapter(*client)->get_type_name(), c.type_name) << c.what;
    // No case sets enable_id_lists, so there must be no ID-list adapter whichever specs source was
    // chosen.
    EXPECT_EQ(ClientInternals::id_lists_adapter(*client), nullptr) << c.what;
  }
}

// A source that cannot deliver is not an error of the call: the Result is ok, while the details
// carry the reason and the source stays NoValues.
TEST(ClientLifecycle, GrpcSourceFailsInitializeClearly) {
  Servers s;
  auto o = s.options();
  // No proxy address: the stream never delivers, and initialize says so once its time-out passes.
  SpecAdapterConfig grpc = adapter_config(SpecsAdapterType::NetworkGrpcWebsocket);
  // Bounds the wait for the stream, so the failure shows after about 200 ms.
  grpc.init_timeout_ms = 200;
  o->spec_adapters_config = std::vector<SpecAdapterConfig>{grpc};
  auto client = Tavrilo::create("secret-lifecycle", o);
  // A list with a single entry is still wrapped in the customized adapter.
  EXPECT_EQ(ClientInternals::specs_adapter(*client)->get_type_name(), "TavriloCustomizedSpecsAdapter");
  auto d = client->initialize_with_details();
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.value().failure_details.has_value());
  EXPECT_NE(d.value().failure_details->reason.find("Start Timeout to get a response"), std::string::npos)
      << d.value().failure_details->reason;
  EXPECT_EQ(d.value().source.to_string(), "NoValues");
  // A client whose specs never arrived must still shut down in time.
  EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok());
}

// Gives a fixed answer to start and counts the calls, so a test can tell whether the client used
// the adapter and how often. The counters are atomic because the client's runtime may call in from
// another thread than the one that reads them.
class FakeIdListsAdapter final : public sync::IdListsAdapter {
 public:
  explicit FakeIdListsAdapter(Result<void> answer) : answer_(std::move(answer)) {}
  asio::awaitable<Result<void>> start(std::shared_ptr<TavriloRuntime>,
                                      std::shared_ptr<sync::IdListsUpdateListener>) override {
    ++starts;
    // Returns a copy, so answer_ stays intact and a repeated start would get the same answer.
    co_return answer_;
  }
  asio::awaitable<Result<void>> shutdown(std::chrono::nanoseconds) override {
    ++shutdowns;
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> schedule_background_sync(std::shared_ptr<TavriloRuntime>) override {
    ++syncs;
    co_return Result<void>{};
  }
  std::string get_type_name() const override { return "FakeIdListsAdapter"; }
  std::atomic<int> starts{0}, shutdowns{0}, syncs{0};

 private:
  Result<void> answer_;
};

// Trouble with ID lists never fails initialize in these cases: init_success stays true and
// failure_details stays empty even when the adapter's start returns an error. The only trace is
// is_id_list_ready.
TEST(ClientLifecycle, IdListsAtInitialize) {
  struct Case {
    const char* what;
    bool enabled;
    std::optional<Result<void>> adapter_answer;  // none: no adapter given
    // Three states: no value when ID lists are disabled, false when they are enabled but the first
    // sync failed, true once the adapter has started.
    std::optional<bool> ready;
    bool init_success;
    bool failure;
  };
  const std::vector<Case> cases = {
      {"enabled, built-in HTTP adapter without a list server", true, std::nullopt, false, true, false},
      {"enabled, adapter starts", true, Result<void>{}, true, true, false},
      {"enabled, adapter fails", true, Result<void>(TavriloErr::CustomError("no lists")), false, true, false},
      {"disabled: the given adapter is not used", false, Result<void>{}, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Servers s;
    auto o = s.options();
    o->enable_id_lists = c.enabled;
    o->id_lists_url = s.specs.url("/v1/get_id_lists");  // not served: the first sync fails
    std::shared_ptr<FakeIdListsAdapter> fake;
    // Keeps a typed handle to the adapter that the client receives, so its counters can be read
    // later. It stays null when the case gives no adapter, and the counter checks are then
    // skipped.
    if (c.adapter_answer) o->id_list_adapter = fake = std::make_shared<FakeIdListsAdapter>(*c.adapter_answer);
    auto client = Tavrilo::create("secret-lifecycle", o);
    auto d = client->initialize_with_details();
    ASSERT_TRUE(d.ok()) << c.what;
    EXPECT_EQ(d.value().is_id_list_ready, c.ready) << c.what;
    EXPECT_EQ(d.value().init_success, c.init_success) << c.what;
    EXPECT_EQ(d.value().failure_details.has_value(), c.failure) << c.what;
    // Shutdown has to come before the counters are checked, because one of them counts the
    // adapter's own shutdown.
    EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok()) << c.what;
    if (fake) {
      // The adapter whose start fails is expected to get one background sync and one shutdown as
      // well: a failed first sync does not make the client give the adapter up. When disabled, all
      // three counts stay at 0.
      const int expected = c.enabled ? 1 : 0;
      EXPECT_EQ(fake->starts, expected) << c.what;
      EXPECT_EQ(fake->syncs, expected) << c.what;
      EXPECT_EQ(fake->shutdowns, expected) << c.what;
    }
  }
}

// The kind of error matters. The CustomError in IdListsAtInitialize leaves initialize successful,
// but a ShutdownFailure from the same start call becomes the error of initialize itself.
TEST(ClientLifecycle, IdListsShutdownFailureStopsInitialize) {
  Servers s;
  auto o = s.options();
  o->enable_id_lists = true;
  o->id_list_adapter =
      std::make_shared<FakeIdListsAdapter>(Result<void>(TavriloErr::ShutdownFailure("lists are shutting down")));
  auto client = Tavrilo::create("secret-lifecycle", o);
  auto d = client->initialize_with_details();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), TavriloErr::Kind::ShutdownFailure);
  // An initialize that ends in an error leaves no details behind, so a caller cannot mistake it
  // for a finished one.
  EXPECT_FALSE(client->last_initialize_details().has_value());
  (void)client->shutdown_with_timeout(1000ms);
}

// One event is queued and two threads flush it while the sink holds its answer for 500 ms. The
// later caller must wait for the flush that is already running and share its result.
TEST(ClientLifecycle, OverlappingObservedFlushesShareOneFlush) {
  Servers s;
  s.sink.set_default({200, R"({"success":true})", 500ms});
  auto client = Tavrilo::create("secret-lifecycle", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  client->log_event(user("u1"), "observed");
  // Each thread writes only the slot of its own index, and the arrays are read after both joins,
  // so no lock is needed.
  std::chrono::steady_clock::duration took[2];
  FlushResult results[2];
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      if (i == 1) std::this_thread::sleep_for(100ms);  // joins the flush in flight
      const auto t0 = std::chrono::steady_clock::now();
      results[i] = client->flush_http_queue(3000ms);
      took[i] = std::chrono::steady_clock::now() - t0;
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(results[i].is_success) << results[i].error.value_or("");
    // The second caller waited for the first flush instead of starting an empty one.
    EXPECT_GE(took[i], 300ms) << i;
  }
  // Sharing the flush must not send the event twice.
  EXPECT_EQ(count_of(received_events(s.sink), "observed"), 1u);
  (void)client->shutdown_with_timeout(3000ms);
}

// The deadline limits the caller's wait, not the flush. The call gives up after 200 ms with an
// error while the sink still holds its 1500 ms answer, and the event arrives all the same.
TEST(ClientLifecycle, ObservedFlushPastItsDeadlineReportsAndGoesOn) {
  Servers s;
  s.sink.set_default({200, R"({"success":true})", 1500ms});
  auto client = Tavrilo::create("secret-lifecycle", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  client->log_event(user("u1"), "late");
  const auto t0 = std::chrono::steady_clock::now();
  FlushResult r = client->flush_http_queue(200ms);
  // Lies between the 200 ms deadline and the 1500 ms answer, so a call that waited for the sink
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_FALSE(r.is_success);
  EXPECT_EQ(r.error, "Log event error: HTTP queue flush deadline expired");
  // Looks for the event for up to about 5 seconds, 100 times 50 ms, because nothing signals its
  // arrival to the test.
  for (int i = 0; i < 100 && count_of(received_events(s.sink), "late") == 0; ++i) std::this_thread::sleep_for(50ms);
  // Exactly one copy: the expired deadline neither loses the event nor causes a second send.
  EXPECT_EQ(count_of(received_events(s.sink), "late"), 1u);
  (void)client->shutdown_with_timeout(3000ms);
}

// Keeps every record; answers after `delay`, or never while `hang` is set.
class RecordingExposureAdapter final : public events::ExposureAdapter {
 public:
  asio::awaitable<bool> send(std::vector<std::string> batch) override {
    {
      // The lock lives in its own block so that it is released before the co_await below. Held
      // across the suspension, it would block taken() for the whole hang, and the coroutine might
      // resume on a thread that does not own the mutex.
      std::lock_guard lk(mu);
      for (auto& r : batch) records.push_back(std::move(r));
    }
    // An hour is far beyond any time-out in these tests. The batch is recorded before this point,
    // so a test can see that it was handed over although it gets no answer.
    if (hang) co_await async_sleep(std::chrono::hours(1));
    co_return true;
  }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return records;
  }
  // Read by send without the lock, so set it before the exposure that it should affect is made.
  bool hang = false;
  std::mutex mu;
  std::vector<std::string> records;
};

// Given an exposure adapter, the client takes exposures out of the event stream: the gate check
// yields one record at the adapter and no exposure event at the sink.
TEST(ClientLifecycle, ExposuresGoToTheExposureAdapter) {
  Servers s;
  auto adapter = std::make_shared<RecordingExposureAdapter>();
  auto client = Tavrilo::create("secret-lifecycle", s.options(), adapter);
  ASSERT_TRUE(client->initialize_with_details().ok());
  EXPECT_TRUE(client->check_gate(user("u1", "US"), "new_checkout"));
  events::ExposureFlushResult f = client->flush_exposures(3000ms);
  EXPECT_FALSE(f.deadline_expired);
  EXPECT_EQ(f.pending, 0u);
  // The adapter answered true, so the one exposure counts as accepted.
  EXPECT_EQ(ClientInternals::exposure_delivery(*client)->get_stats().accepted, 1u);
  auto records = adapter->taken();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("new_checkout"), std::string::npos);
  ASSERT_TRUE(client->shutdown_with_timeout(3000ms).ok());
  // Checked after shutdown, when queued events have been sent. Before that, a count of zero could
  // just mean that the exposure was still waiting.
  EXPECT_EQ(count_of(received_events(s.sink), "tavrilo::gate_exposure"), 0u);
}

// A stuck adapter may cost flush and shutdown a bounded wait, but must not turn either into a
// failure.
TEST(ClientLifecycle, AnExposureAdapterThatNeverAnswersDelaysNothingPastItsLimits) {
  Servers s;
  auto adapter = std::make_shared<RecordingExposureAdapter>();
  // Set before the client exists, so the first batch already hangs.
  adapter->hang = true;
  auto client = Tavrilo::create("secret-lifecycle", s.options(), adapter);
  ASSERT_TRUE(client->initialize_with_details().ok());
  (void)client->check_gate(user("u1", "US"), "new_checkout");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->flush_events().is_success);
  // An upper bound for the whole flush, wide enough for a limited wait on the adapter but nowhere
  // near its one-hour sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok());
  // Allows 1500 ms on top of the requested 1000 ms time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  // What never got an answer is counted as undelivered, not silently gone.
  EXPECT_EQ(ClientInternals::exposure_delivery(*client)->get_stats().terminal_unaccepted, 1u);
}

// Fork copies only the calling thread, so the worker that waits on the parent's batch does not
// exist in the child. The child must deliver its own exposures instead of waiting for the batch it
// inherited.
TEST(ClientLifecycle, ForkedChildDeliversExposuresWhileTheParentsBatchHangs) {
  TAVRILO_SKIP_FORK_UNDER_SANITIZER();
  Servers s;
  auto adapter = std::make_shared<RecordingExposureAdapter>();
  adapter->hang = true;
  auto client = Tavrilo::create("secret-lifecycle", s.options(), adapter);
  ASSERT_TRUE(client->initialize_with_details().ok());
  (void)client->check_gate(user("parent", "US"), "new_checkout");
  // Waits up to about a second, 200 times 5 ms, until the batch is inside send. A fork before that
  // might catch no batch in flight, and the test would then prove nothing.
  for (int i = 0; i < 200 && adapter->taken().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(adapter->taken().size(), 1u);  // the parent's worker waits for an answer that never comes
  pid_t pid = ::fork();
  // The child reports through its exit code, because a gtest failure recorded in its memory would
  // not reach the parent. Leaving by _exit also skips the exit handlers and static destructors
  // copied from the parent.
  if (pid == 0) {
    // Changes the child's copy of the adapter only; in the parent the batch goes on hanging.
    adapter->hang = false;
    (void)client->check_gate(user("child", "US"), "new_checkout");
    events::ExposureFlushResult f = client->flush_exposures(3000ms);
    // Exactly 1 is the child's own exposure; the parent's unanswered one must not be counted as
    // accepted.
    const bool delivered = !f.deadline_expired && ClientInternals::exposure_delivery(*client)->get_stats().accepted == 1;
    ::_exit(delivered ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to read, so this has to hold before WEXITSTATUS
  // is used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (void)client->shutdown_with_timeout(500ms);
}

// Serves as the observability client and as its own event observer, and keeps just the metric
// named initialization. It must be owned by a shared_ptr, since shared_from_this throws
// std::bad_weak_ptr otherwise.
class CapturingObservability final : public ObservabilityClient,
                                     public std::enable_shared_from_this<CapturingObservability> {
 public:
  void init() override {}
  void increment(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void gauge(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void dist(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void error(const std::string&, const std::string&) override {}
  bool should_enable_high_cardinality_for_this_tag(const std::string&) override { return true; }
  std::shared_ptr<OpsStatsEventObserver> to_ops_stats_event_observer() override {
    return shared_from_this();
  }
  asio::awaitable<void> handle_event(OpsStatsEvent event) override {
    // For an event of another kind get_if yields null, and the name check is then not reached.
    if (auto* m = std::get_if<ObservabilityEvent>(&event); m && m->metric_name == "initialization") {
      std::lock_guard lk(mu);
      metrics.push_back(*m);
    }
    co_return;
  }
  // The metric may arrive after initialize has returned, so this polls for about a second and then
  // gives up with nullopt. The lock is released before each sleep so that handle_event can get in.
  std::optional<ObservabilityEvent> initialization() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lk(mu);
        if (!metrics.empty()) return metrics.front();
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  std::mutex mu;
  std::vector<ObservabilityEvent> metrics;
};

// Runs one initialize that loads and one that times out, 150 ms against a first load of 1500 ms,
// and compares the tags of the metric each reports.
TEST(ClientLifecycle, InitializeReportsItsMetric) {
  struct Case {
    const char* what;
    std::chrono::milliseconds first_load;
    std::optional<uint64_t> timeout_ms;
    const char* init_success;
    const char* store_populated;
  };
  for (const Case& c : {Case{"loaded", 0ms, std::nullopt, "true", "true"},
                        Case{"timed out", 1500ms, 150, "false", "true"}}) {
    Servers s;
    auto observer = std::make_shared<CapturingObservability>();
    auto o = s.options();
    // With no delay the HTTP source from Servers stays in place and delivers the demo specs; the
    // fake steps in only to hold start past the time-out.
    if (c.first_load.count() > 0) o->spec_adapter = std::make_shared<FakeSpecsAdapter>(c.first_load);
    o->observability_client = observer;
    o->init_timeout_ms = c.timeout_ms;
    auto client = Tavrilo::create("secret-lifecycle-metric", o);
    ASSERT_TRUE(client->initialize_with_details().ok()) << c.what;
    auto m = observer->initialization();
    ASSERT_TRUE(m.has_value()) << c.what;
    EXPECT_EQ(m->metric_type, MetricType::Dist);
    if (c.timeout_ms) {
      // After a time-out the reported value is the limit itself, exactly 150, not a measured
      // duration. The loaded case has no fixed value to compare.
      EXPECT_EQ(m->value, static_cast<double>(*c.timeout_ms)) << c.what;
    }
    ASSERT_TRUE(m->tags.has_value());
    EXPECT_EQ(m->tags->at("init_success"), c.init_success) << c.what;
    // The tag holds only the first 13 characters of secret-lifecycle-metric, not the whole key.
    EXPECT_EQ(m->tags->at("sdk_key"), "secret-lifecy");
    // While the first load still runs the store is Loading, not NoValues.
    EXPECT_EQ(m->tags->at("store_populated"), c.store_populated) << c.what;
    (void)client->shutdown_with_timeout(1000ms);
  }
}

TEST(ClientLifecycle, SpecsUpdatedReachesEmitterListeners) {
  Servers s;
  auto client = Tavrilo::create("secret-lifecycle", s.options());
  std::atomic<int> updates{0};
  // Subscribes before initialize, because the update to be counted happens during it.
  const std::string id =
      client->sdk_event_emitter().subscribe("specs_updated", [&](const SdkEvent&) { ++updates; });
  EXPECT_NE(id, SdkEventEmitter::kInvalidSubscriptionId);
  ASSERT_TRUE(client->initialize_with_details().ok());
  // Read without any wait: the listener must have run by the time initialize returns, and only
  // once.
  EXPECT_EQ(updates, 1);
  (void)client->shutdown_with_timeout(1000ms);
}

// A tier from the options wins over default_environment in the specs, which fills in when the
// options give none.
TEST(ClientLifecycle, SpecsDefaultEnvironmentAppliesWhenTheOptionsGiveNone) {
  for (const std::optional<std::string>& env : {std::optional<std::string>(), std::optional<std::string>("prod")}) {
    Servers s;
    std::string specs = demo_specs();
    // Inserting right after the first brace, with a trailing comma, makes this the first member of
    // the top-level object and leaves the rest of the JSON untouched.
    specs.insert(specs.find('{') + 1, R"("default_environment":"staging",)");
    s.specs.set_default({200, specs});
    auto o = s.options();
    o->environment = env;
    auto client = Tavrilo::create("secret-lifecycle", o);
    // Before the specs are loaded only the options count, so without them there is no tier yet.
    EXPECT_EQ(client->environment_tier(), env);
    ASSERT_TRUE(client->initialize_with_details().ok());
    EXPECT_EQ(client->environment_tier(), env.value_or("staging"));
    // Exposures carry the tier the evaluation saw.
    (void)client->check_gate(user("u1", "US"), "new_checkout");
    ASSERT_TRUE(client->shutdown_with_timeout(3000ms).ok());
    const std::string tier = R"("tavriloEnvironment":{"tier":")" + env.value_or("staging") + "\"}";
    bool seen = false;
    // Any of the requests may carry the exposure, so the matches are combined over all of them.
    for (const auto& r : s.sink.requests()) seen |= r.body.find(tier) != std::string::npos;
    EXPECT_TRUE(seen) << tier;
  }
}

// Both rounds use the same specs; the gate check is the only difference, so the diagnostics entry
// must come from that call.
TEST(ClientLifecycle, ShutdownSendsRecordedApiCallDiagnostics) {
  for (bool call : {true, false}) {
    Servers s;
    std::string specs = demo_specs();
    specs.insert(specs.find('{') + 1, R"("diagnostics":{"api_call":10000},)");
    s.specs.set_default({200, specs});
    auto client = Tavrilo::create("secret-lifecycle", s.options());
    ASSERT_TRUE(client->initialize_with_details().ok());
    if (call) (void)client->check_gate(user("u1", "US"), "new_checkout");
    ASSERT_TRUE(client->shutdown_with_timeout(3000ms).ok());
    bool api_call_diagnostics = false;
    for (const auto& r : s.sink.requests()) {
      // The backslashes are part of the searched text: the diagnostics travel as JSON text inside
      // a JSON string, so their quotes arrive escaped.
      api_call_diagnostics |= r.body.find(R"(\"key\":\"check_gate\")") != std::string::npos;
    }
    EXPECT_EQ(api_call_diagnostics, call);
  }
}

TEST(ClientLifecycle, DroppedClientStopsPolling) {
  Servers s;
  auto o = s.options();
  o->specs_sync_interval_ms = 1000;
  auto client = Tavrilo::create("secret-lifecycle", o);
  ASSERT_TRUE(client->initialize_with_details().ok());
  // The extra reference keeps the runtime alive after the client is gone, so that its task count
  // can still be read.
  auto runtime = ClientInternals::runtime(*client);
  // Dropped without a shutdown call: destruction alone must end the background tasks, which get up
  // to about 5 seconds to finish.
  client.reset();
  // Once no task is left, nothing can poll again.
  for (int i = 0; i < 1000 && runtime->tracked_task_count() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(runtime->tracked_task_count(), 0u);
}

TEST(ClientLifecycle, SecondShutdownAnswersToo) {
  Servers s;
  auto client = Tavrilo::create("secret-lifecycle", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok());
  // Repeating shutdown is allowed and reports success again.
  EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok());
  // Evaluation still returns after shutdown, with false for a gate that is not known.
  EXPECT_FALSE(client->check_gate(user("u1", "US"), "no_such_gate"));
}

}  // namespace
}  // namespace tavrilo
