// One run of the forward-proxy stream: every message becomes a specs update for the listener.
#include <fmt/format.h>

#include "base/output_logger.h"
#include "sync/grpc_specs_adapter.h"

namespace tavrilo::sync {

namespace {
constexpr const char* kTag = "TavriloGrpcSpecsAdapter";
}

asio::awaitable<Status> TavriloGrpcSpecsAdapter::consume_stream() {
  net::StreamConfigSpecRequest request{sdk_key_, 2, std::nullopt, std::nullopt};
  {
    auto guard = read_lock_with_timeout(listener_lock_);
    if (guard && listener_) {
      request.since_time = listener_->get_current_specs_info().lcut;
    } else if (log_level_enabled(LogLevel::Error)) {
      log_message(kTag, LogLevel::Error, "Failed to get current lcut");
    }
  }
  std::shared_ptr<net::ForwardProxyClient> client;
  {
    auto guard = lock_with_timeout(client_mu_);
    if (!guard) co_return TavriloErr::GrpcError(net::GrpcClientError::LockFailure().to_string());
    if (!client_) {
      auto connected = net::ForwardProxyClient::connect(settings_);
      if (auto* e = std::get_if<net::GrpcClientError>(&connected)) co_return TavriloErr::GrpcError(e->to_string());
      client_ = std::get<0>(std::move(connected));
    }
    client = client_;
  }
  std::unique_ptr<net::ConfigSpecStream> stream = client->stream_config_spec(request);
  for (;;) {
    net::ConfigSpecStream::Item item = co_await stream->next();
    if (item.message) {
      (void)deliver(std::move(*item.message));
      continue;
    }
    if (item.error) co_return TavriloErr::GrpcError("Error while receiving stream: " + item.error->to_string());
    co_return Status{};
  }
}

Status TavriloGrpcSpecsAdapter::deliver(net::ConfigSpecResponse message) {
  fallback_cancel_->notify_waiters();
  if (reconnecting_.exchange(false)) {
    failures_ = 0;
    backoff_ms_ = uint64_t(timings_.initial_backoff.count());
    ops_stats_->log_metric(MetricType::Increment, "grpc_reconnected", 1);
  }
  auto first = first_result_.load();
  const ContextType context = first && !first->is_set() ? ContextType::Initialize : ContextType::ConfigSync;
  ops_stats_->log_diagnostics_marker(Marker(KeyType::DownloadConfigSpecs, ActionType::End, StepType::NetworkRequest)
                                         .with_source("GRPC")
                                         .with_success(true),
                                     context);
  Status result;
  if (message.zstd_dict_id && !message.zstd_dict_id->empty()) {
    // No dictionary is ever fetched here, so such a body cannot be read.
    result = TavriloErr::ZstdDictCompressionError("specs compressed with dictionary \"" + *message.zstd_dict_id +
                                                  "\" cannot be read");
  } else {
    specs::SpecsUpdate update{specs::ResponseData::from_cursor(std::move(message.spec)),
                              specs::SpecsSource::adapter("GRPC"), unix_now_ms(), settings_.address};
    auto guard = read_lock_with_timeout(listener_lock_);
    if (!guard) {
      result = TavriloErr::LockFailure("Failed to acquire read lock on listener");
    } else if (!listener_) {
      result = TavriloErr::UnstartedAdapter("Listener not set");
    } else {
      result = listener_->did_receive_specs_update(std::move(update));
    }
  }
  if (!result.ok()) report(LogLevel::Warn, result.error());
  ops_stats_->log_metric(MetricType::Increment, "grpc_received_message", 1);
  if (first) first->set(result);
  return result;
}

}  // namespace tavrilo::sync
