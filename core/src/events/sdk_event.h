// The events the client tells SDK event listeners about, and their JSON text
// ({"event_name": ..., "data": {...}}), which is what listeners outside C++ receive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "specs/response_data.h"

namespace tavrilo::specs {
struct SpecsResponseFull;
}  // namespace tavrilo::specs

namespace tavrilo {

struct GateEvaluatedEvent {
  std::string gate_name;
  std::string rule_id;
  bool value = false;
  std::string reason;  // the evaluation details' reason
};

// `value` is the config's value as JSON object text; none when the
// evaluation gave no result record.
struct DynamicConfigEvaluatedEvent {
  std::string config_name;
  std::string reason;
  std::optional<std::string> rule_id;
  std::optional<std::string> value;
};

struct ExperimentEvaluatedEvent {
  std::string experiment_name;
  std::string reason;
  std::optional<std::string> rule_id;
  std::optional<std::string> value;  // JSON object text
  std::optional<std::string> group_name;
};

struct LayerEvaluatedEvent {
  std::string layer_name;
  std::string reason;
  std::optional<std::string> rule_id;
};

struct SpecsUpdatedEvent {
  specs::SpecsSource source;
  std::optional<std::string> source_api;
  std::shared_ptr<const specs::SpecsResponseFull> values;  // written as null when absent
};

// One event. Variant order is the event's kind: specs updated 0, gate 1,
// dynamic config 2, experiment 3, layer 4.
class SdkEvent {
 public:
  using Payload = std::variant<SpecsUpdatedEvent, GateEvaluatedEvent, DynamicConfigEvaluatedEvent,
                               ExperimentEvaluatedEvent, LayerEvaluatedEvent>;

  SdkEvent(Payload payload) : payload_(std::move(payload)) {}  // NOLINT: implicit from a payload
  // Copies carry the payload, not the cached text.
  SdkEvent(const SdkEvent& o) : payload_(o.payload_) {}
  SdkEvent& operator=(const SdkEvent&) = delete;

  [[nodiscard]] const Payload& payload() const { return payload_; }
  // "gate_evaluated", "dynamic_config_evaluated", "experiment_evaluated",
  // "layer_evaluated" or "specs_updated".
  [[nodiscard]] std::string_view event_name() const;

  // {"event_name":...,"data":{...}}, written once per event however many
  // listeners ask (a specs update carries the whole specs response).
  [[nodiscard]] const std::string& raw_json() const;

 private:
  Payload payload_;
  // std::call_once would enter the kernel for every new event.
  mutable std::mutex raw_mu_;
  mutable bool raw_done_ = false;
  mutable std::string raw_;
};

// Appends the event's JSON text to *out.
void write_sdk_event_raw(const SdkEvent& event, std::string* out);

}  // namespace tavrilo
