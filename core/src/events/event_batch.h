// Turning a batch of events into the request the event-logging adapter posts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_queue.h"
#include "events/event_logging_adapter.h"
#include "base/metadata.h"

namespace tavrilo::events {

using BatchSdkMetadata = TavriloMetadata;

struct LoggingMetadata {
  BatchSdkMetadata sdk;
  std::string_view flush_type;
  uint64_t flushing_interval_ms = 0;
  uint64_t batch_size = 0;
  uint64_t max_pending_batches = 0;
};

[[nodiscard]] LogEventRequest to_log_event_request(const EventBatch& batch, LoggingMetadata meta);

}  // namespace tavrilo::events
