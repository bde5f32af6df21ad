/*
 * Drives the event logger from enqueue to delivery, either against a loopback HTTP server that
 * plays scripted answers or against adapters that hold a send back. Events go through the logger
 * into a queue, are cut into batches and reach the adapter, and the tests then read what arrived
 * along with the queue's and the logger's counters. Some tests flush by hand to get a fixed
 * sequence; others start the background loop and wait with a time limit. Shutdown is the last step
 * where a test needs all queued events delivered.
 */
#include <gtest/gtest.h>

#include <set>
#include <simdjson.h>

#include "events/event_logger.h"
#include "events/http_event_logging_adapter.h"
#include "events/event_test_util.h"
#include "events/loopback_http_server.h"

namespace tavrilo::events {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedResponse;

// Keeps what the logger reports so that tests can look at it later. The lock guards both lists,
// since reports may come from more than one thread.
struct RecordingOps : EventOpsReporter {
  std::mutex mu;
  std::vector<std::pair<std::string, MetricTags>> errors;
  std::vector<std::string> metrics;
  void increment(const std::string& name, double, MetricTags) override {
    std::lock_guard lk(mu);
    metrics.push_back(name);
  }
  void sdk_error(const std::string& tag, const TavriloErr&, MetricTags tags) override {
    std::lock_guard lk(mu);
    errors.emplace_back(tag, std::move(tags));
  }
};

std::string tag_value(const MetricTags& tags, const std::string& k) {
  for (const auto& [a, b] : tags) {
    if (a == k) return b;
  }
  // A visible marker makes a missing tag differ from a tag with an empty value in a failed
  // comparison.
  return "<none>";
}

TavriloEventInternal custom(const std::string& name, uint64_t time = 1700000000000) {
  TavriloEventInternal e = TavriloEventInternal::new_custom(testing::loggable("u1"), name,
                                                            EventValue::raw("42"), EventMap{{"k", EventValue::text("v")}});
  // A fixed time keeps the posted JSON predictable to the byte.
  e.time = time;
  return e;
}

// Wires a logger to a live loopback server. The server is declared first, so it is running when
// the constructor body asks for its URL, and it is destroyed last, after the logger that may still
// be sending to it.
struct Fixture {
  explicit Fixture(size_t batch_size, EventLoggerSettings settings = {}) {
    // The limit of 100 pending batches also appears in the posted metadata as maxPendingBatches.
    queue = std::make_shared<EventQueue>(batch_size, 100);
    auto adapter = testing::http_event_adapter(server.url());
    ops = std::make_shared<RecordingOps>();
    EventLogger::Deps deps;
    deps.queue = queue;
    deps.adapter = adapter;
    deps.ops = ops;
    deps.settings = settings;
    deps.sdk_metadata = [] {
      BatchSdkMetadata m;
      m.sdk_type = "tavrilo-server-core-node";
      m.sdk_version = "0.26.0";
      m.session_id = "s-1";
      m.os = "linux";
      return m;
    };
    logger = std::make_shared<EventLogger>(std::move(deps));
  }
  void add(const std::string& name) { logger->enqueue_event(QueuedEvent(custom(name)), EventClass::Standard); }

  LoopbackHttpServer server;
  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<RecordingOps> ops;
  std::shared_ptr<EventLogger> logger;
};

std::vector<std::string> event_names(const std::string& body) {
  simdjson::dom::parser p;
  std::vector<std::string> out;
  for (auto e : p.parse(body)["events"].get_array()) {
    // The string view points into memory owned by the local parser, so the name has to be copied
    // before the function returns.
    out.emplace_back(std::string_view(e["eventName"].get_string()));
  }
  return out;
}

// The short tick makes the background loop look for work every 10 ms. Tests that flush by hand and
// never start the loop use only the interval bounds and the retry limit.
EventLoggerSettings fast_settings(uint64_t min_ms, uint64_t max_ms, uint8_t retries = 5) {
  EventLoggerSettings s;
  s.min_flush_interval_ms = min_ms;
  s.max_flush_interval_ms = max_ms;
  s.tick_interval_ms = 10;
  s.max_log_event_retries = retries;
  return s;
}

TEST(EventLoggerHttp, PostedBodyIsTheExactBatchJsonWithHeaders) {
  Fixture f(10);
  f.add("a");
  f.add("b");
  ASSERT_TRUE(f.logger->flush_all_pending_batches(FlushType::Manual).ok());
  auto reqs = f.server.requests();
  // Two events in a batch of ten are one partial batch, so a single request is expected.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/log_event");
  EXPECT_EQ(r.headers.at("tavrilo-event-count"), "2");
  EXPECT_EQ(r.headers.at("tavrilo-retry-count"), "0");
  EXPECT_EQ(r.headers.at("content-encoding"), "zstd");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  ASSERT_TRUE(r.decode_ok);
  // Builds one event's JSON in the exact order of its fields; only the name varies between the two
  // events.
  auto expected = [](const std::string& name) {
    return R"({"eventName":")" + name +
           R"(","value":42,"metadata":{"k":"v"},"tavriloMetadata":{},"user":{"userID":"u1"},)"
           R"("time":1700000000000,"secondaryExposures":null})";
  };
  std::string a = expected("a"), b = expected("b");
  // The body is compared as a whole, so a reordered field or an extra space fails the test. The
  // interval of 60000 comes from the default settings, the batch size from the fixture.
  EXPECT_EQ(r.body, "{\"events\":[" + a + "," + b +
                        R"(],"tavriloMetadata":{"sdkType":"tavrilo-server-core-node","sdkVersion":"0.26.0",)"
                        R"("sessionID":"s-1","os":"linux","flushingIntervalMs":60000,"batchSize":10,)"
                        R"("maxPendingBatches":100,"flushType":"Manual"}})");
}

