// Keeps the specs fresh from a forward proxy over one long-lived server-streaming gRPC call,
// with the HTTP adapter polling as the fallback while the proxy cannot be reached.
//
// The streaming task (tag "grpc_streaming") runs the stream consumer again and again: at once
// when the server ends the stream, after a back-off (3 s doubling to 60 s) when it fails. From
// the 31st failure in a row the fallback polls every 3 s until a stream message arrives.
// Shutdown ends the streaming task, the fallback and any back-off wait within its time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/timed_lock.h"
#include "net/grpc/forward_proxy_client.h"
#include "observability/ops_stats.h"
#include "runtime/one_shot.h"
#include "sync/http_specs_adapter.h"
#include "sync/specs_adapter.h"
#include "values/options.h"

namespace tavrilo::sync {

struct GrpcStreamTimings {
  std::chrono::milliseconds initial_backoff{3000};
  std::chrono::milliseconds max_backoff{60000};
  uint64_t fallback_after_failures = 30;  // the failure count (before adding) that starts the fallback
  std::chrono::milliseconds fallback_interval{3000};
  uint64_t retry_limit = 864000;
};

class TavriloGrpcSpecsAdapter final : public SpecsAdapter,
                                      public std::enable_shared_from_this<TavriloGrpcSpecsAdapter> {
 public:
  static constexpr const char* kStreamingTag = "grpc_streaming";
  static constexpr const char* kFallbackTag = "grpc_fallback_sync";

  // `config` gives the proxy address and its TLS settings; an init_timeout_ms of 0 waits 3 s.
  TavriloGrpcSpecsAdapter(std::string sdk_key, const SpecAdapterConfig& config,
                          std::shared_ptr<TavriloHttpSpecsAdapter> fallback, GrpcStreamTimings timings = {});

  void initialize(std::shared_ptr<SpecsUpdateListener> listener) override;
  asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> shutdown(std::chrono::nanoseconds timeout) override;
  asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                   std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloGrpcSpecsAdapter"; }

  uint64_t failure_count() const { return failures_.load(); }
  std::chrono::milliseconds backoff() const { return std::chrono::milliseconds(backoff_ms_.load()); }
  std::chrono::milliseconds init_timeout() const { return init_timeout_; }

 private:
  void spawn_streaming_task(const std::shared_ptr<TavriloRuntime>& runtime);
  static asio::awaitable<void> stream_loop(std::weak_ptr<TavriloGrpcSpecsAdapter> weak);
  static asio::awaitable<void> fallback_loop(std::weak_ptr<TavriloHttpSpecsAdapter> weak,
                                             std::shared_ptr<Notify> cancel, std::chrono::milliseconds interval);
  void start_fallback();
  void report(LogLevel level, const TavriloErr& err);

  // One run of the stream (grpc_stream_consumer.cc): ok when the server ended it.
  asio::awaitable<Status> consume_stream();
  Status deliver(net::ConfigSpecResponse message);

  std::string sdk_key_;
  net::GrpcClientSettings settings_;
  std::chrono::milliseconds init_timeout_;
  GrpcStreamTimings timings_;
  std::shared_ptr<TavriloHttpSpecsAdapter> fallback_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;

  TimedMutex client_mu_;
  std::shared_ptr<net::ForwardProxyClient> client_;  // guarded by client_mu_; emptied after a failure

  TimedRwLock listener_lock_;
  std::shared_ptr<SpecsUpdateListener> listener_;  // guarded by listener_lock_

  std::shared_ptr<Notify> fallback_cancel_ = std::make_shared<Notify>();
  std::shared_ptr<Notify> shutdown_notify_ = std::make_shared<Notify>();
  std::atomic<uint64_t> shutdown_counter_{0};
  std::atomic<std::shared_ptr<OneShot<Status>>> first_result_;
  std::atomic<std::shared_ptr<TavriloRuntime>> runtime_;

  std::atomic<uint64_t> backoff_ms_;
  std::atomic<uint64_t> failures_{0};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> started_{false};
};

}  // namespace tavrilo::sync
