// Reads the specs from the application's data store instead of the network,
// delivers them to the spec store, and can poll the store for newer ones
// (written there by another process that downloads them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/timed_lock.h"
#include "observability/ops_stats.h"
#include "sync/data_store_lifecycle.h"
#include "sync/specs_adapter.h"

namespace tavrilo::sync {

class TavriloDataStoreSpecsAdapter final : public SpecsAdapter,
                                           public std::enable_shared_from_this<TavriloDataStoreSpecsAdapter> {
 public:
  static constexpr std::chrono::milliseconds kDefaultSyncInterval{10000};
  static constexpr std::chrono::milliseconds kDefaultStartTimeout{3000};

  // `specs_key` is the specs key of the data store (its "plain_text" form). Without a
  // lifecycle the adapter makes its own. The first read is bounded by `start_timeout`.
  TavriloDataStoreSpecsAdapter(std::string sdk_key, const std::string& specs_key,
                               std::shared_ptr<DataStoreTrait> data_store, std::optional<uint64_t> sync_interval_ms,
                               std::shared_ptr<DataStoreLifecycle> lifecycle = nullptr,
                               std::chrono::milliseconds start_timeout = kDefaultStartTimeout);

  void initialize(std::shared_ptr<SpecsUpdateListener> listener) override;
  // Initializes the store, then reads the specs once; ok once they reached the listener.
  asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime> runtime) override;
  // Stops the poller and waits until it has ended.
  asio::awaitable<Status> shutdown(std::chrono::nanoseconds timeout) override;
  // SpecsAdapterSkipPoll when the store does not want to be polled; one poller at a time.
  asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                   std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> reschedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                     std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloDataStoreSpecAdapter"; }

  // One read of the store and delivery to the listener.
  asio::awaitable<Status> refresh(ContextType ctx);

  [[nodiscard]] const std::string& plain_text_key() const { return key_text_; }
  [[nodiscard]] const std::string& bytes_key() const { return key_bytes_; }
  [[nodiscard]] std::chrono::milliseconds sync_interval() const { return sync_interval_; }

 private:
  asio::awaitable<Status> start_polling(std::shared_ptr<TavriloRuntime> runtime, bool reschedule);
  static asio::awaitable<void> poll_loop(std::weak_ptr<TavriloDataStoreSpecsAdapter> weak,
                                         std::unique_ptr<PollingGuard> guard, std::chrono::milliseconds interval,
                                         bool reschedule);
  Status deliver(specs::SpecsUpdate update);

  std::string key_text_;
  std::string key_bytes_;
  std::chrono::milliseconds sync_interval_;
  std::chrono::milliseconds start_timeout_;
  std::shared_ptr<DataStoreTrait> data_store_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  TimedRwLock listener_lock_;
  std::shared_ptr<SpecsUpdateListener> listener_;  // under listener_lock_
  std::shared_ptr<DataStoreLifecycle> lifecycle_;
};

}  // namespace tavrilo::sync