TEST(EventLoggerHttp, FailedBatchIsResentWithRetryCountAndIntervalAdapts) {
  Fixture f(10, fast_settings(1000, 8000));
  // Answers are used up in order: the first event succeeds, the second fails once and then
  // succeeds.
  f.server.script({{200}, {500, "oops"}, {200}});
  f.add("first");
  // The interval starts at its maximum of 8000, so one success brings it to 4000.
  EXPECT_TRUE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  EXPECT_EQ(f.logger->flush_interval_ms(), 4000u);  // halved from the maximum
  f.add("second");
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  EXPECT_EQ(f.logger->flush_interval_ms(), 8000u);  // doubled on failure
  // Nothing was added since the failure, so this flush can only send the batch that was put back.
  EXPECT_TRUE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  EXPECT_EQ(f.logger->flush_interval_ms(), 4000u);  // halved again
  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The retry count tells how often this batch failed before, not how many requests were made: 0
  // on its first try, 1 on its second.
  EXPECT_EQ(reqs[1].headers.at("tavrilo-retry-count"), "0");
  EXPECT_EQ(reqs[2].headers.at("tavrilo-retry-count"), "1");
  EXPECT_EQ(event_names(reqs[2].body), std::vector<std::string>{"second"});
  auto stats = f.logger->delivery_stats();
  // Three sends, one of them failed, and one event accepted in each of the two that succeeded.
  EXPECT_EQ(stats.attempts, 3u);
  EXPECT_EQ(stats.failures, 1u);
  EXPECT_EQ(stats.accepted_standard, 2u);
}

TEST(EventLoggerHttp, SuccessFalseCountsAsFailure) {
  Fixture f(10, fast_settings(1000, 8000));
  // The HTTP status is fine here; the body alone makes the delivery a failure.
  f.server.script({{200, R"({"success":false})"}});
  f.add("x");
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  EXPECT_EQ(f.logger->delivery_stats().failures, 1u);
  EXPECT_EQ(f.queue->batch_count(), 1u);  // kept for a retry
}

// Calls the adapter directly, without queue or logger, to pin how it reads the answer's body. The
// status is 200 in each case, so only the body decides.
TEST(EventLoggerHttp, AdapterAnswers) {
  LoopbackHttpServer server;
  auto adapter = testing::http_event_adapter(server.url());
  LogEventRequest req;
  req.payload.events = "[]";
  req.payload.tavrilo_metadata = "{}";
  struct Case {
    std::string body;
    bool ok;
    std::string message_part;
  } cases[] = {
      {R"({"success":true,"other":1})", true, ""},
      {R"({"success":false})", false, "Log event error: Unsuccessful response from network"},
      {R"({})", false, "Failed to parse JSON LogEventResult - Failed to parse JSON ResponseData - missing field `success`"},
      {"not json", false, "Failed to parse JSON LogEventResult"},
  };
  for (const auto& c : cases) {
    server.script({{200, c.body}});
    Result<bool> r = false;
    // The lambda and its reference captures live until the end of this full expression. block_on
    // finishes the coroutine within it, so r, req and adapter are still valid whenever the
    // coroutine resumes.
    block_on([&]() -> asio::awaitable<void> { r = co_await adapter->log_events(req); }());
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_TRUE(r.value());
    } else {
      EXPECT_NE(r.error().to_string().find(c.message_part), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(EventLoggerHttp, FullBatchDroppedAfterLastAttemptWithMetric) {
  // One retry means two sends in total: the first failure keeps the batch, the second drops it.
  Fixture f(2, fast_settings(1000, 8000, /*retries=*/1));
  f.server.script({{500}, {500}});
  f.add("a");
  f.add("b");
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledFullBatch));
  EXPECT_EQ(f.queue->batch_count(), 1u);
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledFullBatch));
  EXPECT_EQ(f.queue->batch_count(), 0u);
  ASSERT_EQ(f.ops->errors.size(), 1u);
  EXPECT_EQ(f.ops->errors[0].first, "tavrilo::log_event_failed");
  // The report counts lost events, not batches: one batch of two gives 2.
  EXPECT_EQ(tag_value(f.ops->errors[0].second, "eventCount"), "2");
  EXPECT_EQ(f.server.requests()[1].headers.at("tavrilo-retry-count"), "1");
}

