/*
 * Runs an ExposureDelivery against an adapter that lives in the test and answers from a script,
 * late, or not until a gate opens, then checks flush results and counters. The usual pattern is to
 * offer one record, wait until the adapter has been called, offer more while that first send is
 * held, and then open the gate. Holding the first send makes batch sizes, drops and timeouts
 * predictable. The adapter's plain fields are set before the first enqueue, because sends run
 * elsewhere from then on, and are read back after a flush has returned.
 */
#include <gtest/gtest.h>

#include <simdjson.h>

#include "events/event_test_util.h"
#include "events/exposure_delivery.h"
#include "runtime/runtime.h"

namespace tavrilo::events {
namespace {

using namespace std::chrono_literals;

// Answers every batch from a script (true when the script runs out).
struct ScriptedAdapter : ExposureAdapter {
  std::mutex mu;
  std::vector<size_t> batch_sizes;
  // Taken from the front, one per send, so {false, false, false} refuses three sends and a fourth
  // would be accepted.
  std::vector<bool> answers;
  std::chrono::milliseconds delay{0};
  // When gated, the first send waits until release() so offers pile up.
  bool gated = false;
  std::atomic<bool> released{false};
  std::shared_ptr<Notify> gate = std::make_shared<Notify>();
  std::atomic<int> calls{0};
  void release() {
    // The flag goes up before the wake-up, so a send resumed by it, or one arriving later, finds
    // the gate open.
    released = true;
    gate->notify_waiters();
  }
  void wait_for_calls(int n) {
    // Gives up after 10000 sleeps of 1 ms without reporting anything; a call that never came shows
    // up in the expectations that follow.
    for (int i = 0; i < 10000 && calls.load() < n; ++i) std::this_thread::sleep_for(1ms);
  }
  asio::awaitable<bool> send(std::vector<std::string> batch) override {
    bool answer = true;
    {
      std::lock_guard lk(mu);
      batch_sizes.push_back(batch.size());
      if (!answers.empty()) {
        answer = answers.front();
        answers.erase(answers.begin());
      }
    }
    // fetch_add returns the old count, so the gate can hold just the first send of an adapter's
    // life. The count rises before the wait, which lets wait_for_calls(1) return while that send
    // is still held.
    const bool first = calls.fetch_add(1) == 0;
    if (gated && first) {
      // The epoch is read before the flag is tested, so a release() that falls between the test
      // and the wait can be told apart from one still to come.
      const uint64_t seen = gate->epoch();
      if (!released) co_await gate->wait(seen);
    }
    if (delay.count() > 0) co_await async_sleep(delay);
    co_return answer;
  }
};

// A pad of n adds a text value of n characters, making the record's body larger than n bytes; 0
// leaves the value out.
SampledExposure custom_event(const std::string& name, size_t pad = 0) {
  TavriloEventInternal e = TavriloEventInternal::new_custom(TavriloUserLoggable::empty(), name,
                                                            pad ? std::optional(EventValue::text(std::string(pad, 'x')))
                                                                : std::nullopt,
                                                            std::nullopt);
  return SampledExposure{QueuedExposure::from_event(std::move(e))};
}

ExposureDeliveryTimings fast() {
  ExposureDeliveryTimings t;
  t.callback_limit = 50ms;
  t.tick = 10ms;
  t.retry_step = 10ms;
  return t;
}

TEST(ExposureDelivery, BatchesByCountAndBytes) {
  for (bool by_bytes : {false, true}) {
    auto adapter = std::make_shared<ScriptedAdapter>();
    // While the primer is held as a batch of its own, the later offers pile up and are cut into
    // batches by size alone, not by how fast the test enqueues.
    adapter->gated = true;
    auto d = std::make_shared<ExposureDelivery>(adapter, fast());
    d->enqueue(custom_event("primer"), {});
    adapter->wait_for_calls(1);
    if (by_bytes) {
      // The padding alone comes to 110000 bytes for "big" with "a" and 70000 for "a" with "b"; the
      // sizes expected below say that neither pair shares a batch.
      d->enqueue(custom_event("big", 70000), {});
      d->enqueue(custom_event("a", 40000), {});
      d->enqueue(custom_event("b", 30000), {});
    } else {
      for (int i = 0; i < 250; ++i) d->enqueue(custom_event("e"), {});
    }
    adapter->release();
    auto r = d->flush(5s);
    EXPECT_FALSE(r.deadline_expired);
    EXPECT_EQ(d->get_stats().accepted, by_bytes ? 4u : 251u);
    EXPECT_EQ(adapter->batch_sizes, by_bytes ? (std::vector<size_t>{1, 1, 1, 1}) : (std::vector<size_t>{1, 100, 100, 50}));
  }
}

TEST(ExposureDelivery, RetriesThenGivesUp) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  // One first attempt and two retries use up the script. If the delivery tried a fourth time, the
  // adapter would answer true and the record would count as accepted.
  adapter->answers = {false, false, false};
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  auto r = d->flush(5s);
  EXPECT_EQ(r.terminal_unaccepted, 1u);
  auto s = d->get_stats();
  EXPECT_EQ(s.attempts, 3u);
  EXPECT_EQ(s.retry_attempts, 2u);
  EXPECT_EQ(s.terminal_unaccepted, 1u);
  EXPECT_EQ(s.pending_count, 0u);
}

TEST(ExposureDelivery, SlowAdapterCountsTimeoutAndLateCompletion) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  // 200 ms is well past the 50 ms callback limit, so a timeout is counted, yet the answer that
  // comes later still settles the record as accepted.
  adapter->delay = 200ms;
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  auto r = d->flush(5s);
  EXPECT_EQ(r.accepted, 1u);
  auto s = d->get_stats();
  EXPECT_EQ(s.timeouts, 1u);
  EXPECT_EQ(s.late_completions, 1u);
  EXPECT_EQ(s.accepted, 1u);
}

