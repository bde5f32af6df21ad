// The sink of event batches, and the request it is handed.
#pragma once

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "base/err.h"

namespace tavrilo::events {

// Payload parts are compact JSON texts: the events array and the metadata
// object; the body is {"events":...,"tavriloMetadata":...}.
struct LogEventPayload {
  std::string events;
  std::string tavrilo_metadata;

  void append_json(std::string& out) const {
    out.reserve(out.size() + events.size() + tavrilo_metadata.size() + 32);
    out += "{\"events\":";
    out += events;
    out += ",\"tavriloMetadata\":";
    out += tavrilo_metadata;
    out += '}';
  }
  [[nodiscard]] std::string to_json() const {
    std::string s;
    s.reserve(128);
    append_json(s);
    return s;
  }
};

struct LogEventRequest {
  LogEventPayload payload;
  uint64_t event_count = 0;
  uint32_t retries = 0;
};

// Runs on the runtime's worker threads; log_events may run for several
// batches at once. An implementation must not block its thread.
class EventLoggingAdapter {
 public:
  virtual ~EventLoggingAdapter() = default;
  [[nodiscard]] virtual asio::awaitable<Result<void>> start() = 0;
  // True when delivered.
  [[nodiscard]] virtual asio::awaitable<Result<bool>> log_events(LogEventRequest request) = 0;
  [[nodiscard]] virtual asio::awaitable<Result<void>> shutdown() = 0;
  [[nodiscard]] virtual bool should_schedule_background_flush() { return true; }
};

}  // namespace tavrilo::events
