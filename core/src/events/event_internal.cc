/*
 * Builds the SDK's event records and writes them as JSON. The builders fill a record and decide
 * which optional parts exist, and write_json emits the keys in a fixed order. Sizing runs the same
 * writing code against a counting writer, so the size and the text cannot drift apart.
 */
#include "events/event_internal.h"

#include <chrono>
#include <unordered_set>


namespace tavrilo::events {

void write_secondary_exposure(json::JsonWriter& w, const SecondaryExposure& se) {
  w.begin_object();
  w.key("gate");
  w.string(se.gate.as_str());
  w.key("gateValue");
  w.string(se.gate_value.as_str());
  w.key("ruleID");
  w.string(se.rule_id.as_str());
  w.end_object();
}

void write_secondary_exposures(json::JsonWriter& w, const SecondaryExposures& list) {
  w.begin_array();
  for (const auto& se : list) write_secondary_exposure(w, se);
  w.end_array();
}

// An absent part keeps its key with a null value, so the object has the same seven keys whatever
// is set.
void TavriloEventInternal::write_json(json::JsonWriter& w) const {
  auto optional_map = [&](const std::optional<EventMap>& m) {
    if (m) {
      m->write(w);
    } else {
      w.null();
    }
  };
  w.begin_object();
  w.key("eventName");
  w.string(event_name);
  w.key("value");
  if (value) {
    value->write(w);
  } else {
    w.null();
  }
  w.key("metadata");
  optional_map(metadata);
  w.key("tavriloMetadata");
  optional_map(tavrilo_metadata);
  w.key("user");
  user.write_json(w);
  w.key("time");
  w.uint(time);
  w.key("secondaryExposures");
  if (secondary_exposures) {
    write_secondary_exposures(w, *secondary_exposures);
  } else {
    w.null();
  }
  w.end_object();
}

// Walks the whole event at each call, as nothing is cached.
uint64_t TavriloEventInternal::json_size() const {
  json::JsonWriter w = json::JsonWriter::counter();
  write_json(w);
  return w.size();
}

TavriloEventInternal TavriloEventInternal::new_custom(TavriloUserLoggable user, std::string name,
                                                      std::optional<EventValue> value,
                                                      std::optional<EventMap> metadata) {
  TavriloEventInternal e;
  e.event_name = std::move(name);
  e.value = std::move(value);
  e.metadata = std::move(metadata);
  // An empty map is present, so EventMap writes it; an unset one would be written as null.
  e.tavrilo_metadata = EventMap();
  e.user = std::move(user);
  e.time = unix_now_ms();
  return e;
}

// The value, tavrilo_metadata and secondary_exposures stay unset and are therefore written as
// null.
TavriloEventInternal TavriloEventInternal::new_diagnostics(EventMap text_metadata) {
  TavriloEventInternal e;
  e.event_name = "tavrilo::diagnostics";
  e.metadata = std::move(text_metadata);
  e.user = TavriloUserLoggable::empty();
  e.time = unix_now_ms();
  return e;
}

TavriloEventInternal TavriloEventInternal::with_secondary_exposures(
    TavriloEventInternal base, uint64_t time, TavriloUserLoggable user,
    std::optional<std::vector<SecondaryExposure>> secondary) {
  base.time = time;
  base.user = std::move(user);
  // No list and an empty list stay different: the first is written as null, the second as [].
  if (!secondary) {
    base.secondary_exposures.reset();
    return base;
  }
  std::vector<SecondaryExposure> kept;
  kept.reserve(secondary->size());
  std::unordered_set<std::string> seen;
  for (auto& se : *secondary) {
    // The key has to be built before the entry is moved from. Two entries with gate g, rule r and
    // value true both give "g.r.true"; the second insert fails, so the first one stays and the
    // order is kept.
    std::string k;
    k.reserve(se.gate.as_str().size() + se.rule_id.as_str().size() + se.gate_value.as_str().size() + 2);
    k.append(se.gate.as_str()).append(".").append(se.rule_id.as_str()).append(".").append(se.gate_value.as_str());
    if (seen.insert(std::move(k)).second) kept.push_back(std::move(se));
  }
  base.secondary_exposures = std::move(kept);
  return base;
}

TavriloEventInternal new_log_line(TavriloUserLoggable user, LogLineLevel level,
                                  std::optional<std::string> message, std::optional<EventMap> metadata,
                                  std::optional<uint64_t> time, std::string_view sdk_type) {
  std::string_view status;
  // Log and Info share the status "info"; log_level below is taken from the level itself, not from
  // this status.
  switch (level) {
    case LogLineLevel::Trace: status = "trace"; break;
    case LogLineLevel::Debug: status = "debug"; break;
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
  if (message) e.value = EventValue::text(std::move(*message));
  e.metadata = std::move(m);
  e.tavrilo_metadata = EventMap();
  e.user = std::move(user);
  e.time = time ? *time : unix_now_ms();
  return e;
}

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace tavrilo::events
