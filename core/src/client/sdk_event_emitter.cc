/*
 * Keeps listeners in one copy-on-write list per event key and runs them on the emitting thread.
 * Changes go through replace, which swaps in an edited copy under the key's write lock; emit
 * copies the list pointer under the read lock and calls listeners with no lock held. A separate
 * atomic count lets emits stop before an event is built. It is raised before a listener becomes
 * visible and lowered after one is gone, so it may briefly be too high.
 */
#include "client/sdk_event_emitter.h"

#include <exception>
#include <utility>

#include "base/logging_utils.h"
#include "base/metadata.h"

namespace tavrilo {

namespace {

constexpr std::string_view kTag = "SdkEventEmitter";
constexpr std::string_view kNapiTag = "SdkEventEmitterNapi";

// Copies the text so that the event does not depend on the caller's view; an absent text stays
// distinct from an empty one.
std::optional<std::string> opt_text(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace

SdkEventKey SdkEventEmitter::parse_event_name(std::string_view name) {
  if (name == "*") return SdkEventKey::All;
  if (name == "gate_evaluated") return SdkEventKey::GateEvaluated;
  if (name == "dynamic_config_evaluated") return SdkEventKey::DynamicConfigEvaluated;
  if (name == "experiment_evaluated") return SdkEventKey::ExperimentEvaluated;
  if (name == "layer_evaluated") return SdkEventKey::LayerEvaluated;
  if (name == "specs_updated") return SdkEventKey::SpecsUpdated;
  return SdkEventKey::Unknown;
}

SdkEventKey SdkEventEmitter::key_of(const SdkEvent& event) {
  // Follows the order of the payload's alternatives, not that of the enum: index 0 gives
  // SpecsUpdated, whose key is 6. A new alternative needs its entry at the same position.
  static constexpr SdkEventKey kKeys[] = {SdkEventKey::SpecsUpdated, SdkEventKey::GateEvaluated,
                                          SdkEventKey::DynamicConfigEvaluated, SdkEventKey::ExperimentEvaluated,
                                          SdkEventKey::LayerEvaluated};
  return kKeys[event.payload().index()];
}

// The edit runs under the write lock, so it must not call back into the emitter. It is skipped
// when the lock times out, and the 0 returned then looks the same as nothing removed.
template <class Edit>
uint64_t SdkEventEmitter::replace(SdkEventKey key, Edit&& edit) {
  Shard& shard = shards_[static_cast<size_t>(key)];
  // Destroying a listener can run destructors of whatever it captured, which should not happen
  // while the lock is held.
  std::shared_ptr<const List> old;  // released after the lock, with its listeners
  uint64_t removed = 0;
  {
    auto guard = write_lock_with_timeout(shard.lock);
    if (!guard) {
      log_e(kTag, "Failed to acquire SDK event subscription lock");
      return 0;
    }
    old = shard.list;
    auto next = edit(old ? *old : List{});
    size_t before = old ? old->size() : 0;
    // Sizes are unsigned, so growth is given as 0 instead of wrapping: 3 entries cut to 1 give 2,
    // and 2 grown to 3 give 0. Additions are counted by subscribe.
    removed = next.size() < before ? before - next.size() : 0;
    shard.list = next.empty() ? nullptr : std::make_shared<const List>(std::move(next));
  }
  listener_count_.fetch_sub(removed, std::memory_order_relaxed);
  return removed;
}

std::string SdkEventEmitter::subscribe(std::string_view event_name, SdkEventListener listener) {
  SdkEventKey key = parse_event_name(event_name);
  if (key == SdkEventKey::Unknown) {
    log_e_fmt(kTag, "Invalid event name: {}", event_name);
    return std::string(kInvalidSubscriptionId);
  }
  // The listener sits behind a shared pointer, so copying a list for an edit does not copy the
  // function.
  Subscription sub{new_uuid_v4(), std::make_shared<const SdkEventListener>(std::move(listener))};
  // Built before sub is moved into the list. The event name in the ID lets unsubscribe_by_id go
  // straight to the right shard.
  std::string id = sub.id + "@" + std::string(event_name);
  // Counted before it is visible, so an emit never misses a listener it could see.
  listener_count_.fetch_add(1, std::memory_order_relaxed);
  bool added = false;
  replace(key, [&](List list) {
    list.push_back(std::move(sub));
    added = true;
    return list;
  });
  // The edit did not run because the lock timed out, so the count raised above is taken back.
  if (!added) {
    listener_count_.fetch_sub(1, std::memory_order_relaxed);
    return std::string(kInvalidSubscriptionId);
  }
  return id;
}

void SdkEventEmitter::unsubscribe(std::string_view event_name) {
  SdkEventKey key = parse_event_name(event_name);
  if (key == SdkEventKey::Unknown) return;
  replace(key, [](const List&) { return List{}; });
}

void SdkEventEmitter::unsubscribe_by_id(std::string_view subscription_id) {
  size_t at = subscription_id.find('@');
  // Exactly one "@" is accepted: "abc@gate_evaluated" splits into "abc" and "gate_evaluated".
  if (at == std::string_view::npos || subscription_id.find('@', at + 1) != std::string_view::npos) {
    log_e_fmt(kNapiTag, "Invalid subscription ID: {}", subscription_id);
    return;
  }
  std::string_view uuid = subscription_id.substr(0, at);
  SdkEventKey key = parse_event_name(subscription_id.substr(at + 1));
  // kInvalidSubscriptionId ends here without a log line: it has one "@", but "ERROR" is no event
  // name.
  if (key == SdkEventKey::Unknown) return;
  replace(key, [uuid](List list) {
    std::erase_if(list, [uuid](const Subscription& s) { return s.id == uuid; });
    return list;
  });
}

// Shards are emptied one after another, so a listener added to a shard already passed stays. Shard
// 0 belongs to Unknown, which subscribe refuses, and is skipped.
void SdkEventEmitter::unsubscribe_all() {
  // Subtracting what each shard held (rather than storing 0) keeps the count
  // right when a subscribe runs at the same time.
  for (size_t k = 1; k < kShards; ++k) replace(static_cast<SdkEventKey>(k), [](const List&) { return List{}; });
}

// Null means no listeners or a lock timeout; in either case emit delivers nothing for that key.
// The pointer keeps its listeners alive, so one unsubscribed meanwhile may still be called.
std::shared_ptr<const SdkEventEmitter::List> SdkEventEmitter::snapshot(SdkEventKey key) {
  Shard& shard = shards_[static_cast<size_t>(key)];
  auto guard = read_lock_with_timeout(shard.lock);
  if (!guard) {
    log_e(kTag, "Failed to acquire SDK event subscription lock");
    return nullptr;
  }
  return shard.list;
}

void SdkEventEmitter::deliver(const List& list, const SdkEvent& event) {
  for (const Subscription& sub : list) {
    // Caught per listener, so the ones after a failing one still run.
    try {
      (*sub.listener)(event);
    } catch (const std::exception& e) {
      log_e_fmt(kTag, "SDK event listener failed: {}", e.what());
    } catch (...) {
      log_e(kTag, "SDK event listener failed");
    }
  }
}

void SdkEventEmitter::emit(const SdkEvent& event) {
  if (!has_listeners()) return;
  if (auto all = snapshot(SdkEventKey::All)) deliver(*all, event);
  // Taken only after the "*" listeners have run, so a listener one of them adds for this event's
  // name already receives this event.
  if (auto own = snapshot(key_of(event))) deliver(*own, event);
}

void SdkEventEmitter::emit_gate_evaluated(std::string_view gate_name, std::string_view rule_id, bool value,
                                          std::string_view reason) {
  // Checked here as well as in emit, because the strings would otherwise be copied for nobody.
  if (!has_listeners()) return;
  emit(SdkEvent(GateEvaluatedEvent{std::string(gate_name), std::string(rule_id), value, std::string(reason)}));
}

void SdkEventEmitter::emit_dynamic_config_evaluated(std::string_view config_name, std::string_view reason,
                                                    std::optional<std::string_view> rule_id,
                                                    std::optional<std::string_view> value) {
  if (!has_listeners()) return;
  emit(SdkEvent(DynamicConfigEvaluatedEvent{std::string(config_name), std::string(reason), opt_text(rule_id),
                                            opt_text(value)}));
}

void SdkEventEmitter::emit_experiment_evaluated(std::string_view experiment_name, std::string_view reason,
                                                std::optional<std::string_view> rule_id,
                                                std::optional<std::string_view> value,
                                                std::optional<std::string_view> group_name) {
  if (!has_listeners()) return;
  emit(SdkEvent(ExperimentEvaluatedEvent{std::string(experiment_name), std::string(reason), opt_text(rule_id),
                                         opt_text(value), opt_text(group_name)}));
}

void SdkEventEmitter::emit_layer_evaluated(std::string_view layer_name, std::string_view reason,
                                           std::optional<std::string_view> rule_id) {
  if (!has_listeners()) return;
  emit(SdkEvent(LayerEvaluatedEvent{std::string(layer_name), std::string(reason), opt_text(rule_id)}));
}

void SdkEventEmitter::emit_specs_updated(const specs::SpecsSource& source, std::optional<std::string_view> source_api,
                                         std::shared_ptr<const specs::SpecsResponseFull> values) {
  if (!has_listeners()) return;
  emit(SdkEvent(SpecsUpdatedEvent{source, opt_text(source_api), std::move(values)}));
}

}  // namespace tavrilo
