/*
 * Implements a reader-writer lock and a mutex whose waits end at a deadline, plus the free
 * functions that wrap a successful acquisition in a guard. TimedRwLock keeps its reader count and
 * both writer flags in one atomic word, so an uncontended acquisition skips the mutex; waiters
 * sleep on the condition variable and test the word again after every wake-up. TimedMutex keeps a
 * plain flag under its own mutex instead.
 */
#include "base/timed_lock.h"

namespace tavrilo {

LockClock::time_point lock_deadline() { return LockClock::now() + kLockTimeout; }

// state_ holds the reader count plus two flags. Fast paths are single atomic steps; the slow
// paths wait on cv_. Whoever makes progress possible for a waiter takes mu_ before notifying,
// so a waiter that checked state_ under mu_ cannot miss the wake-up.

bool TimedRwLock::try_lock_shared_fast() {
  uint32_t s = state_.load(std::memory_order_relaxed);
  // A failed exchange loads the current word into s, so the flags are tested afresh each round. A
  // waiting writer alone is enough to stop new readers; otherwise overlapping readers could keep
  // the count above zero forever.
  while ((s & (kWriterHeld | kWriterWaiting)) == 0) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool TimedRwLock::try_lock_shared_until(LockClock::time_point deadline) {
  return try_lock_shared_fast() || lock_shared_slow(deadline);
}

bool TimedRwLock::lock_shared_slow(LockClock::time_point deadline) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (try_lock_shared_fast()) return true;
    // One last attempt follows the deadline, so a lock freed at that moment is still taken.
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout) {
      return try_lock_shared_fast();
    }
  }
}

void TimedRwLock::unlock_shared() {
  uint32_t prev = state_.fetch_sub(1, std::memory_order_release);
  // prev is the word before the decrement, so a count of 1 means the last reader has left. Readers
  // wait only for writers, so without a waiting writer there is nobody to wake.
  if ((prev & kReaderMask) == 1 && (prev & kWriterWaiting)) wake_all();
}

bool TimedRwLock::try_lock() {
  // Succeeds only from an all-zero word, so it also fails while another writer waits, even if
  // nobody holds the lock.
  uint32_t expected = 0;
  return state_.compare_exchange_strong(expected, kWriterHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

bool TimedRwLock::try_lock_until(LockClock::time_point deadline) {
  return try_lock() || lock_slow(deadline);
}

bool TimedRwLock::lock_slow(LockClock::time_point deadline) {
  std::unique_lock lk(mu_);
  ++waiting_writers_;
  state_.fetch_or(kWriterWaiting, std::memory_order_relaxed);
  bool timed_out = false;
  for (;;) {
    uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & (kReaderMask | kWriterHeld)) == 0) {
      // Keep the waiting flag while other writers still wait.
      uint32_t next = kWriterHeld | (waiting_writers_ > 1 ? kWriterWaiting : 0);
      // With two waiting writers the winner stores both flags and leaves waiting_writers_ at 1, so
      // new readers stay out until the second has had its turn or given up.
      if (state_.compare_exchange_weak(s, next, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        --waiting_writers_;
        return true;
      }
      continue;
    }
    if (timed_out) break;
    timed_out = cv_.wait_until(lk, deadline) == std::cv_status::timeout;
  }
  // All waiting writers share one flag, so only the last to give up may clear it.
  if (--waiting_writers_ == 0) state_.fetch_and(~kWriterWaiting, std::memory_order_relaxed);
  lk.unlock();
  // Readers held back by this writer may go on now.
  cv_.notify_all();
  return false;
}

void TimedRwLock::unlock() {
  state_.fetch_and(~kWriterHeld, std::memory_order_release);
  wake_all();
}

void TimedRwLock::wake_all() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

bool TimedMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

bool TimedMutex::try_lock_until(LockClock::time_point deadline) {
  std::unique_lock lk(mu_);
  ++waiters_;
  // The predicate is tested before the first wait and again at the deadline, so a deadline already
  // past still gets a free mutex.
  const bool got = cv_.wait_until(lk, deadline, [this] { return !held_; });
  --waiters_;
  if (got) held_ = true;
  return got;
}

void TimedMutex::unlock() {
  bool wake;
  {
    std::lock_guard lk(mu_);
    held_ = false;
    wake = waiters_ > 0;
  }
  // One wake-up is enough, since only one waiter can take the mutex.
  if (wake) cv_.notify_one();
}

std::optional<ReadGuard> read_lock_until(TimedRwLock& lock, LockClock::time_point deadline) {
  if (!lock.try_lock_shared_until(deadline)) return std::nullopt;
  return std::optional<ReadGuard>(std::in_place, &lock);
}

std::optional<WriteGuard> write_lock_until(TimedRwLock& lock, LockClock::time_point deadline) {
  if (!lock.try_lock_until(deadline)) return std::nullopt;
  return std::optional<WriteGuard>(std::in_place, &lock);
}

std::optional<MutexGuard> lock_until(TimedMutex& mu, LockClock::time_point deadline) {
  if (!mu.try_lock_until(deadline)) return std::nullopt;
  return std::optional<MutexGuard>(std::in_place, &mu);
}

// The deadline is only read from the clock when the fast path fails.
std::optional<ReadGuard> read_lock_with_timeout(TimedRwLock& lock) {
  if (lock.try_lock_shared()) return std::optional<ReadGuard>(std::in_place, &lock);
  return read_lock_until(lock, lock.deadline());
}
std::optional<WriteGuard> write_lock_with_timeout(TimedRwLock& lock) {
  if (lock.try_lock()) return std::optional<WriteGuard>(std::in_place, &lock);
  return write_lock_until(lock, lock.deadline());
}
std::optional<MutexGuard> lock_with_timeout(TimedMutex& mu) {
  if (mu.try_lock()) return std::optional<MutexGuard>(std::in_place, &mu);
  return lock_until(mu, mu.deadline());
}

}  // namespace tavrilo
