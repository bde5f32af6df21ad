/*
 * Turns a batch of events into a log request: the events become one JSON array, the SDK and flush
 * details one JSON object, both written straight into the payload's strings. The event count and
 * attempts so far are copied beside them.
 */
#include "event_logging/event_batch.h"

#include "event_logging/json_sink.h"

namespace tavrilo::events {

LogEventRequest to_log_event_request(const EventBatch& batch, LoggingMetadata meta) {
  LogEventRequest req;
  std::string& ev = req.payload.events;
  // Starts at 2 for the brackets and adds one comma per event: two 10-byte events give 24 for 23
  // bytes of text.
  uint64_t total = 2;
  for (const auto& e : batch.events) total = sat_add(total, e.json_size() + 1);
  // Sizes from 4 GiB up, including a saturated sum, skip the reservation and let the string grow
  // as needed.
  if (total < (1ull << 32)) ev.reserve(total);
  ev.push_back('[');
  bool first = true;
  for (const auto& e : batch.events) {
    if (!first) ev.push_back(',');
    first = false;
    e.append_json(ev);
  }
  ev.push_back(']');

  std::string& m = req.payload.tavrilo_metadata;
  JsonTextSink s(m);
  s.punct('{');
  s.key("sdkType");
  s.str(meta.sdk.sdk_type);
  s.punct(',');
  s.key("sdkVersion");
  s.str(meta.sdk.sdk_version);
  s.punct(',');
  s.key("sessionID");
  s.str(meta.sdk.session_id);
  auto opt = [&](std::string_view k, const std::optional<std::string>& v) {
    if (!v) return;
    s.punct(',');
    s.key(k);
    s.str(*v);
  };
  opt("os", meta.sdk.os);
  opt("arch", meta.sdk.arch);
  opt("languageVersion", meta.sdk.language_version);
  opt("service_name", meta.sdk.service_name);
  s.punct(',');
  s.key("flushingIntervalMs");
  s.uint(meta.flushing_interval_ms);
  s.punct(',');
  s.key("batchSize");
  s.uint(meta.batch_size);
  s.punct(',');
  s.key("maxPendingBatches");
  s.uint(meta.max_pending_batches);
  s.punct(',');
  s.key("flushType");
  s.str(meta.flush_type);
  s.punct('}');

  req.event_count = batch.events.size();
  req.retries = batch.attempts;
  return req;
}

}  // namespace tavrilo::events
