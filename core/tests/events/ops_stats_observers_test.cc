/*
 * Checks that start_ops_stats_observers subscribes observers to a hub and that events logged on
 * the hub then reach them. Delivery runs on the runtime, apart from the test thread, so the tests
 * poll or wait on a Notify before they compare results. Tests use either counting stubs or the
 * real diagnostics, console and error observers, whose output is read back from an event queue or
 * a counter. Each test shuts down the hub first and the runtime after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "events/event_test_util.h"
#include "events/builtin_observers.h"
#include "observability/ops_stats_observers.h"

namespace tavrilo::events {
namespace {

using namespace std::chrono_literals;

// Counts metric events and ignores the other alternatives of the event variant. The counter is
// atomic because the handler runs on the runtime while the test thread polls it.
struct Counting : OpsStatsEventObserver {
  std::atomic<int> metrics{0};
  asio::awaitable<void> handle_event(OpsStatsEvent e) override {
    if (std::holds_alternative<ObservabilityEvent>(e)) ++metrics;
    co_return;
  }
};

// Its own handle_event does nothing, so only events delivered to the observer returned by
// to_ops_stats_event_observer show up, in view->metrics.
struct Client : ObservabilityClient {
  std::atomic<int> inits{0};
  std::shared_ptr<Counting> view = std::make_shared<Counting>();
  asio::awaitable<void> handle_event(OpsStatsEvent) override { co_return; }
  void init() override { ++inits; }
  void increment(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void gauge(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void dist(const std::string&, double, const std::optional<std::map<std::string, std::string>>&) override {}
  void error(const std::string&, const std::string&) override {}
  bool should_enable_high_cardinality_for_this_tag(const std::string&) override { return false; }
  std::shared_ptr<OpsStatsEventObserver> to_ops_stats_event_observer() override { return view; }
};

// Polls from the test thread up to 500 times with 10 ms sleeps, so a condition that never holds
// fails after about 5 seconds.
bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OpsStatsObservers, EveryObserverSeesEventsSentAfterStart) {
  auto runtime = TavriloRuntime::create();
  auto hub = std::make_shared<OpsStatsForInstance>();
  hub->log_metric(MetricType::Increment, "before", 1);  // no subscriber yet: dropped
  auto a = std::make_shared<Counting>(), b = std::make_shared<Counting>(), c = std::make_shared<Counting>();
  auto client = std::make_shared<Client>();
  ASSERT_TRUE(start_ops_stats_observers(runtime, hub, a, b, c, client, true));
  EXPECT_EQ(client->inits.load(), 1);
  for (int i = 0; i < 5; ++i) hub->log_metric(MetricType::Increment, "m", 1);
  // The target is 5, not 6: the metric logged before the start is not replayed to late
  // subscribers.
  EXPECT_TRUE(eventually([&] { return a->metrics == 5 && b->metrics == 5 && c->metrics == 5 && client->view->metrics == 5; }));

  // A restart subscribes again without a second init; a released client is skipped.
  ASSERT_TRUE(start_ops_stats_observers(runtime, hub, a, b, c, client, false));
  // Still 1, because this start passed false as its last argument.
  EXPECT_EQ(client->inits.load(), 1);
  std::weak_ptr<ObservabilityClient> gone;
  {
    auto temp = std::make_shared<Client>();
    gone = temp;
  }
  // temp was the sole owner, so the weak pointer has expired here; the start must still succeed
  // with the other three observers.
  EXPECT_TRUE(start_ops_stats_observers(runtime, hub, a, b, c, gone, true));
  hub->shutdown();
  runtime->shutdown();
}

TEST(OpsStatsObservers, DiagnosticsAndConsoleLinesBecomeEvents) {
  auto queue = std::make_shared<EventQueue>(100, 10);
  EventLogger::Deps deps;
  deps.queue = queue;
  auto logger = std::make_shared<EventLogger>(std::move(deps));
  auto configs = std::make_shared<GlobalConfigs>();
  ASSERT_TRUE(configs->set_diagnostics_sampling_rate("api_call", 10000));
  DiagnosticsObserver diag(logger, configs);
  ConsoleCaptureObserver console(logger);

  auto runtime = TavriloRuntime::create();
  auto hub = std::make_shared<OpsStatsForInstance>();
  // The observers live on the stack, so the no-op deleter stops the shared_ptr from freeing them.
  // They are declared before the runtime and are therefore destroyed after it.
  auto dptr = std::shared_ptr<DiagnosticsObserver>(&diag, [](auto*) {});
  auto cptr = std::shared_ptr<ConsoleCaptureObserver>(&console, [](auto*) {});
  auto none = std::make_shared<Counting>();
  ASSERT_TRUE(start_ops_stats_observers(runtime, hub, none, dptr, cptr, {}, true));

  hub->log_diagnostics_marker(Marker(KeyType::CheckGate, ActionType::Start).with_config_name("g"), ContextType::ApiCall);
  auto done = std::make_shared<Notify>();
  // The epoch is read before the request is logged; a notification that fires before the wait
  // begins is then still noticed.
  const uint64_t seen = done->epoch();
  hub->log(DiagnosticsFlushRequest{ContextType::All, done});
  // Waiting for the flush here fixes the order in the queue: the diagnostics event goes in before
  // the console line is even logged, which the indexes 0 and 1 below rely on.
  ASSERT_TRUE(done->wait_blocking(seen, std::chrono::steady_clock::now() + 5s));
  ConsoleCaptureEvent line;
  line.level = "warn";
  line.payload = {"disk", "full"};
  line.stack_trace = "at x";
  hub->log(std::move(line));
  ASSERT_TRUE(eventually([&] { return queue->pending_count() == 2; }));
  hub->shutdown();
  runtime->shutdown();

  auto drained = queue->drain_pending_shards();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].ticket.event_class(), EventClass::Diagnostics);
  auto d = std::move(drained[0].event).into_event();
  EXPECT_EQ(d.event_name, "tavrilo::diagnostics");
  EXPECT_EQ(*d.metadata->find_text("context"), "api_call");
  EXPECT_NE(d.metadata->find_text("markers")->find(R"("key":"check_gate","action":"start")"), std::string::npos)
      << *d.metadata->find_text("markers");
  auto l = std::move(drained[1].event).into_event();
  EXPECT_EQ(l.event_name, "tavrilo::log_line");
  // The payload parts are joined with one space: "disk" and "full" become "disk full".
  EXPECT_EQ(l.value->data(), "disk full");
  EXPECT_EQ(*l.metadata->find_text("status"), "warn");
  EXPECT_EQ(*l.metadata->find_text("trace"), "at x");
}

TEST(OpsStatsObservers, SdkErrorsAreReportedOncePerKind) {
  SDKErrorsObserver obs(nullptr);
  auto runtime = TavriloRuntime::create();
  auto hub = std::make_shared<OpsStatsForInstance>();
  auto ptr = std::shared_ptr<SDKErrorsObserver>(&obs, [](auto*) {});
  auto none = std::make_shared<Counting>();
  ASSERT_TRUE(start_ops_stats_observers(runtime, hub, ptr, none, none, {}, true));
  hub->log_error("tag", TavriloErr::LogEventError("x"));
  hub->log_error("tag", TavriloErr::LogEventError("y"));
  // The first two errors share a kind, so "x" is reported and "y" is not. This one passes true and
  // is reported despite the repeat, giving 2.
  hub->log_error_with("tag", TavriloErr::LogEventError("z"), std::nullopt, true);
  EXPECT_TRUE(eventually([&] { return obs.reported_count() == 2; }));
  hub->shutdown();
  runtime->shutdown();
  ErrorBoundaryEvent e;
  e.tag = "t";
  e.exception = "LogEventError";
  e.info = "{}";
  // A find result of 0 means the body starts with this text; what follows the tavriloMetadata key
  // is left unchecked.
  EXPECT_EQ(SDKErrorsObserver::report_body(e).find(R"({"exception":"LogEventError","info":"{}","tag":"t","tavriloMetadata":)"), 0u);
}

}  // namespace
}  // namespace tavrilo::events
