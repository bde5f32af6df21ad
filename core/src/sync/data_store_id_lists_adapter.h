// ID lists shared through the application's data store: a process whose
// store holds a complete snapshot starts from it; otherwise it downloads the
// lists over HTTP and, when the store accepts snapshot writes, publishes
// them there for the others.
//
//   auto a = std::make_shared<TavriloDataStoreIdListsAdapter>(sdk_key, &options, store);
//   co_await a->start(runtime, listener);          // snapshot, else HTTP
//   co_await a->schedule_background_sync(runtime);  // one task per lifecycle generation
//   co_await a->shutdown(timeout);                  // waits until the task has let go
//
// Every step remembers the lifecycle generation it began in and publishes
// nothing (ShutdownFailure) once the lifecycle was stopped or moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "observability/ops_stats.h"
#include "sync/data_store.h"
#include "sync/data_store_lifecycle.h"
#include "sync/http_id_lists_adapter.h"
#include "sync/id_lists_adapter.h"

namespace tavrilo::sync {

// The HTTP error alone when it is a ShutdownFailure; else one DataStoreFailure
// "DataStore ID-list {phase} failed: {first}; HTTP fallback failed: {http}".
[[nodiscard]] TavriloErr combine_fallback_errors(std::string_view phase, const TavriloErr& first,
                                                 const TavriloErr& http);

class TavriloDataStoreIdListsAdapter final : public IdListsAdapter,
                                             public std::enable_shared_from_this<TavriloDataStoreIdListsAdapter> {
 public:
  static constexpr std::chrono::milliseconds kDefaultSyncInterval{60000};

  // No I/O. Without a lifecycle the adapter makes its own; `provider` replaces
  // the process-wide HTTP provider of the inner HTTP adapter (tests).
  TavriloDataStoreIdListsAdapter(std::string sdk_key, const TavriloOptions* options,
                                 std::shared_ptr<DataStoreTrait> store,
                                 std::shared_ptr<DataStoreLifecycle> lifecycle = nullptr,
                                 std::optional<std::weak_ptr<net::NetworkProvider>> provider = std::nullopt);

  asio::awaitable<Result<void>> start(std::shared_ptr<TavriloRuntime> runtime,
                                      std::shared_ptr<IdListsUpdateListener> listener) override;
  // Stops the lifecycle and waits until its registrations are released.
  asio::awaitable<Result<void>> shutdown(std::chrono::nanoseconds timeout) override;
  // First cycle after one interval; the second form runs it at once.
  asio::awaitable<Result<void>> schedule_background_sync(std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Result<void>> reschedule_background_sync(std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloDataStoreIdListsAdapter"; }

  // The steps start-up and the cycles are made of. `initial` picks the
  // diagnostics context ("initialize" or "config_sync").
  asio::awaitable<Result<void>> setup_writer(uint64_t generation, bool initial);
  // Falls back to refresh_via_http when the snapshot cannot be read or delivered.
  asio::awaitable<Result<void>> read_snapshot_from_data_store(uint64_t generation, bool initial);
  asio::awaitable<Result<void>> refresh_via_http(uint64_t generation, bool initial);

  [[nodiscard]] TavriloHttpIdListsAdapter& http_adapter() { return *http_; }
  [[nodiscard]] const std::shared_ptr<DataStoreLifecycle>& lifecycle() const { return lifecycle_; }
  [[nodiscard]] std::chrono::milliseconds sync_interval() const { return sync_interval_; }
  [[nodiscard]] bool loaded_from_snapshot() const { return loaded_from_snapshot_.load(std::memory_order_acquire); }
  [[nodiscard]] bool snapshot_writes_supported() const {
    return snapshot_writes_supported_.load(std::memory_order_acquire);
  }

 private:
  struct StoredSnapshot;
  asio::awaitable<Result<StoredSnapshot>> read_stored_snapshot();
  asio::awaitable<Result<void>> startup_steps(std::shared_ptr<IdListsUpdateListener> listener, uint64_t generation,
                                              const PollingGuard* registration);
  asio::awaitable<Result<void>> cycle_refresh(uint64_t generation, const PollingGuard* registration);
  asio::awaitable<Result<void>> spawn(std::shared_ptr<TavriloRuntime> runtime, bool immediate);
  static asio::awaitable<void> background_task(std::weak_ptr<TavriloDataStoreIdListsAdapter> weak,
                                               std::chrono::milliseconds interval,
                                               std::unique_ptr<PollingGuard> registration, bool immediate,
                                               std::shared_ptr<Notify> runtime_notify, uint64_t runtime_seen);
  static asio::awaitable<void> run_cycle(std::weak_ptr<TavriloDataStoreIdListsAdapter> weak);
  std::shared_ptr<IdListsUpdateListener> listener();

  std::string sdk_key_;
  bool cut_key_;
  std::string manifest_key_;
  std::shared_ptr<TavriloHttpIdListsAdapter> http_;  // owned here alone
  std::chrono::milliseconds sync_interval_;
  std::shared_ptr<DataStoreTrait> store_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  std::shared_mutex listener_mu_;
  std::shared_ptr<IdListsUpdateListener> listener_;  // under listener_mu_
  std::shared_ptr<DataStoreLifecycle> lifecycle_;
  std::atomic<bool> snapshots_supported_{false};
  std::atomic<bool> snapshot_writes_supported_{false};
  std::atomic<bool> loaded_from_snapshot_{false};
};

}  // namespace tavrilo::sync