// A batch that failed while partly filled is joined with newer events on the next flush. The
// joined batch must carry the old failure count on, otherwise a steady trickle of new events would
// reset it and the retry limit would never be reached.
TEST(EventLoggerHttp, PartialBatchKeepsAttemptsWhenCutWithNewEvents) {
  Fixture f(10, fast_settings(1000, 8000, /*retries=*/1));
  f.server.script({{500}, {500}});
  f.add("old");
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  f.add("new");
  EXPECT_FALSE(f.logger->flush_next_batch(FlushType::ScheduledMaxTime));
  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].headers.at("tavrilo-retry-count"), "1");
  // The new event comes before the one that was put back.
  EXPECT_EQ(event_names(reqs[1].body), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(f.queue->batch_count(), 0u);  // the retry limit held
}

// A multiset keeps duplicates, so an event sent twice shows up as a count of 2.
std::multiset<std::string> sent_names(LoopbackHttpServer& server) {
  std::multiset<std::string> seen;
  for (const auto& r : server.requests()) {
    for (auto& n : event_names(r.body)) seen.insert(n);
  }
  return seen;
}

TEST(EventLoggerHttp, ShutdownFlushesEverythingQueued) {
  // Idle loop, and a loop that flushes and limit-flushes while producers run.
  for (EventLoggerSettings settings : {EventLoggerSettings{}, fast_settings(1, 4)}) {
    // The queue has room for 7 * 100 = 700 events and the threads add 240, so none can be refused
    // for lack of room.
    Fixture f(7, settings);
    f.logger->start_background_task();
    constexpr int kThreads = 4, kPerThread = 60;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) f.add(std::to_string(t) + "-" + std::to_string(i));
      });
    }
    // The producers must be finished before shutdown, so that all 240 events are in the logger
    // when it does its final flush.
    for (auto& t : ts) t.join();
    ASSERT_TRUE(f.logger->shutdown().ok());
    std::multiset<std::string> seen = sent_names(f.server);
    // The total shows that nothing was lost; the equal number of distinct names below shows that
    // nothing was sent twice.
    EXPECT_EQ(seen.size(), size_t{kThreads * kPerThread});
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    EXPECT_EQ(f.queue->stats().retained_count, 0u);
    EXPECT_EQ(f.logger->runtime()->tracked_task_count(), 0u);
  }
}

TEST(EventLoggerHttp, FullBatchWakesALimitFlushTaskAndShutdownEndsTheTasks) {
  // The tick never comes: only the wake-up on a full batch can send.
  EventLoggerSettings s = fast_settings(10, 10);
  s.tick_interval_ms = 600000;
  Fixture g(2, s);
  g.logger->start_background_task();
  g.logger->start_background_task();  // one loop only
  // The second start must not add another loop, so one tracked task remains.
  EXPECT_EQ(g.logger->runtime()->tracked_task_count(), 1u);
  EXPECT_TRUE(g.logger->runtime()->has_running_task(kEventLoopTag).value());
  g.add("a");
  // Fills the batch of two, which is what wakes the flush task.
  g.add("b");
  ASSERT_TRUE(g.server.wait_for(1));
  auto reqs = g.server.requests();
  EXPECT_EQ(event_names(reqs[0].body), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(reqs[0].body.find(R"("flushType":"Limit")"), std::string::npos);

  // Half a batch wakes nobody, so only the final flush in shutdown can deliver it.
  g.add("c");
  ASSERT_TRUE(g.logger->shutdown().ok());
  EXPECT_EQ(g.logger->runtime()->tracked_task_count(), 0u);
  g.logger->start_background_task();  // refused once shut down
  EXPECT_EQ(g.logger->runtime()->tracked_task_count(), 0u);
  EXPECT_EQ(sent_names(g.server).count("c"), 1u);
}

// Its first send hangs until cancelled; later sends succeed.
struct HangingOnceAdapter : EventLoggingAdapter {
  // fetch_add returns the value before the addition, so exactly one call sees 0 and hangs, even if
  // calls overlap.
  std::atomic<int> calls{0};
  std::atomic<bool> hanging{false};
  std::mutex mu;
  std::multiset<std::string> delivered;
  asio::awaitable<Result<void>> start() override { co_return Result<void>(); }
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>(); }
  asio::awaitable<Result<bool>> log_events(LogEventRequest r) override {
    if (calls.fetch_add(1) == 0) {
      // Set before the sleep, so the test knows the batch has left the queue and is held by a
      // send.
      hanging = true;
      co_await async_sleep(std::chrono::hours(1));
    }
    std::lock_guard lk(mu);
    for (auto& n : event_names(r.payload.to_json())) delivered.insert(n);
    co_return true;
  }
};

