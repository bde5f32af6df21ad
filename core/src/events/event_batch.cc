/*
 * Serializes a batch into a request's two JSON texts, the events array and the metadata object,
 * and carries over its event and attempt counts.
 */
#include "events/event_batch.h"

#include "events/json_text.h"
#include "json/json_writer.h"

namespace tavrilo::events {

LogEventRequest to_log_event_request(const EventBatch& batch, LoggingMetadata meta) {
  LogEventRequest req;
  std::string& ev = req.payload.events;
  // Two brackets plus a comma per event, so at most one byte too many: events of 100 and 50 bytes
  // give 154 for 153 written.
  uint64_t total = 2;
  for (const auto& e : batch.events) total = sat_add(total, e.json_size() + 1);
  if (total < (1ull << 32)) ev.reserve(total);
  {
    json::JsonWriter w(&ev);
    w.begin_array();
    for (const auto& e : batch.events) e.write_json(w);
    w.end_array();
  }

  json::JsonWriter w(&req.payload.tavrilo_metadata);
  w.begin_object();
  meta.sdk.write_members(w);
  w.key("flushingIntervalMs");
  w.uint(meta.flushing_interval_ms);
  w.key("batchSize");
  w.uint(meta.batch_size);
  w.key("maxPendingBatches");
  w.uint(meta.max_pending_batches);
  w.key("flushType");
  w.string(meta.flush_type);
  w.end_object();

  req.event_count = batch.events.size();
  req.retries = batch.attempts;
  return req;
}

}  // namespace tavrilo::events
