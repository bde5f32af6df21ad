/*
 * Writes SDK events as JSON text for listeners. write_sdk_event_raw writes the envelope and lets
 * std::visit pick the write_data overload for the payload, while raw_json runs it once per event
 * and keeps the text. A new payload type needs a write_data overload and a name in event_name.
 */
#include "events/sdk_event.h"

#include <type_traits>

#include "events/sdk_record_writers.h"
#include "events/specs_json_writer.h"
#include "json/json_writer.h"
#include "specs/specs_response.h"

namespace tavrilo {

namespace {

using json::JsonWriter;
using events::write_field;
using events::write_text_field;

// A value that is already JSON object text; empty text counts as none.
void write_object_text_field(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v && !v->empty()) {
    // The text goes in as it stands, so it has to be valid JSON already. Empty text would leave
    // the key without a value, hence the null.
    w.raw(*v);
  } else {
    w.null();
  }
}

void write_source(JsonWriter& w, const specs::SpecsSource& source) {
  // An adapter source becomes an object such as {"Adapter":"redis"}; other kinds are a bare
  // string.
  if (source.kind() == specs::SpecsSource::Kind::Adapter) {
    w.begin_object();
    write_text_field(w, "Adapter", source.adapter_name());
    w.end_object();
  } else {
    w.string(source.to_string());
  }
}

void write_data(JsonWriter& w, const GateEvaluatedEvent& e) {
  write_text_field(w, "gate_name", e.gate_name);
  write_text_field(w, "rule_id", e.rule_id);
  events::write_bool_field(w, "value", e.value);
  write_text_field(w, "reason", e.reason);
}

void write_data(JsonWriter& w, const DynamicConfigEvaluatedEvent& e) {
  write_text_field(w, "config_name", e.config_name);
  write_text_field(w, "reason", e.reason);
  write_field(w, "rule_id", e.rule_id);
  write_object_text_field(w, "value", e.value);
}

void write_data(JsonWriter& w, const ExperimentEvaluatedEvent& e) {
  write_text_field(w, "experiment_name", e.experiment_name);
  write_text_field(w, "reason", e.reason);
  write_field(w, "rule_id", e.rule_id);
  write_object_text_field(w, "value", e.value);
  write_field(w, "group_name", e.group_name);
}

void write_data(JsonWriter& w, const LayerEvaluatedEvent& e) {
  write_text_field(w, "layer_name", e.layer_name);
  write_text_field(w, "reason", e.reason);
  write_field(w, "rule_id", e.rule_id);
}

void write_data(JsonWriter& w, const SpecsUpdatedEvent& e) {
  w.key("source");
  write_source(w, e.source);
  write_field(w, "source_api", e.source_api);
  w.key("values");
  if (e.values) {
    events::write_specs_response(w, *e.values);
  } else {
    w.null();
  }
}

}  // namespace

std::string_view SdkEvent::event_name() const {
  static constexpr std::string_view kNames[] = {"specs_updated", "gate_evaluated", "dynamic_config_evaluated",
                                                "experiment_evaluated", "layer_evaluated"};
  // Checks the number of names only. Their order has to follow Payload's by hand, since the
  // variant index selects the name.
  static_assert(std::size(kNames) == std::variant_size_v<Payload>);
  return kNames[payload_.index()];
}

const std::string& SdkEvent::raw_json() const {
  // Concurrent callers wait here for the first one to finish writing. The writer appends, so
  // running it twice would double the text. raw_ does not change once raw_done_ is set, so the
  // returned reference stays valid after unlocking, for as long as the event lives.
  std::lock_guard lock(raw_mu_);
  if (!raw_done_) {
    raw_.reserve(128);
    write_sdk_event_raw(*this, &raw_);
    raw_done_ = true;
  }
  return raw_;
}

void write_sdk_event_raw(const SdkEvent& event, std::string* out) {
  JsonWriter w(out);
  w.begin_object();
  write_text_field(w, "event_name", event.event_name());
  w.key("data");
  w.begin_object();
  std::visit([&w](const auto& e) { write_data(w, e); }, event.payload());
  w.end_object();
  w.end_object();
}

}  // namespace tavrilo
