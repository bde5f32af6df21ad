#pragma once

// Locks that are never waited on without limit: every acquisition has a deadline, five
// seconds from the call by default. A miss returns an empty optional; the caller logs its own
// "Failed to ..." text and returns LockFailure or a default.
//
//   TimedRwLock lock;
//   if (auto g = read_lock_with_timeout(lock)) { ... } else { log_e(kTag, "Failed to ..."); }
//
// The reader-writer lock prefers writers: once a writer waits, new readers wait too.
//
// Both locks are built from std::mutex, std::condition_variable and atomics only, which
// ThreadSanitizer understands (it does not intercept the timed waits of std::timed_mutex).
// Each lock carries its own timeout for the *_with_timeout helpers; tests shorten it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tavrilo {

using LockClock = std::chrono::steady_clock;
inline constexpr std::chrono::nanoseconds kLockTimeout{5'000'000'000};

// Now plus five seconds.
LockClock::time_point lock_deadline();

// How long a lock's *_with_timeout helpers wait; kLockTimeout unless set otherwise.
class LockTimeout {
 public:
  [[nodiscard]] std::chrono::nanoseconds timeout() const {
    return std::chrono::nanoseconds(ns_.load(std::memory_order_relaxed));
  }
  [[nodiscard]] LockClock::time_point deadline() const { return LockClock::now() + timeout(); }
  void set_timeout(std::chrono::nanoseconds t) { ns_.store(t.count(), std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> ns_{kLockTimeout.count()};
};

class TimedRwLock : public LockTimeout {
 public:
  TimedRwLock() = default;
  TimedRwLock(const TimedRwLock&) = delete;
  TimedRwLock& operator=(const TimedRwLock&) = delete;

  // Single atomic steps that never wait.
  bool try_lock_shared() { return try_lock_shared_fast(); }
  bool try_lock();

  bool try_lock_shared_until(LockClock::time_point deadline);
  void unlock_shared();
  bool try_lock_until(LockClock::time_point deadline);
  void unlock();

 private:
  static constexpr uint32_t kWriterHeld = 1u << 31;
  static constexpr uint32_t kWriterWaiting = 1u << 30;
  static constexpr uint32_t kReaderMask = kWriterWaiting - 1;

  bool try_lock_shared_fast();
  bool lock_shared_slow(LockClock::time_point deadline);
  bool lock_slow(LockClock::time_point deadline);
  void wake_all();

  std::atomic<uint32_t> state_{0};
  std::mutex mu_;  // guards waiting_writers_ and the wait below
  std::condition_variable cv_;
  uint32_t waiting_writers_ = 0;
};

class TimedMutex : public LockTimeout {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  bool try_lock();
  bool try_lock_until(LockClock::time_point deadline);
  void unlock();

 private:
  std::mutex mu_;  // guards held_ and waiters_; held only for a few instructions
  std::condition_variable cv_;
  bool held_ = false;
  uint32_t waiters_ = 0;
};

// Move-only guards that release on destruction.
class ReadGuard {
 public:
  explicit ReadGuard(TimedRwLock* lock) : lock_(lock) {}
  ReadGuard(ReadGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    if (lock_) lock_->unlock_shared();
  }

 private:
  TimedRwLock* lock_;
};

class WriteGuard {
 public:
  explicit WriteGuard(TimedRwLock* lock) : lock_(lock) {}
  WriteGuard(WriteGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (lock_) lock_->unlock();
  }

 private:
  TimedRwLock* lock_;
};

class MutexGuard {
 public:
  explicit MutexGuard(TimedMutex* mu) : mu_(mu) {}
  MutexGuard(MutexGuard&& o) noexcept : mu_(o.mu_) { o.mu_ = nullptr; }
  MutexGuard& operator=(MutexGuard&&) = delete;
  ~MutexGuard() {
    if (mu_) mu_->unlock();
  }

 private:
  TimedMutex* mu_;
};

[[nodiscard]] std::optional<ReadGuard> read_lock_with_timeout(TimedRwLock& lock);
[[nodiscard]] std::optional<WriteGuard> write_lock_with_timeout(TimedRwLock& lock);
[[nodiscard]] std::optional<MutexGuard> lock_with_timeout(TimedMutex& mu);

// Same, with an explicit deadline.
[[nodiscard]] std::optional<ReadGuard> read_lock_until(TimedRwLock& lock,
                                                       LockClock::time_point deadline);
[[nodiscard]] std::optional<WriteGuard> write_lock_until(TimedRwLock& lock,
                                                         LockClock::time_point deadline);
[[nodiscard]] std::optional<MutexGuard> lock_until(TimedMutex& mu, LockClock::time_point deadline);

// Other name of write_lock_with_timeout.
[[nodiscard]] inline std::optional<WriteGuard> lock_write_with_deadline(TimedRwLock& lock) {
  return write_lock_with_timeout(lock);
}

}  // namespace tavrilo