// A flush covers the records held when it is called, even when they settle before it first runs
// (an adapter answering on the caller's own thread right after the call does just that).
TEST(ExposureDelivery, FlushAwaitsTheRecordsHeldAtTheCall) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->gated = true;
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  adapter->wait_for_calls(1);
  // The flush is created while the record is in flight but first runs in block_on, after the
  // record has settled. The accepted count of 1 must therefore come from what was noted at the
  // call.
  auto flush = d->flush_async(5s);
  adapter->release();
  for (int i = 0; i < 10000 && d->get_stats().accepted < 1; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(d->get_stats().accepted, 1u);
  const ExposureFlushResult r = block_on(std::move(flush));
  EXPECT_EQ(r.watermark, 1u);
  EXPECT_EQ(r.accepted, 1u);
  EXPECT_EQ(r.pending, 0u);
  EXPECT_FALSE(r.deadline_expired);
}

TEST(ExposureDelivery, CapacityAndShutdown) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->gated = true;
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("primer"), {});
  adapter->wait_for_calls(1);
  // The held primer keeps its place, so these 1000 offers make 1001 records for 1000 places.
  for (int i = 0; i < 1000; ++i) d->enqueue(custom_event("e"), {});
  auto s = d->get_stats();
  EXPECT_EQ(s.admitted, 1000u);  // the primer in flight plus 999
  EXPECT_EQ(s.overflow_drops, 1u);
  // The gate is still closed, so no answer can arrive during this call. The primer and the 999
  // waiting records all end up as terminal_unaccepted, and offers made afterwards are counted as
  // sealed drops.
  d->shutdown_drain();
  adapter->release();
  d->enqueue(custom_event("late"), {});
  d->shutdown_drain();  // second drain does nothing
  s = d->get_stats();
  EXPECT_EQ(s.sealed_drops, 1u);
  EXPECT_EQ(s.terminal_unaccepted, 1000u);
  EXPECT_EQ(s.pending_count, 0u);
  EXPECT_EQ(s.in_flight_count, 0u);
}

TEST(ExposureDelivery, NeverAnsweringAdapterHasItsBatchDetachedAndLaterRecordsGo) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->gated = true;  // the first batch gets no answer
  ExposureDeliveryTimings t = fast();
  // Past this age the delivery stops waiting for the answer: the record is settled as unaccepted
  // and its batch is left running on its own.
  t.max_age = 200ms;
  auto d = std::make_shared<ExposureDelivery>(adapter, t);
  d->enqueue(custom_event("lost"), {});
  auto r = d->flush(5s);
  EXPECT_EQ(r.terminal_unaccepted, 1u);
  auto s = d->get_stats();
  EXPECT_EQ(s.timeouts, 1u);
  EXPECT_EQ(s.in_flight_count, 1u);  // the detached batch
  EXPECT_EQ(s.pending_count, 0u);

  // The gate holds the first call alone, so this send completes while the detached one is still
  // suspended.
  d->enqueue(custom_event("next"), {});
  EXPECT_FALSE(d->flush(5s).deadline_expired);
  EXPECT_EQ(d->get_stats().accepted, 1u);
  EXPECT_EQ(adapter->calls.load(), 2);

  adapter->release();  // the late answer is still counted
  // The detached batch belongs to no flush any more, so its task is awaited by tag before the late
  // counters are read.
  d->runtime()->await_tasks_with_tag_blocking(kExposureAckTag);
  s = d->get_stats();
  EXPECT_EQ(s.late_completions, 1u);
  EXPECT_EQ(s.late_accepted, 1u);
  EXPECT_EQ(s.in_flight_count, 0u);
}

