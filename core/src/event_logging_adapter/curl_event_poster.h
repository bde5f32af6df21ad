// Minimal libcurl transport for event posts, used until the SDK's network
// client is wired in.
#pragma once

#include "event_logging_adapter/tavrilo_http_event_logging_adapter.h"

namespace tavrilo::events {

class CurlEventPoster final : public EventPoster {
 public:
  explicit CurlEventPoster(long timeout_ms = 10000) : timeout_ms_(timeout_ms) {}
  Result<HttpPostResponse> post(const std::string& url, const HttpHeaders& headers, std::string body) override;

 private:
  long timeout_ms_;
};

}  // namespace tavrilo::events
