// The default specs source: polls the configuration endpoint over HTTPS,
// with deltas and a fallback URL, and hands bodies to the spec store.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/steady_timer.hpp>

#include "net/network_client.h"
#include "sync/specs_adapter.h"
#include "values/options.h"
#include "base/timed_lock.h"

namespace tavrilo::sync {

using net::NetworkClient;
using net::RequestArgs;
using net::NetworkProvider;
using net::Pairs;
using net::Response;

enum class SpecsContentType { Protobuf, Json, PlainText, Unknown };
SpecsContentType classify_specs_response(const specs::ResponseData& data);

// Scheme, host and version ("https://h/v2") or the whole URL; "datastore" kept.
std::string specs_source_api(std::string_view url);

class TavriloHttpSpecsAdapter final : public SpecsAdapter,
                                      public std::enable_shared_from_this<TavriloHttpSpecsAdapter> {
 public:
  TavriloHttpSpecsAdapter(std::string sdk_key, const TavriloOptions* options,
                          std::optional<std::string> specs_url_override = std::nullopt,
                          std::optional<std::weak_ptr<NetworkProvider>> provider = std::nullopt);

  void initialize(std::shared_ptr<SpecsUpdateListener> listener) override;
  asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> shutdown(std::chrono::nanoseconds timeout) override;
  asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                   std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> reschedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                     std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloHttpSpecsAdapter"; }

  // kind 0: first download (init time-out, no retries); 1: background sync.
  asio::awaitable<Result<Response>> fetch_specs(const SpecsInfo& info, int kind,
                                                bool use_fallback = false);
  struct Processed {
    bool has_updates = false;
    Status result;
  };
  Processed process_response(Result<Response> download, bool deltas_used, ContextType ctx);
  void record_sync_latency(uint64_t start_ms, const std::string& source_url, const std::string& format,
                           bool network_success, bool process_success, const std::string& error,
                           bool deltas_used);

  // One background-sync round: download, process, deliver to the listener.
  asio::awaitable<Status> sync_once();
  bool is_shutting_down() const { return shutting_down_.load(); }
  // Fires when shutdown begins.
  const std::shared_ptr<Notify>& shutdown_notify() const { return shutdown_notify_; }

  const std::string& specs_url() const { return specs_url_; }
  const std::optional<std::string>& fallback_url() const { return fallback_url_; }
  bool deltas_enabled() const { return deltas_enabled_.load(); }
  NetworkClient& network() { return network_; }
  std::chrono::milliseconds sync_interval() const { return sync_interval_; }
  // The first download's limit; set by the owner right after construction, before sharing.
  uint64_t init_timeout_ms() const { return init_timeout_ms_; }
  void set_init_timeout_ms(uint64_t ms) { init_timeout_ms_ = ms; }

 private:
  asio::awaitable<void> sync_loop(std::shared_ptr<TavriloHttpSpecsAdapter> self);
  SpecsInfo current_info();

  NetworkClient network_;
  std::string sdk_key_;
  std::string specs_url_;
  std::optional<std::string> fallback_url_;
  std::chrono::milliseconds sync_interval_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  TimedRwLock listener_lock_;
  std::shared_ptr<SpecsUpdateListener> listener_;
  std::atomic<bool> shutting_down_{false};
  std::shared_ptr<Notify> shutdown_notify_ = std::make_shared<Notify>();
  std::atomic<bool> task_running_{false};
  std::atomic<pid_t> task_pid_{0};  // process that runs the sync task
  std::shared_ptr<asio::steady_timer> wake_;  // the sync task's wait, cancelled on shutdown
  std::mutex wake_mu_;
  uint64_t init_timeout_ms_;
  uint32_t delta_no_progress_threshold_;
  uint32_t deltas_without_progress_ = 0;
  bool deltas_configured_;
  std::atomic<bool> deltas_enabled_;
};

}  // namespace tavrilo::sync
