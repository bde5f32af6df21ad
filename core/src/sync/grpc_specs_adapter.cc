#include "sync/grpc_specs_adapter.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include "base/output_logger.h"

namespace tavrilo::sync {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kTag = "TavriloGrpcSpecsAdapter";

void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

}  // namespace

TavriloGrpcSpecsAdapter::TavriloGrpcSpecsAdapter(std::string sdk_key, const SpecAdapterConfig& config,
                                                 std::shared_ptr<TavriloHttpSpecsAdapter> fallback,
                                                 GrpcStreamTimings timings)
    : sdk_key_(std::move(sdk_key)),
      settings_{config.specs_url.value_or(""), config.authentication_mode, config.ca_cert_path,
                config.client_cert_path,       config.client_key_path,     config.domain_name},
      init_timeout_(config.init_timeout_ms == 0 ? 3000 : config.init_timeout_ms),
      timings_(timings),
      fallback_(std::move(fallback)),
      ops_stats_(OpsStats::get_for_instance(sdk_key_)),
      backoff_ms_(uint64_t(timings.initial_backoff.count())) {}

void TavriloGrpcSpecsAdapter::report(LogLevel level, const TavriloErr& err) {
  log_at(level, err.to_string());
  ops_stats_->log_error(kTag, err);
}

void TavriloGrpcSpecsAdapter::initialize(std::shared_ptr<SpecsUpdateListener> listener) {
  fallback_->initialize(listener);
  auto guard = write_lock_with_timeout(listener_lock_);
  if (!guard) {
    report(LogLevel::Error, TavriloErr::LockFailure("Failed to acquire write lock on listener"));
    return;
  }
  listener_ = std::move(listener);
}

asio::awaitable<Status> TavriloGrpcSpecsAdapter::start(std::shared_ptr<TavriloRuntime> runtime) {
  started_ = true;
  ops_stats_->log_diagnostics_marker(
      Marker(KeyType::DownloadConfigSpecs, ActionType::Start, StepType::NetworkRequest).with_source("GRPC"),
      ContextType::Initialize);
  // Subscribed before the task exists, so its first delivery cannot be missed.
  auto first = std::make_shared<OneShot<Status>>();
  first_result_.store(first);
  spawn_streaming_task(runtime);
  if (!co_await first->wait_for(init_timeout_)) co_return TavriloErr::GrpcError("Start Timeout to get a response");
  std::optional<Status> outcome = first->take();
  if (!outcome) co_return TavriloErr::GrpcError("Failed to get a ");
  if (!outcome->ok()) {
    co_return TavriloErr::GrpcError("Failed to initialize from streaming: " + outcome->error().to_string());
  }
  co_return Status{};
}

asio::awaitable<Status> TavriloGrpcSpecsAdapter::schedule_background_sync(std::shared_ptr<SpecsAdapter>,
                                                                          std::shared_ptr<TavriloRuntime> runtime) {
  spawn_streaming_task(runtime);
  co_return Status{};
}

void TavriloGrpcSpecsAdapter::spawn_streaming_task(const std::shared_ptr<TavriloRuntime>& runtime) {
  if (!runtime) return;
  runtime_.store(runtime);
  Result<bool> running = runtime->has_running_task(kStreamingTag);
  if (!running.ok()) {
    log_at(LogLevel::Error, "Failed to lock spawned tasks for has_running_task");
    return;
  }
  if (running.value()) return;
  auto spawned = runtime->spawn(kStreamingTag, stream_loop(weak_from_this()));
  if (!spawned.ok()) report(LogLevel::Error, spawned.error());
}

