// The ID-lists source over HTTPS: reads the manifest of lists, downloads
// only the bytes each list file grew by since the held size, and hands one
// change per list to the listener; a background task repeats the sync every
// interval, counted from the end of the previous one.
//
//   auto a = std::make_shared<TavriloHttpIdListsAdapter>(sdk_key, options);
//   co_await a->start(runtime, listener);             // first sync
//   co_await a->schedule_background_sync(runtime);    // later syncs
//   co_await a->shutdown(timeout);                    // tasks end at their next wake-up
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "net/network_client.h"
#include "observability/ops_stats.h"
#include "runtime/runtime.h"
#include "specs/id_list.h"
#include "sync/data_store_lifecycle.h"
#include "sync/id_lists_adapter.h"
#include "sync/id_lists_data_store_writer.h"
#include "values/options.h"
#include "base/timed_lock.h"

namespace tavrilo::sync {

using specs::IdList;
using specs::IdListChange;
using specs::IdListMetadata;
using specs::IdListsResponse;

// What a failed list download does to a sync's outcome.
enum class IdListSyncMode {
  Initial,     // any failure is the outcome, after the other lists were delivered
  Background,  // a failure is the outcome only when no download succeeded
  FailFast,    // the first failure ends the sync; nothing is delivered
};

// The request URL of a list file: `url`, or with a list-file API set, that
// API followed by "/" and the part of `url` after its host.
[[nodiscard]] std::string id_list_request_url(const std::string& url, const std::optional<std::string>& file_api);

class TavriloHttpIdListsAdapter final : public IdListsAdapter,
                                        public std::enable_shared_from_this<TavriloHttpIdListsAdapter> {
 public:
  // No I/O. `provider` replaces the process-wide HTTP provider (tests).
  TavriloHttpIdListsAdapter(std::string sdk_key, const TavriloOptions* options,
                            std::optional<std::weak_ptr<net::NetworkProvider>> provider = std::nullopt);

  asio::awaitable<Result<void>> start(std::shared_ptr<TavriloRuntime> runtime,
                                      std::shared_ptr<IdListsUpdateListener> listener) override;
  // Returns at once; a sync already running is not interrupted.
  asio::awaitable<Result<void>> shutdown(std::chrono::nanoseconds timeout) override;
  // Each call starts one more task, ended by the next shutdown or the runtime's.
  asio::awaitable<Result<void>> schedule_background_sync(std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloHttpIdListsAdapter"; }

  void set_listener(std::shared_ptr<IdListsUpdateListener> listener);
  void signal_shutdown();

  // One sync. With `replace` the held lists are ignored and the listener gets
  // a whole new set. `superseded`, asked once under the listener lock just
  // before delivery, turns the sync into ShutdownFailure with nothing delivered
  // or published. A writer in the slot publishes what a successful sync applied.
  asio::awaitable<Result<void>> sync_id_lists(bool replace, IdListSyncMode mode, ContextType context,
                                              const std::function<bool()>* superseded = nullptr);
  // A sync that publishes nothing once `generation` of the lifecycle is superseded.
  asio::awaitable<Result<void>> publishing_refresh(std::shared_ptr<DataStoreLifecycle> lifecycle,
                                                   uint64_t generation, bool replace, IdListSyncMode mode,
                                                   ContextType context);

  // The snapshot writer slot: `make` fills an empty slot when `wanted`; otherwise the slot is emptied.
  void update_writer(bool wanted, const std::function<std::shared_ptr<IdListsDataStoreWriter>()>& make);
  void clear_writer() { update_writer(false, {}); }
  [[nodiscard]] std::shared_ptr<IdListsDataStoreWriter> writer();
  asio::awaitable<Result<IdListsResponse>> fetch_manifest(ContextType context);

  struct ListBytes {
    std::string text;
    uint64_t from_offset = 0;  // where in the file the text starts
  };
  asio::awaitable<Result<ListBytes>> fetch_list_changes(const std::optional<std::string>& file_id,
                                                        const std::string& url, uint64_t offset,
                                                        uint64_t manifest_size, ContextType context);

  const std::string& manifest_url() const { return manifest_url_; }
  const std::optional<std::string>& fallback_url() const { return fallback_url_; }
  std::chrono::nanoseconds sync_interval() const { return sync_interval_; }

 private:
  asio::awaitable<Result<net::Response>> request_manifest(const std::string& url, bool post, ContextType context);
  asio::awaitable<Result<ListBytes>> fetch_list_once(const std::optional<std::string>& file_id,
                                                     const std::string& url, uint64_t offset,
                                                     uint64_t manifest_size, ContextType context,
                                                     bool* whole_file_answer);
  // Whether the secret key may go to this URL.
  bool trusted_origin(const std::string& url) const;
  asio::awaitable<void> publish(const std::shared_ptr<IdListsDataStoreWriter>& writer,
                               const IdListsResponse& manifest);
  void log_sync_metric(uint64_t start_ms, bool manifest_ok, uint32_t downloaded, uint32_t failed);
  static asio::awaitable<void> background_loop(std::weak_ptr<TavriloHttpIdListsAdapter> weak,
                                               std::chrono::nanoseconds interval,
                                               std::shared_ptr<Notify> adapter_notify,
                                               std::shared_ptr<Notify> runtime_notify, uint64_t counter_seen);

  std::string sdk_key_;
  std::string manifest_url_;
  std::optional<std::string> fallback_url_;
  std::optional<std::string> file_api_;
  std::chrono::nanoseconds sync_interval_;
  uint64_t request_timeout_ms_;
  // Sends the SDK key; `keyless_` is the same client without it.
  net::NetworkClient network_;
  net::NetworkClient keyless_;
  std::vector<std::string> trusted_origins_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  std::shared_ptr<Notify> shutdown_notify_ = std::make_shared<Notify>();
  std::atomic<uint64_t> shutdown_counter_{0};
  TimedRwLock listener_lock_;
  std::shared_ptr<IdListsUpdateListener> listener_;  // under listener_lock_
  std::shared_mutex writer_mu_;
  std::shared_ptr<IdListsDataStoreWriter> writer_;  // under writer_mu_
};

}  // namespace tavrilo::sync
