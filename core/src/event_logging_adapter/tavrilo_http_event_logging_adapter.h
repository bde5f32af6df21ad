// Posts event batches as zstd-compressed JSON to the event endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_logging_adapter/event_logging_adapter.h"

namespace tavrilo::events {

// Used when the adapter is constructed without a URL.
inline constexpr std::string_view kDefaultLogEventUrl = "https://events.tavrilo.dev/v1/log_event";
// Higher zstd levels spend more CPU time for smaller output.
inline constexpr int kEventZstdLevel = 12;

struct HttpPostResponse {
  uint16_t status = 0;
  // Unset means that the reply had no bytes, which log_events treats as a failure.
  std::optional<std::string> body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The transport the adapter posts through.
class EventPoster {
 public:
  virtual ~EventPoster() = default;
  // Failures are returned through the Result. The body is passed by value, so an implementation
  // owns the bytes while it sends them.
  [[nodiscard]] virtual Result<HttpPostResponse> post(const std::string& url, const HttpHeaders& headers,
                                                        std::string body) = 0;
};

// One-shot zstd compression with an empty dictionary.
[[nodiscard]] Result<std::string> zstd_compress(std::string_view text, int level);

class TavriloHttpEventLoggingAdapter final : public EventLoggingAdapter {
 public:
  TavriloHttpEventLoggingAdapter(std::optional<std::string> log_event_url, std::shared_ptr<EventPoster> network);

  // Nothing to open or close here: each log_events call stands alone, so start and shutdown just
  // succeed.
  Result<void> start() override { return Result<void>(); }
  Result<bool> log_events(const LogEventRequest& request) override;
  Result<void> shutdown() override { return Result<void>(); }

  [[nodiscard]] const std::string& log_event_url() const { return log_event_url_; }

 private:
  std::string log_event_url_;
  // May be null; log_events then fails after compressing the payload.
  std::shared_ptr<EventPoster> network_;
};

}  // namespace tavrilo::events
