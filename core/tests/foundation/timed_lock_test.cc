/*
 * Exercises the timed mutex and the reader-writer lock through two kinds of call: one takes an
 * absolute deadline, the other a built-in timeout of about five seconds. Each call returns a guard
 * that may be empty. An empty guard means the wait ran out, and reset() or leaving scope gives the
 * lock back.
 */
#include "base/timed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavrilo {
namespace {

using namespace std::chrono_literals;

TEST(TimedLock, ReadersShareWritersExclude) {
  TimedRwLock lock;
  auto r1 = read_lock_with_timeout(lock);
  auto r2 = read_lock_with_timeout(lock);
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(write_lock_until(lock, LockClock::now() + 20ms));
  r1.reset();
  r2.reset();
  auto w = write_lock_with_timeout(lock);
  ASSERT_TRUE(w);
  EXPECT_FALSE(read_lock_until(lock, LockClock::now() + 20ms));
  EXPECT_FALSE(write_lock_until(lock, LockClock::now() + 20ms));
  w.reset();
  EXPECT_TRUE(read_lock_until(lock, LockClock::now() + 20ms));
}

TEST(TimedLock, WaitingWriterBlocksNewReaders) {
  TimedRwLock lock;
  auto r = read_lock_with_timeout(lock);
  std::atomic<bool> writer_got{false};
  std::thread writer([&] {
    auto w = write_lock_with_timeout(lock);
    writer_got = w.has_value();
  });
  // Wait until the writer is queued, then a new reader must not get in.
  while (true) {
    // `probe` is released at the end of each pass, and `r` keeps the writer out throughout. The
    // loop can therefore only end when the queued writer turns a reader away.
    auto probe = read_lock_until(lock, LockClock::now() + 1ms);
    if (!probe) break;
  }
  EXPECT_FALSE(read_lock_until(lock, LockClock::now() + 50ms));
  r.reset();
  writer.join();
  EXPECT_TRUE(writer_got);
  EXPECT_TRUE(read_lock_until(lock, LockClock::now() + 50ms));
}

TEST(TimedLock, TimedOutWriterLetsReadersBackIn) {
  TimedRwLock lock;
  auto r = read_lock_with_timeout(lock);
  EXPECT_FALSE(write_lock_until(lock, LockClock::now() + 30ms));
  // A writer that gave up must stop counting as waiting, or this reader would be refused although
  // only another reader holds the lock.
  EXPECT_TRUE(read_lock_until(lock, LockClock::now() + 1ms));
}

TEST(TimedLock, MutexDeadline) {
  TimedMutex mu;
  auto g = lock_with_timeout(mu);
  ASSERT_TRUE(g);
  std::thread t([&] { EXPECT_FALSE(lock_until(mu, LockClock::now() + 30ms)); });
  t.join();
  g.reset();
  EXPECT_TRUE(lock_with_timeout(mu));
}

}  // namespace
}  // namespace tavrilo

namespace tavrilo {
namespace {

using namespace std::chrono_literals;

// A reader facing a writer that holds the lock for `hold`; returns whether it got the lock and
// how long it waited.
std::pair<bool, LockClock::duration> read_against_holder(LockClock::duration hold) {
  TimedRwLock lock;
  std::atomic<bool> held{false};
  std::thread writer([&] {
    auto w = write_lock_with_timeout(lock);
    held = true;
    std::this_thread::sleep_for(hold);
  });
  while (!held) std::this_thread::yield();
  // The writer's sleep may begin before this clock does, so a reader can measure slightly less
  // than `hold`. A four-second hold is therefore checked against 3900 ms.
  auto start = LockClock::now();
  bool got = read_lock_with_timeout(lock).has_value();
  auto waited = LockClock::now() - start;
  writer.join();
  return {got, waited};
}

TEST(TimedLockDeadline, HolderOfSixSecondsMakesReaderGiveUpAtFive) {
  auto [got, waited] = read_against_holder(6s);
  EXPECT_FALSE(got);
  EXPECT_GE(waited, 4900ms);
  // Staying below six seconds shows that the reader gave up by itself and did not simply outlast
  // the holder.
  EXPECT_LT(waited, 5900ms);
}

TEST(TimedLockDeadline, HolderOfFourSecondsIsWaitedFor) {
  auto [got, waited] = read_against_holder(4s);
  EXPECT_TRUE(got);
  EXPECT_GE(waited, 3900ms);
}

}  // namespace
}  // namespace tavrilo