TEST(ExposureDelivery, WorkerIsATaggedTaskThatEndsOnceNothingIsHeld) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->gated = true;
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  adapter->wait_for_calls(1);
  EXPECT_TRUE(d->runtime()->has_running_task(kExposureWorkerTag).value());
  adapter->release();
  EXPECT_FALSE(d->flush(5s).deadline_expired);
  // A flush ends when its records settle, which may be before the worker task itself has finished;
  // without this wait the task count could still be 1.
  d->runtime()->await_tasks_with_tag_blocking(kExposureWorkerTag);
  EXPECT_EQ(d->runtime()->tracked_task_count(), 0u);
  d->enqueue(custom_event("again"), {});  // a new worker starts
  EXPECT_FALSE(d->flush(5s).deadline_expired);
  EXPECT_EQ(d->get_stats().accepted, 2u);
}

TEST(ExposureDelivery, WorkerCancelledByTheRuntimeGivesItsBatchBack) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  adapter->gated = true;
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  adapter->wait_for_calls(1);
  // Cancels the worker while its send is suspended at the gate, so the record has been handed to
  // the adapter but never answered.
  d->runtime()->shutdown();
  adapter->release();
  // The record is pending again and the next offer starts a fresh worker that sends both.
  d->enqueue(custom_event("f"), {});
  EXPECT_FALSE(d->flush(5s).deadline_expired);
  EXPECT_EQ(d->get_stats().accepted, 2u);
}

TEST(ExposureDelivery, FlushWithNothingHeldReturnsAtOnce) {
  auto d = std::make_shared<ExposureDelivery>(std::make_shared<ScriptedAdapter>(), fast());
  // The longest timeout there is. With nothing held the call must not wait for it, nor report the
  // deadline as passed, as a sum of now and timeout that overflowed into the past would.
  auto r = d->flush(std::chrono::nanoseconds::max());
  EXPECT_EQ(r.pending, 0u);
  EXPECT_FALSE(r.deadline_expired);
  EXPECT_EQ(r.watermark, d->get_stats().admitted);
  EXPECT_EQ(ExposureDelivery::empty_flush_result().to_json(),
            R"({"watermark":0,"accepted":0,"pending":0,"terminalUnaccepted":0,"deadlineExpired":false})");
}

TEST(ExposureDelivery, RecordBodies) {
  EventMap meta{{"m", EventValue::raw("1")}};
  auto ev = TavriloEventInternal::new_custom(testing::loggable("u"), "buy", EventValue::raw("3"), meta);
  // A fixed time makes the whole body predictable. The body is compared as text, so the order of
  // its keys is checked too; deliveryId stays empty because the record never went through enqueue.
  ev.time = 9;
  EXPECT_EQ(ExposureDelivery::build_record_body(SampledExposure{QueuedExposure::from_event(ev)}, {}),
            R"({"version":1,"deliveryId":"","time":9,"kind":"event","name":"buy","identity":{"userID":"u"},)"
            R"("secondaryExposures":[],"eventName":"buy","value":3,"metadata":{"m":1}})");

  QueuedExposure q;
  q.kind = ExposureKind::Experiment;
  q.event_name = kConfigExposureName;
  // For an experiment the body's name is the spec name, not the event name, and the rule ID is
  // written again as groupID. The group name and ID type come from the context.
  q.spec_name = InternedString::from_str("exp");
  q.rule_id = InternedString::from_str("rule");
  q.details.reason = "Network";
  q.time = 4;
  ExposureDeliveryContext ctx{"Control", "userID", true};
  EXPECT_EQ(ExposureDelivery::build_record_body(SampledExposure{std::move(q)}, ctx),
            R"({"version":1,"deliveryId":"","time":4,"kind":"experiment","name":"exp","identity":{},)"
            R"("secondaryExposures":[],"ruleID":"rule","groupID":"rule","groupName":"Control","idType":"userID"})");
}

TEST(ExposureDelivery, DeliveryIdsAreFreshUuids) {
  struct Capture : ExposureAdapter {
    std::vector<std::string> bodies;
    asio::awaitable<bool> send(std::vector<std::string> batch) override {
      for (auto& b : batch) bodies.push_back(b);
      co_return true;
    }
  };
  auto adapter = std::make_shared<Capture>();
  auto d = std::make_shared<ExposureDelivery>(adapter, fast());
  d->enqueue(custom_event("e"), {});
  d->enqueue(custom_event("e"), {});
  (void)d->flush(5s);
  ASSERT_EQ(adapter->bodies.size(), 2u);
  simdjson::dom::parser p;
  // Copied into a string at once, because the parser reuses its buffers and the next parse would
  // invalidate the view.
  std::string a(p.parse(adapter->bodies[0])["deliveryId"].get_string().value());
  std::string b(p.parse(adapter->bodies[1])["deliveryId"].get_string().value());
  EXPECT_EQ(a.size(), 36u);
  // In the 36-character form of a UUID, index 14 follows 8 digits, a dash, 4 digits and a dash,
  // and holds the version digit.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, b);
  EXPECT_EQ(adapter->bodies[0].find(R"({"version":1,"deliveryId":")"), 0u);
}

}  // namespace
}  // namespace tavrilo::events
