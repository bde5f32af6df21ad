// Keeps the application's data store safe across initialize, shutdown and
// process forks.
//
// ManagedDataStore wraps the application's store: it initializes it once,
// shuts it down once (every caller of shutdown gets the one result), and
// refuses to initialize again after shutdown. Reads and writes pass through.
//
// DataStoreLifecycle registers background pollers in groups, one group per
// runtime generation. A poller holds a PollingGuard for as long as it runs
// and ends when its group's stop flag turns true:
//
//   auto g = lifecycle->begin_exclusive_polling();   // none: a poller already runs
//   if (g.ok() && g.value()) { while (!co_await g.value()->wait_stop_for(interval)) refresh(); }
//
// Shutdown stops every group and waits until their pollers have ended. The
// state is per process: the first use after a fork starts from a fresh one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "runtime/runtime.h"
#include "sync/data_store.h"

namespace tavrilo {

// An asynchronous mutex with one permit; waiters are not ordered.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(std::shared_ptr<AsyncMutex> m) : m_(std::move(m)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    std::shared_ptr<AsyncMutex> m_;
  };
  // Create with std::make_shared.
  static asio::awaitable<Guard> lock(std::shared_ptr<AsyncMutex> m);

 private:
  void unlock();
  std::mutex mu_;
  bool held_ = false;
  std::shared_ptr<Notify> released_ = std::make_shared<Notify>();
};

class ManagedDataStore final : public DataStoreTrait {
 public:
  explicit ManagedDataStore(std::shared_ptr<DataStoreTrait> inner);

  // Once; a failure may be retried. After shutdown: InvalidOperation "DataStore was already shut down".
  asio::awaitable<Result<void>> initialize() override;
  // Before initialize: success without calling the store. Runs the store's shutdown once, on
  // a task of its own, and gives every caller its result.
  asio::awaitable<Result<void>> shutdown() override;
  asio::awaitable<Result<DataStoreResponse>> get(std::string key) override;
  asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t> time) override;
  asio::awaitable<Result<void>> set_bytes(std::string key, std::string bytes, std::optional<uint64_t> time) override;
  asio::awaitable<Result<DataStoreBytesResponse>> get_bytes(std::string key) override;
  asio::awaitable<bool> support_polling_updates_for(RequestPath path) override;
  asio::awaitable<bool> supports_feature(DataStoreKind kind) override;
  asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind kind) override;

  [[nodiscard]] const std::shared_ptr<DataStoreTrait>& inner() const { return inner_; }

 private:
  struct ShutdownChannel;
  enum class State { NotInitialized, Initialized, ShutDown };

  std::shared_ptr<DataStoreTrait> inner_;
  std::shared_ptr<AsyncMutex> mu_ = std::make_shared<AsyncMutex>();
  State state_ = State::NotInitialized;        // under mu_
  std::shared_ptr<ShutdownChannel> shutdown_;  // under mu_, set with ShutDown
};

class DataStoreLifecycle;

// One generation's pollers: a stop flag and the count of pollers still running.
struct PollGroup {
  std::mutex mu;
  bool stop = false;  // under mu
  uint64_t active = 0;  // under mu
  std::shared_ptr<Notify> changed = std::make_shared<Notify>();  // stop or active changed
  std::atomic<bool> claimed{false};
};

class PollingGuard {
 public:
  PollingGuard(std::shared_ptr<PollGroup> group, bool claimed) : group_(std::move(group)), claimed_(claimed) {}
  PollingGuard(const PollingGuard&) = delete;
  PollingGuard& operator=(const PollingGuard&) = delete;
  ~PollingGuard();

  [[nodiscard]] bool claimed() const { return claimed_; }
  [[nodiscard]] bool stopped() const;
  // Waits `d` or until the group is told to stop; true when it was told to stop.
  asio::awaitable<bool> wait_stop_for(std::chrono::steady_clock::duration d);
  // Waits until the group is told to stop.
  asio::awaitable<void> wait_stop();

 private:
  friend class DataStoreLifecycle;
  void set_claimed(bool c) { claimed_ = c; }
  std::shared_ptr<PollGroup> group_;
  bool claimed_;
};

class DataStoreLifecycle : public std::enable_shared_from_this<DataStoreLifecycle> {
 public:
  static std::shared_ptr<DataStoreLifecycle> create();

  // The lifecycle lock (no deadline): held around ID-list refreshes and the client's re-arm.
  asio::awaitable<AsyncMutex::Guard> lock_state();

  // True when stopped or when `generation` is no longer the state's or the runtime's.
  [[nodiscard]] bool is_superseded(uint64_t generation);

  // Registers a poller in the newest group; a higher generation first stops every older
  // group. ShutdownFailure "DataStore polling was shut down" once stopped.
  [[nodiscard]] Result<std::unique_ptr<PollingGuard>> begin_polling(uint64_t generation);
  [[nodiscard]] Result<std::unique_ptr<PollingGuard>> begin_polling_current();
  // As begin_polling_current, claiming the group: none when a poller of the group already runs.
  [[nodiscard]] Result<std::unique_ptr<PollingGuard>> begin_exclusive_polling();

  // Stops every group and waits until none has a running poller.
  asio::awaitable<void> wait_until_shut_down();

  // A shutdown in progress: stops every group at once; initialize refuses to re-arm while
  // any is alive. Releasing it takes the count back.
  class ShutdownMark {
   public:
    explicit ShutdownMark(std::shared_ptr<DataStoreLifecycle> l) : l_(std::move(l)) {}
    ShutdownMark(ShutdownMark&&) noexcept = default;
    ~ShutdownMark();

   private:
    std::shared_ptr<DataStoreLifecycle> l_;
  };
  [[nodiscard]] ShutdownMark begin_shutdown();

  // Makes a stopped lifecycle usable again; ShutdownFailure "DataStore scheduling is still
  // draining" while a shutdown is in progress or pollers are still registered.
  [[nodiscard]] Result<void> rearm();

  [[nodiscard]] bool stopped();
  [[nodiscard]] uint64_t generation();

 private:
  struct ProcessState {
    std::shared_ptr<AsyncMutex> lock = std::make_shared<AsyncMutex>();
    std::mutex mu;
    std::vector<std::shared_ptr<PollGroup>> groups;  // under mu
    uint64_t generation = 0;                         // under mu
    bool stopped = false;                            // under mu
    uint64_t draining = 0;                           // under mu: shutdowns in progress
    pid_t pid = 0;
  };
  DataStoreLifecycle() = default;
  std::shared_ptr<ProcessState> state();
  static std::shared_ptr<ProcessState> fresh_state();
  static void stop_groups(ProcessState& s);

  std::atomic<std::shared_ptr<ProcessState>> state_;
};

}  // namespace tavrilo