asio::awaitable<void> TavriloGrpcSpecsAdapter::stream_loop(std::weak_ptr<TavriloGrpcSpecsAdapter> weak) {
  std::optional<uint64_t> task_counter;  // a shutdown at any point of the loop ends it
  for (;;) {
    auto self = weak.lock();
    if (!self) {
      log_at(LogLevel::Error, TavriloErr::GrpcError("Failed to upgrade weak reference to strong reference").to_string());
      co_return;
    }
    std::shared_ptr<Notify> shutdown = self->shutdown_notify_;
    const uint64_t seen = shutdown->epoch();
    const uint64_t counter = self->shutdown_counter_.load();
    if (!task_counter) task_counter = counter;
    if (counter != *task_counter) {
      log_at(LogLevel::Debug, "Received shutdown signal, stopping stream listener.");
      co_return;
    }
    auto run = co_await (self->consume_stream() || shutdown->wait(seen));
    if (run.index() == 1) continue;  // the top of the loop tells a real shutdown apart
    Status outcome = std::get<0>(std::move(run));
    if (outcome.ok()) continue;  // the server ended the stream

    self->reconnecting_ = true;
    const uint64_t n = self->failures_.fetch_add(1);
    if (n > self->timings_.retry_limit) {
      self->report(LogLevel::Error,
                   TavriloErr::GrpcError("gRPC stream failure, exhaust retry limit: " + outcome.error().to_string()));
      co_return;
    }
    if (n == self->timings_.fallback_after_failures) {
      log_at(LogLevel::Debug,
             fmt::format("TFP is not reachable after {} tries: Falling back to polling from Tavrilo", n));
      self->start_fallback();
    }
    if (auto guard = lock_with_timeout(self->client_mu_)) {
      self->client_.reset();
    } else {
      log_at(LogLevel::Error, "Failed to reset grpc client");
    }
    const uint64_t b = self->backoff_ms_.load();
    self->backoff_ms_.store(std::min<uint64_t>(2 * b, uint64_t(self->timings_.max_backoff.count())));
    self->ops_stats_->log_metric(MetricType::Dist, "grpc_streaming_failed_with_retry_ct", double(n));
    log_at(LogLevel::Warn, fmt::format("gRPC stream failure ({}). Will wait {} ms and retry. Error: {}", n, b,
                                       outcome.error().debug_string()));
    self->ops_stats_->log_error(kTag, outcome.error());
    self.reset();  // the wait does not keep the adapter alive
    if (shutdown->epoch() != seen) continue;
    (void)co_await (async_sleep(std::chrono::milliseconds(b)) || shutdown->wait(seen));
  }
}

void TavriloGrpcSpecsAdapter::start_fallback() {
  auto runtime = runtime_.load();
  if (!runtime) return;
  auto spawned = runtime->spawn(kFallbackTag, fallback_loop(fallback_, fallback_cancel_, timings_.fallback_interval));
  if (!spawned.ok()) report(LogLevel::Error, spawned.error());
}

asio::awaitable<void> TavriloGrpcSpecsAdapter::fallback_loop(std::weak_ptr<TavriloHttpSpecsAdapter> weak,
                                                             std::shared_ptr<Notify> cancel,
                                                             std::chrono::milliseconds interval) {
  const uint64_t seen_cancel = cancel->epoch();  // any stream message from now on stops the polling
  for (;;) {
    auto http = weak.lock();
    if (!http) {
      log_at(LogLevel::Error, "GRPC adapter lost strong reference to TavriloHttpSpecsAdapter. Stopping polling thread");
      co_return;
    }
    std::shared_ptr<Notify> http_shutdown = http->shutdown_notify();
    const uint64_t seen_shutdown = http_shutdown->epoch();
    if (http->is_shutting_down()) {
      log_at(LogLevel::Debug, "Shutting down grpc fallback specs background sync");
      co_return;
    }
    http.reset();
    auto woke = co_await (async_sleep(interval) || cancel->wait(seen_cancel) || http_shutdown->wait(seen_shutdown));
    if (woke.index() == 1) {
      log_at(LogLevel::Debug, "Cancel grpc fallback background specs sync");
      co_return;
    }
    if (woke.index() == 2) continue;
    http = weak.lock();
    if (!http) continue;
    (void)co_await http->sync_once();
  }
}

asio::awaitable<Status> TavriloGrpcSpecsAdapter::shutdown(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto runtime = runtime_.load();
  // Looked up before the task is told to stop, which it may do at once.
  Result<bool> running = runtime ? runtime->has_running_task(kStreamingTag) : Result<bool>(false);
  shutdown_counter_.fetch_add(1);
  shutdown_notify_->notify_waiters();
  Status http = co_await fallback_->shutdown(timeout);
  if (!runtime) co_return TavriloErr::ThreadFailure("No running task found");
  if (!running.ok()) co_return running.take_error();
  const bool had_task = running.value();
  for (const char* tag : {kStreamingTag, kFallbackTag}) {
    const auto left = deadline - std::chrono::steady_clock::now();
    auto waited = co_await (runtime->await_tasks_with_tag(tag) || async_sleep(std::max(left, decltype(left)::zero())));
    if (waited.index() == 1) co_return TavriloErr::ShutdownFailure("Failed to gracefully shutdown TavriloGrpcSpecsAdapter.");
  }
  if (!had_task) co_return TavriloErr::ThreadFailure("No running task found");
  co_return http;
}

}  // namespace tavrilo::sync
