// Posts event batches as zstd-compressed JSON to the event endpoint.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_logging_adapter.h"
#include "net/network_client.h"

namespace tavrilo::events {

inline constexpr int kEventZstdLevel = 12;

// One-shot zstd compression with an empty dictionary.
[[nodiscard]] Result<std::string> zstd_compress(std::string_view text, int level);

// The event service's answer to a batch: its "success" member.
[[nodiscard]] Result<bool> parse_log_event_result(specs::ResponseData& data);

class TavriloHttpEventLoggingAdapter final : public EventLoggingAdapter {
 public:
  // The options' log-event URL, else the service's; a network client of its own.
  TavriloHttpEventLoggingAdapter(std::string_view sdk_key, const TavriloOptions* options);
  TavriloHttpEventLoggingAdapter(std::string log_event_url, std::shared_ptr<net::NetworkClient> network);

  asio::awaitable<Result<void>> start() override { co_return Result<void>(); }
  asio::awaitable<Result<bool>> log_events(LogEventRequest request) override;
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>(); }

  [[nodiscard]] const std::string& log_event_url() const { return log_event_url_; }

 private:
  std::string log_event_url_;
  std::shared_ptr<net::NetworkClient> network_;
};

}  // namespace tavrilo::events
