// The client's registry of SDK event listeners. Evaluations and specs updates
// emit into it on their own thread; listeners run there, in subscription
// order, "*" listeners before those of the event's own name.
//
//   SdkEventEmitter emitter;
//   std::string id = emitter.subscribe("gate_evaluated",
//       [](const SdkEvent& e) { queue_for_js(e.raw_json()); });
//   emitter.emit_gate_evaluated("my_gate", "rule_1", true, details.reason);
//   emitter.unsubscribe_by_id(id);
//
// With no subscription at all every emit is one relaxed atomic load: no event
// is built, no lock taken. A listener must not block; it may subscribe or
// unsubscribe (the list it runs from is a snapshot).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/sdk_event.h"
#include "client/results.h"
#include "base/timed_lock.h"

namespace tavrilo {

using SdkEventListener = std::function<void(const SdkEvent&)>;

// Keys of the subscription map.
enum class SdkEventKey : uint8_t {
  Unknown = 0,  // never subscribed, never emitted to
  All = 1,      // "*"
  GateEvaluated = 2,
  DynamicConfigEvaluated = 3,
  ExperimentEvaluated = 4,
  LayerEvaluated = 5,
  SpecsUpdated = 6,
};

class SdkEventEmitter {
 public:
  // What subscribe() answers for an unknown event name.
  static constexpr std::string_view kInvalidSubscriptionId = "ERROR@ERROR";

  SdkEventEmitter() = default;
  SdkEventEmitter(const SdkEventEmitter&) = delete;
  SdkEventEmitter& operator=(const SdkEventEmitter&) = delete;

  // Exact, case-sensitive: "*", "gate_evaluated", ..., "specs_updated"; anything else Unknown.
  [[nodiscard]] static SdkEventKey parse_event_name(std::string_view name);
  // The key an event is delivered under (besides All).
  [[nodiscard]] static SdkEventKey key_of(const SdkEvent& event);

  // Gives "<uuid v4>@<event_name>". An unknown name is logged, the listener
  // released, and kInvalidSubscriptionId returned.
  [[nodiscard]] std::string subscribe(std::string_view event_name, SdkEventListener listener);
  // Removes every subscription made with exactly this name ("*" removes only "*" ones).
  void unsubscribe(std::string_view event_name);
  // Removes the subscription with this ID; a malformed ID is logged, an unknown one ignored.
  void unsubscribe_by_id(std::string_view subscription_id);
  void unsubscribe_all();

  [[nodiscard]] bool has_listeners() const { return listener_count_.load(std::memory_order_relaxed) != 0; }
  [[nodiscard]] uint64_t listener_count() const { return listener_count_.load(std::memory_order_relaxed); }

  // Calls the "*" listeners, then those of the event's key. Exceptions from a
  // listener are logged and go no further.
  void emit(const SdkEvent& event);

  // Build the event only when someone listens. Reasons are the evaluation details' reason.
  void emit_gate_evaluated(std::string_view gate_name, std::string_view rule_id, bool value,
                           std::string_view reason);
  // `value` is the config's value as JSON object text.
  void emit_dynamic_config_evaluated(std::string_view config_name, std::string_view reason,
                                     std::optional<std::string_view> rule_id,
                                     std::optional<std::string_view> value);
  void emit_experiment_evaluated(std::string_view experiment_name, std::string_view reason,
                                 std::optional<std::string_view> rule_id, std::optional<std::string_view> value,
                                 std::optional<std::string_view> group_name);
  void emit_layer_evaluated(std::string_view layer_name, std::string_view reason,
                            std::optional<std::string_view> rule_id);
  // The same from an evaluation call's result.
  void emit_gate_evaluated(const FeatureGate& gate) {
    emit_gate_evaluated(gate.name, gate.rule_id, gate.value, gate.details.reason);
  }
  void emit_dynamic_config_evaluated(const DynamicConfig& config) {
    emit_dynamic_config_evaluated(config.name, config.details.reason, config.rule_id, config.value);
  }
  void emit_experiment_evaluated(const Experiment& experiment) {
    emit_experiment_evaluated(experiment.name, experiment.details.reason, experiment.rule_id, experiment.value,
                              experiment.group_name);
  }
  void emit_specs_updated(const specs::SpecsSource& source, std::optional<std::string_view> source_api,
                          std::shared_ptr<const specs::SpecsResponseFull> values);

 private:
  struct Subscription {
    std::string id;  // the UUID part of the subscription ID
    std::shared_ptr<const SdkEventListener> listener;
  };
  using List = std::vector<Subscription>;
  // One shard per key. The list is replaced, never changed in place, so an
  // emit holds the lock only to copy the pointer.
  struct Shard {
    TimedRwLock lock;
    std::shared_ptr<const List> list;  // under lock; null when empty
  };
  static constexpr size_t kShards = 7;

  [[nodiscard]] std::shared_ptr<const List> snapshot(SdkEventKey key);
  void deliver(const List& list, const SdkEvent& event);
  // Swaps in `edit(old list)` under the key's write lock; gives the number removed.
  template <class Edit>
  uint64_t replace(SdkEventKey key, Edit&& edit);

  std::array<Shard, kShards> shards_;
  std::atomic<uint64_t> listener_count_{0};
};

}  // namespace tavrilo
