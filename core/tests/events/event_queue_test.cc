/*
 * Checks how the event queue admits, orders and gives back events, on one thread and under
 * contention. An add is refused when either the number of pending events or their total bytes
 * would pass a limit; a drain hands out the events with tickets, and the room they took is
 * returned when the tickets are destroyed. Several tests number their events, so that a loss, a
 * duplicate or a change of order shows up in the names. Exposures take a second path, in which a
 * callback builds them only after the queue has found room.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "events/event_queue.h"

namespace tavrilo::events {
namespace {

// A gate exposure named `name` with `secondary` distinct secondary exposures
// (lists of up to two are held inline, longer ones on the heap).
QueuedExposure gate_exposure(const std::string& name, size_t secondary) {
  QueuedExposure q;
  q.kind = ExposureKind::Gate;
  q.spec_name = InternedString::from_str(name);
  q.rule_id = InternedString::from_str("rule");
  q.gate_value = true;
  SecondaryExposures list;
  for (size_t i = 0; i < secondary; ++i) {
    // The index in the name keeps the entries distinct, so none can be dropped as a repeat.
    list.push_back({InternedString::from_str(name + "/" + std::to_string(i)), InternedString::from_str("true"),
                    InternedString::from_str("r")});
  }
  q.secondary_exposures = std::move(list);
  return q;
}

// The gate's name and its secondary exposures' gates, as the event has them.
std::string gate_and_secondaries(TavriloEventInternal ev) {
  // A question mark stands in when the event has no gate in its metadata, so the comparison fails
  // readably.
  std::string s = ev.metadata && ev.metadata->find_text("gate") ? *ev.metadata->find_text("gate") : "?";
  if (ev.secondary_exposures) {
    for (const auto& se : *ev.secondary_exposures) s += " " + std::string(se.gate.as_str());
  }
  return s;
}

QueuedEvent small_event() {
  TavriloEventInternal e;
  e.event_name = "e";
  return QueuedEvent(std::move(e));
}

TEST(EventQueue, AdmitsUpToMaxPendingThenDropsUntilDrained) {
  // 2000 events per batch times 100 batches gives room for exactly 200000 events.
  EventQueue q(2000, 100);
  size_t full = 0;
  for (size_t i = 1; i <= 200000; ++i) {
    QueueAddResult r = q.add(small_event(), EventClass::Standard);
    ASSERT_NE(r, QueueAddResult::Dropped) << i;
    if (r == QueueAddResult::BatchFull) {
      // The add that completes a batch reports it: numbers 2000, 4000 and so on up to 200000, 100
      // times in all.
      ASSERT_EQ(i % 2000, 0u);
      ++full;
    }
  }
  EXPECT_EQ(full, 100u);
  EXPECT_EQ(q.add(small_event(), EventClass::Standard), QueueAddResult::Dropped);
  EXPECT_EQ(q.stats().standard.overflow_drops, 1u);
  auto drained = q.drain_pending_shards();
  EXPECT_EQ(drained.size(), 200000u);
  // Draining alone does not free the room. The tickets in the vector still count as retained until
  // they are destroyed here.
  drained.clear();  // tickets released
  EXPECT_EQ(q.stats().retained_count, 0u);
  EXPECT_NE(q.add(small_event(), EventClass::Standard), QueueAddResult::Dropped);
}

TEST(EventQueue, ZeroSizesAreReplacedByDefaults) {
  // Zero would leave no room for any event, so it selects the defaults instead.
  EventQueue q(0, 0);
  EXPECT_EQ(q.batch_size(), 2000u);
  EXPECT_EQ(q.max_pending_batches(), 100u);
  EXPECT_EQ(q.add(small_event(), EventClass::Standard), QueueAddResult::Accepted);
}

TEST(EventQueue, DrainKeepsAdmissionOrderAcrossShardsAndClasses) {
  // Room for 100 events, so the 40 below are all admitted.
  EventQueue q(10, 10);
  for (int i = 0; i < 40; ++i) {
    TavriloEventInternal e;
    e.event_name = std::to_string(i);
    (void)q.add(QueuedEvent(std::move(e)), i % 3 ? EventClass::Standard : EventClass::Diagnostics);
  }
  auto drained = q.drain_pending_shards();
  ASSERT_EQ(drained.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // Events 0, 3, 6 and so on are diagnostics. Both classes must come out in one common order,
    // each ticket still knowing its class.
    auto ev = std::move(drained[i].event).into_event();
    EXPECT_EQ(ev.event_name, std::to_string(i));
    EXPECT_EQ(drained[i].ticket.event_class(), i % 3 ? EventClass::Standard : EventClass::Diagnostics);
  }
  EXPECT_EQ(q.pending_count(), 0u);
}

// Threads adding at once land on several shards and meet drains: every
// event comes out once, each thread's in the order it added them.
TEST(EventQueue, ThreadsAddingWhileDrainedLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 8, kEach = 5000;
  // Room for 200000 events against 40000 added, so a drop would be an error even if the drains
  // fell behind.
  EventQueue q(2000, 100);
  std::atomic<int> adding{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        TavriloEventInternal e;
        e.event_name = std::to_string(t) + ":" + std::to_string(i);
        EXPECT_NE(q.add(QueuedEvent(std::move(e)), EventClass::Standard), QueueAddResult::Dropped);
      }
      // Counted down after the thread's last add, so the loop below keeps draining while a thread
      // may still add.
      --adding;
    });
  }
  // The number expected next from each thread. Threads may interleave freely, but within one
  // thread a gap, a repeat or a swap breaks the match.
  std::vector<int> next(kThreads, 0);
  auto take = [&] {
    for (auto& d : q.drain_pending_shards()) {
      const std::string name = std::move(d.event).into_event().event_name;
      const size_t colon = name.find(':');
      const int t = std::stoi(name.substr(0, colon));
      ASSERT_EQ(std::stoi(name.substr(colon + 1)), next[t]) << name;
      ++next[t];
    }
  };
  while (adding.load() > 0) take();
  for (auto& th : threads) th.join();
  // Picks up what was added between the last drain in the loop and the end of the threads.
  take();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << t;
  EXPECT_EQ(q.pending_count(), 0u);
}

TEST(EventQueue, ByteBudgetRejectsOversizedEvents) {
  EventQueue q(10, 10);
  TavriloEventInternal e;
  // The name alone is as large as the whole budget, so the event with its other parts goes over it
  // although the count limit is far away.
  e.event_name = std::string(kMaxRetainedBytes, 'x');
  EXPECT_EQ(q.add(QueuedEvent(std::move(e)), EventClass::Standard), QueueAddResult::Dropped);
  EXPECT_EQ(q.stats().standard.overflow_drops, 1u);
  EXPECT_EQ(q.pending_count(), 0u);
}

// Threads racing past the byte budget: exactly as many events as fit are
// admitted, and releasing them gives every byte back.
TEST(EventQueue, RacingAddsFillTheByteBudgetExactlyAndReleasesEmptyIt) {
  constexpr int kThreads = 8, kEach = 20;
  auto big = [] {
    TavriloEventInternal e;
    e.event_name = std::string(1000000, 'x');
    return QueuedEvent(std::move(e));
  };
  const uint64_t size = big().estimate_size();
  // Integer division gives the number of whole events that fit. The check below makes sure the 160
  // attempts go past it; the count limit of 10000 stays out of play.
  const uint64_t fit = kMaxRetainedBytes / size;
  ASSERT_LT(fit, uint64_t{kThreads * kEach});
  EventQueue q(1000, 10);
  std::vector<std::thread> threads;
  std::atomic<uint64_t> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The comparison adds 1 for an admitted event and 0 for a refused one.
      for (int i = 0; i < kEach; ++i) accepted += q.add(big(), EventClass::Standard) != QueueAddResult::Dropped;
    });
  }
  for (auto& th : threads) th.join();
  EventQueueStats s = q.stats();
  EXPECT_EQ(accepted.load(), fit);
  EXPECT_EQ(s.retained_count, fit);
  EXPECT_EQ(s.retained_bytes, fit * size);
  EXPECT_EQ(s.standard.retained_bytes, fit * size);
  EXPECT_EQ(s.standard.overflow_drops, kThreads * kEach - fit);
  // At least, not exactly: a drain may also catch some of the small events added meanwhile. The
  // drained vector is a temporary, so its tickets are released within this statement, on this
  // thread.
  std::thread releasing([&] { EXPECT_GE(q.drain_pending_shards().size(), fit); });
  for (int i = 0; i < 10; ++i) (void)q.add(small_event(), EventClass::Standard);  // racing the releases
  releasing.join();
  (void)q.drain_pending_shards();
  s = q.stats();
  // Totals and per-class counters must both return to zero; a lost update in the race would leave
  // a remainder or wrap around.
  EXPECT_EQ(s.retained_count, 0u);
  EXPECT_EQ(s.retained_bytes, 0u);
  EXPECT_EQ(s.standard.retained_count, 0u);
  EXPECT_EQ(s.standard.retained_bytes, 0u);
}

TEST(EventQueue, ResetAfterForkDiscardsEverything) {
  EventQueue q(10, 10);
  for (int i = 0; i < 5; ++i) (void)q.add(small_event(), EventClass::Standard);
  q.reset_after_fork();
  EXPECT_EQ(q.pending_count(), 0u);
  EXPECT_EQ(q.stats().retained_count, 0u);
  (void)q.add(small_event(), EventClass::Standard);
  // The queue stays usable after the reset, and only the new event comes out.
  EXPECT_EQ(q.drain_pending_shards().size(), 1u);
}

TEST(EventQueue, ExposuresAreBuiltInTheirSlotOnlyOnceTheQueueTakesThem) {
  EventQueue q(1, 1);  // room for one pending event
  int built = 0;
  // The counter shows whether the queue ran the callback, and its value names the exposure.
  auto build = [&] {
    ++built;
    return gate_exposure("g" + std::to_string(built), 3);
  };
  // With a batch size of 1, the first event already completes a batch.
  EXPECT_EQ(q.add_built(ExposureBuilderRef(build), SamplingVerdict{}, EventClass::Standard), QueueAddResult::BatchFull);
  EXPECT_EQ(q.add_built(ExposureBuilderRef(build), SamplingVerdict{}, EventClass::Standard), QueueAddResult::Dropped);
  EXPECT_EQ(built, 1);  // refused for the count before it was built
  auto drained = q.drain_pending_shards();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(gate_and_secondaries(std::move(drained[0].event).into_event()), "g1 g1/0 g1/1 g1/2");

  // Refused for its bytes once built: nothing of it stays.
  auto oversized = [] {
    QueuedExposure e = gate_exposure("big", 0);
    e.parameter_name = std::string(kMaxRetainedBytes, 'x');
    return e;
  };
  EXPECT_EQ(q.add_built(ExposureBuilderRef(oversized), SamplingVerdict{}, EventClass::Standard),
            QueueAddResult::Dropped);
  EXPECT_EQ(q.pending_count(), 0u);
  // One drop for the count and one for the bytes.
  EXPECT_EQ(q.stats().standard.overflow_drops, 2u);
  EXPECT_TRUE(q.drain_pending_shards().empty());
}

// Exposures built in place on several threads, into slots that drains hand
// back, come out once each, in each thread's order, with their secondary
// exposures whole, inline or not.
TEST(EventQueue, ExposuresBuiltOnManyThreadsIntoReusedSlotsComeOutWhole) {
  constexpr int kThreads = 4, kEach = 3000;
  // Room for 64000 events against 12000 added, so none may be dropped; the small batch size
  // crosses many batch boundaries.
  EventQueue q(64, 1000);
  std::atomic<int> adding{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Lists of 0 to 3 entries alternate, so a reused slot meets both inline and heap storage.
        auto build = [&] { return gate_exposure(std::to_string(t) + ":" + std::to_string(i), i % 4); };
        EXPECT_NE(q.add_built(ExposureBuilderRef(build), SamplingVerdict{}, EventClass::Standard),
                  QueueAddResult::Dropped);
      }
      --adding;
    });
  }
  std::vector<int> next(kThreads, 0);
  auto take = [&] {
    for (auto& d : q.drain_pending_shards()) {
      const std::string got = gate_and_secondaries(std::move(d.event).into_event());
      const size_t colon = got.find(':');
      // stoi stops at the colon, so only the thread number is read.
      const int t = std::stoi(got.substr(0, colon));
      const std::string name = std::to_string(t) + ":" + std::to_string(next[t]);
      std::string want = name;
      // Rebuilds the text from the expected number. For thread 2 and number 7, 7 % 4 = 3 entries
      // give "2:7 2:7/0 2:7/1 2:7/2"; entries left over from a slot's earlier use would show up
      // here.
      for (int k = 0; k < next[t] % 4; ++k) want += " " + name + "/" + std::to_string(k);
      ASSERT_EQ(got, want);
      ++next[t];
    }
  };
  while (adding.load() > 0) take();
  for (auto& th : threads) th.join();
  take();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << t;
}

}  // namespace
}  // namespace tavrilo::events
