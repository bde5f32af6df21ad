/*
 * Writes an event as compact JSON, measures that JSON, and builds events for custom calls,
 * diagnostics and log lines. The emit templates run against either a counting sink or a text sink,
 * so size and text follow the same sequence of keys and values. The user object writes itself,
 * which is why the event is split into a head that ends after the user key and a tail that follows
 * the user.
 */
#include "event_logging/tavrilo_event_internal.h"

#include <chrono>
#include <unordered_set>

#include "event_logging/json_sink.h"

namespace tavrilo::events {

namespace {

// An absent map becomes null, while an empty one is still written as a map.
template <class Sink>
void emit_optional_map(const std::optional<EventMap>& m, Sink& s) {
  if (m) {
    s.map(*m);
  } else {
    s.literal("null");
  }
}

// Leaves the object open just after the user key. The caller must write the user next and then
// call emit_tail, which adds the comma and the closing brace.
template <class Sink>
void emit_head(const TavriloEventInternal& e, Sink& s) {
  s.punct('{');
  s.key("eventName");
  s.str(e.event_name);
  s.punct(',');
  s.key("value");
  if (e.value) {
    s.value(*e.value);
  } else {
    s.literal("null");
  }
  s.punct(',');
  s.key("metadata");
  emit_optional_map(e.metadata, s);
  s.punct(',');
  s.key("tavriloMetadata");
  emit_optional_map(e.tavrilo_metadata, s);
  s.punct(',');
  s.key("user");
}

template <class Sink>
void emit_tail(const TavriloEventInternal& e, Sink& s) {
  s.punct(',');
  s.key("time");
  s.uint(e.time);
  s.punct(',');
  s.key("secondaryExposures");
  if (!e.secondary_exposures) {
    s.literal("null");
  } else {
    s.punct('[');
    bool first = true;
    for (const auto& se : *e.secondary_exposures) {
      if (!first) s.punct(',');
      first = false;
      s.punct('{');
      s.key("gate");
      s.str(se.gate);
      s.punct(',');
      s.key("gateValue");
      s.str(se.gate_value);
      s.punct(',');
      s.key("ruleID");
      s.str(se.rule_id);
      s.punct('}');
    }
    s.punct(']');
  }
  s.punct('}');
}

}  // namespace

uint64_t TavriloEventInternal::json_size() const {
  JsonSizeSink s;
  emit_head(*this, s);
  // The user's length is added as a number between the two sinks, matching its place in
  // append_json.
  uint64_t n = sat_add(s.size(), user.json_size());
  JsonSizeSink t;
  emit_tail(*this, t);
  return sat_add(n, t.size());
}

void TavriloEventInternal::append_json(std::string& out) const {
  JsonTextSink s(out);
  emit_head(*this, s);
  // The user goes straight into out between two uses of the sink, so the sink must not hold back
  // any text of its own.
  user.append_json(out);
  emit_tail(*this, s);
}

TavriloEventInternal TavriloEventInternal::new_custom(TavriloUserLoggable user, std::string name,
                                                      std::optional<EventValue> value,
                                                      std::optional<EventMap> metadata) {
  TavriloEventInternal e;
  e.event_name = std::move(name);
  e.value = std::move(value);
  e.metadata = std::move(metadata);
  // Present but empty, so it is written as a map and not as null.
  e.tavrilo_metadata = EventMap();
  e.user = std::move(user);
  e.time = unix_now_ms();
  return e;
}

TavriloEventInternal TavriloEventInternal::new_diagnostics(EventMap text_metadata) {
  TavriloEventInternal e;
  e.event_name = "tavrilo::diagnostics";
  e.metadata = std::move(text_metadata);
  e.user = TavriloUserLoggable::empty();
  e.time = unix_now_ms();
  return e;
}

// Finishes an event by setting its time, user and secondary exposures. Repeats are dropped by
// gate, rule ID and value; the first one wins and the order is kept. An absent list stays absent,
// and an empty one stays an empty list.
TavriloEventInternal TavriloEventInternal::with_secondary_exposures(
    TavriloEventInternal base, uint64_t time, TavriloUserLoggable user,
    std::optional<std::vector<SecondaryExposureText>> secondary) {
  base.time = time;
  base.user = std::move(user);
  if (!secondary) {
    base.secondary_exposures.reset();
    return base;
  }
  std::vector<SecondaryExposureText> kept;
  kept.reserve(secondary->size());
  std::unordered_set<std::string> seen;
  for (auto& se : *secondary) {
    // Gate g with rule r and value true gives g.r.true. The key is built before se is moved from.
    std::string k = se.gate + "." + se.rule_id + "." + se.gate_value;
    if (seen.insert(std::move(k)).second) kept.push_back(std::move(se));
  }
  base.secondary_exposures = std::move(kept);
  return base;
}

TavriloEventInternal new_log_line(TavriloUserLoggable user, LogLineLevel level,
                                  std::optional<std::string> message, std::optional<EventMap> metadata,
                                  std::optional<uint64_t> time, std::string_view sdk_type) {
  std::string_view status;
  switch (level) {
    case LogLineLevel::Trace: status = "trace"; break;
    case LogLineLevel::Debug: status = "debug"; break;
    // Log shares the status of Info, but log_level below is still derived from the original level.
    case LogLineLevel::Log:
    case LogLineLevel::Info: status = "info"; break;
    case LogLineLevel::Warn: status = "warn"; break;
    case LogLineLevel::Error: status = "error"; break;
  }
  EventMap m = metadata ? std::move(*metadata) : EventMap();
  m.set_text("status", std::string(status));
  m.set_text("source", std::string(sdk_type));
  m.set_text("log_level", std::string(tavrilo::log_line_level_name(level)));
  TavriloEventInternal e;
  e.event_name = "tavrilo::log_line";
  // Without a message the value stays unset and is written as null.
  if (message) e.value = EventValue::text(std::move(*message));
  e.metadata = std::move(m);
  e.tavrilo_metadata = EventMap();
  e.user = std::move(user);
  e.time = time ? *time : unix_now_ms();
  return e;
}

uint64_t unix_now_ms() {
  using namespace std::chrono;
  // Wall-clock time, so a later call can return a smaller value after the system clock is set
  // back.
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace tavrilo::events