TEST(EventLoggerHttp, BatchInFlightWhenTheRuntimeStopsIsSentByTheFinalFlush) {
  auto adapter = std::make_shared<HangingOnceAdapter>();
  EventLogger::Deps deps;
  deps.queue = std::make_shared<EventQueue>(100, 10);
  deps.adapter = adapter;
  deps.settings = fast_settings(10, 10);
  auto logger = std::make_shared<EventLogger>(std::move(deps));
  logger->start_background_task();
  logger->enqueue_event(QueuedEvent(custom("held")), EventClass::Standard);
  // Waits at most about five seconds, so a loop that never sends fails the test instead of
  // blocking it.
  for (int i = 0; i < 5000 && !adapter->hanging; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(adapter->hanging);
  logger->runtime()->shutdown();  // cancels the loop in the middle of its send
  ASSERT_TRUE(logger->shutdown().ok());
  // The cancelled send must record nothing and the final flush must send the batch once: a lost
  // batch gives an empty set, a doubled one two entries.
  EXPECT_EQ(adapter->delivered, std::multiset<std::string>{"held"});
  EXPECT_EQ(logger->queue()->batch_count(), 0u);
}

// Holds every send until released; records how many were held at once.
struct HoldingAdapter : EventLoggingAdapter {
  std::atomic<bool> released{false};
  std::mutex mu;
  size_t held = 0;
  size_t most_held = 0;
  std::multiset<std::string> delivered;
  asio::awaitable<Result<void>> start() override { co_return Result<void>(); }
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>(); }
  asio::awaitable<Result<bool>> log_events(LogEventRequest r) override {
    const auto names = event_names(r.payload.to_json());
    {
      // This inner scope releases the lock before the coroutine suspends. Holding it across the
      // wait would block other sends from being counted, and the overlap could never be seen.
      std::lock_guard lk(mu);
      most_held = std::max(most_held, ++held);
    }
    while (!released) co_await async_sleep(std::chrono::milliseconds(1));
    std::lock_guard lk(mu);
    --held;
    delivered.insert(names.begin(), names.end());
    co_return true;
  }
  size_t most() {
    std::lock_guard lk(mu);
    return most_held;
  }
};

TEST(EventLoggerHttp, FullBatchesQueuedBehindASlowSendGoOutTogether) {
  auto adapter = std::make_shared<HoldingAdapter>();
  EventLogger::Deps deps;
  deps.queue = std::make_shared<EventQueue>(2, 100);
  deps.adapter = adapter;
  deps.settings = fast_settings(10, 10);
  deps.settings.tick_interval_ms = 600000;  // only the full-batch wake-up sends
  auto logger = std::make_shared<EventLogger>(std::move(deps));
  // Eight events fill four batches of two before the loop starts, so there is a backlog to send at
  // once.
  for (int i = 0; i < 8; ++i) logger->enqueue_event(QueuedEvent(custom("e" + std::to_string(i))), EventClass::Standard);
  logger->start_background_task();
  bool together = false;
  for (int i = 0; i < 5000 && !together; ++i) {
    // Two sends held at the same moment prove the overlap; a loop that waited for each send would
    // stay at 1.
    together = adapter->most() >= 2;
    if (!together) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must come before shutdown, whose sends would otherwise wait in the adapter without end. It is
  // also done when no overlap was seen, so a failing run still finishes.
  adapter->released = true;
  EXPECT_TRUE(together) << "full batches went out one at a time";
  ASSERT_TRUE(logger->shutdown().ok());
  EXPECT_EQ(adapter->delivered.size(), 8u);
}

TEST(EventLoggerHttp, BackgroundLoopSendsWithoutAManualFlush) {
  // One event is far from a full batch of 100, so only the loop's timed flush can send it.
  Fixture f(100, fast_settings(10, 50));
  f.logger->start_background_task();
  f.add("bg");
  ASSERT_TRUE(f.server.wait_for(1, std::chrono::seconds(5)));
  EXPECT_EQ(event_names(f.server.requests()[0].body), std::vector<std::string>{"bg"});
}

}  // namespace
}  // namespace tavrilo::events
