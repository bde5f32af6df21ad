/*
 * Answers evaluations from in-memory overrides keyed first by name, then by target ID. The setters
 * and removers funnel into put and remove, which change the maps under the write lock. The getters
 * check the any_ flag, take the read lock, pick an entry with find_for_user and copy it into the
 * caller's result before the lock is released. A lock that cannot be had in time is logged, and
 * the call then acts as if there were no override, or leaves the maps unchanged.
 */
#include "eval/override_adapter.h"

#include "eval/eval_log.h"

namespace tavrilo::eval {

namespace {

constexpr std::string_view kTag = "TavriloLocalOverrideAdapter";
constexpr const char* kOverrideReason = "LocalOverride";

// Results borrow this string instead of copying it, so it has to outlive them; the function-local
// static is built once, on first use, and stays until program exit.
const InternedString& override_rule_id() {
  static const InternedString s = InternedString::from_static("override");
  return s;
}

// Called while the read lock is held. The value is taken with own because the reference may point
// into a map entry that a writer can replace or erase once the lock is gone.
void fill(EvaluatorResult& r, const DynamicReturnable& value, bool bool_value) {
  r.json_value.own(value);
  r.bool_value = bool_value;
  r.rule_id.borrow(override_rule_id());
  r.override_reason = kOverrideReason;
}

specs::Parameter to_parameter(const std::string& name, const nlohmann::ordered_json& value) {
  // Null has no branch of its own, so it keeps the type "object", as real objects do.
  std::string type = "object";
  if (value.is_boolean()) type = "boolean";
  else if (value.is_number()) type = "number";
  else if (value.is_string()) type = "string";
  else if (value.is_array()) type = "array";
  specs::StaticValueParameter p;
  p.name = name;
  p.ref_type = "static";
  p.param_type = std::move(type);
  p.value = value;
  return p;
}

}  // namespace

bool OverrideAdapter::get_override(const EvaluationUser& user, std::string_view name, SpecKind kind,
                                   const specs::Spec* spec, EvaluatorResult& result) {
  switch (kind) {
    case SpecKind::Gate:
      return get_gate_override(user, name, result);
    case SpecKind::DynamicConfig:
      return get_dynamic_config_override(user, name, result);
    case SpecKind::Experiment:
      return get_experiment_override(user, name, result, spec);
    case SpecKind::Layer:
      return get_layer_override(user, name, result);
    // Stores do not fit an EvaluatorResult; callers ask get_parameter_store_override for them
    // instead.
    case SpecKind::ParameterStore:
      return false;
  }
  return false;
}

// The pointer refers into the map, so it may be used only while the caller still holds the lock.
// The order of user_override_ids decides between several matches: with entries for "u1" and kNoId,
// a user carrying "u1" gets the first entry and any other user the second.
template <class V>
const V* TavriloLocalOverrideAdapter::find_for_user(const ByName<V>& map, const EvaluationUser& user,
                                                    std::string_view name) const {
  auto by_name = map.find(std::string(name));
  if (by_name == map.end()) return nullptr;
  for (std::string_view id : user_override_ids(user)) {
    auto it = by_name->second.find(std::string(id));
    if (it != by_name->second.end()) return &it->second;
  }
  auto all = by_name->second.find(std::string(kNoId));
  return all == by_name->second.end() ? nullptr : &all->second;
}

// Stores or replaces the entry for one name and target. On a lock timeout the new value is dropped
// and the caller is not told; only the log shows it.
template <class V>
void TavriloLocalOverrideAdapter::put(ByName<V>& map, std::string_view name, V value, std::optional<std::string> id) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire write lock");
    return;
  }
  map[std::string(name)].insert_or_assign(id ? std::move(*id) : std::string(kNoId), std::move(value));
  // Set before the lock is released, so the flag is never false while an unlocked map holds an
  // entry. Without it, readers would go on returning early at none() and miss the override.
  any_.store(true, std::memory_order_release);
}

// With an ID, only that target's entry goes; without one, the whole name goes, including entries
// for single IDs. If a gate has entries for "u1" and for everyone, removing it without an ID drops
// both. The any_ flag is left as it is, so readers keep taking the lock even if this was the last
// override.
template <class V>
void TavriloLocalOverrideAdapter::remove(ByName<V>& map, std::string_view name, const std::optional<std::string>& id) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire write lock");
    return;
  }
  auto it = map.find(std::string(name));
  if (it == map.end()) return;
  if (id) {
    it->second.erase(*id);
    // Drops the name along with its last target, so no empty inner maps pile up.
    if (it->second.empty()) map.erase(it);
  } else {
    map.erase(it);
  }
}

bool TavriloLocalOverrideAdapter::get_gate_override(const EvaluationUser& user, std::string_view name,
                                                    EvaluatorResult& result) {
  if (none()) return false;
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire read lock");
    return false;
  }
  const bool* v = find_for_user(gates_, user, name);
  if (!v) return false;
  // The gate's boolean goes into both the JSON value and bool_value; the config, experiment and
  // layer getters pass false for the latter.
  fill(result, DynamicReturnable::from_bool(*v), *v);
  return true;
}

bool TavriloLocalOverrideAdapter::get_dynamic_config_override(const EvaluationUser& user, std::string_view name,
                                                              EvaluatorResult& result) {
  if (none()) return false;
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire read lock");
    return false;
  }
  const DynamicReturnable* v = find_for_user(configs_, user, name);
  if (!v) return false;
  fill(result, *v, false);
  return true;
}

bool TavriloLocalOverrideAdapter::get_experiment_override(const EvaluationUser& user, std::string_view name,
                                                          EvaluatorResult& result, const specs::Spec* spec) {
  if (none()) return false;
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire read lock");
    return false;
  }
  const ExperimentOverride* o = find_for_user(experiments_, user, name);
  if (!o) return false;
  // A value override is complete in itself and needs no spec, so it also works for an experiment
  // the specs do not contain.
  if (o->value) {
    fill(result, *o->value, false);
    return true;
  }
  // A group override answers with that group's value of the experiment.
  if (!spec || !o->group_name) return false;
  // The first rule with the group's name wins, and its return value, group name and experiment
  // flag make up the answer.
  for (const specs::Rule& rule : spec->rules) {
    if (rule.group_name && rule.group_name->as_str() == *o->group_name) {
      fill(result, rule.return_value, false);
      result.group_name.own(*rule.group_name);
      result.is_experiment_group = rule.is_experiment_group.value_or(false);
      return true;
    }
  }
  // A group name that no rule carries counts as no override.
  return false;
}

bool TavriloLocalOverrideAdapter::get_layer_override(const EvaluationUser& user, std::string_view name,
                                                     EvaluatorResult& result) {
  if (none()) return false;
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire read lock");
    return false;
  }
  const DynamicReturnable* v = find_for_user(layers_, user, name);
  if (!v) return false;
  fill(result, *v, false);
  return true;
}

// Returns a copy of the store, since a pointer into the map would not be protected after the read
// lock is released on return.
std::optional<specs::ParameterStore> TavriloLocalOverrideAdapter::get_parameter_store_override(
    const EvaluationUser& user, std::string_view name) {
  if (none()) return std::nullopt;
  auto guard = read_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire read lock");
    return std::nullopt;
  }
  const specs::ParameterStore* v = find_for_user(param_stores_, user, name);
  return v ? std::optional<specs::ParameterStore>(*v) : std::nullopt;
}

void TavriloLocalOverrideAdapter::override_gate(std::string_view name, bool value, std::optional<std::string> id) {
  put(gates_, name, value, std::move(id));
}

void TavriloLocalOverrideAdapter::override_dynamic_config(std::string_view name, const JsonMap& value,
                                                          std::optional<std::string> id) {
  // The JSON is serialised and parsed as an argument, before put takes the write lock, so a large
  // value does not hold up readers.
  put(configs_, name, DynamicReturnable::from_raw_json(value.dump()), std::move(id));
}

void TavriloLocalOverrideAdapter::override_experiment(std::string_view name, const JsonMap& value,
                                                      std::optional<std::string> id) {
  // Value and group overrides share experiments_, so for the same name and target the later call
  // replaces the earlier one, whichever kind it was.
  put(experiments_, name, ExperimentOverride{DynamicReturnable::from_raw_json(value.dump()), std::nullopt},
      std::move(id));
}

void TavriloLocalOverrideAdapter::override_layer(std::string_view name, const JsonMap& value,
                                                 std::optional<std::string> id) {
  put(layers_, name, DynamicReturnable::from_raw_json(value.dump()), std::move(id));
}

void TavriloLocalOverrideAdapter::override_parameter_store(std::string_view name, const JsonMap& value,
                                                           std::optional<std::string> id) {
  specs::ParameterStore store;
  // Anything but an object yields a store without parameters. It is still saved, and so answers
  // lookups as an empty store.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      store.parameters.insert_or_assign(it.key(), to_parameter(it.key(), it.value()));
    }
  }
  put(param_stores_, name, std::move(store), std::move(id));
}

void TavriloLocalOverrideAdapter::override_experiment_by_group_name(std::string_view name,
                                                                    std::string_view group_name,
                                                                    std::optional<std::string> id) {
  put(experiments_, name, ExperimentOverride{std::nullopt, std::string(group_name)}, std::move(id));
}

void TavriloLocalOverrideAdapter::remove_gate_override(std::string_view name, std::optional<std::string> id) {
  remove(gates_, name, id);
}
void TavriloLocalOverrideAdapter::remove_dynamic_config_override(std::string_view name,
                                                                 std::optional<std::string> id) {
  remove(configs_, name, id);
}
void TavriloLocalOverrideAdapter::remove_experiment_override(std::string_view name, std::optional<std::string> id) {
  remove(experiments_, name, id);
}
void TavriloLocalOverrideAdapter::remove_layer_override(std::string_view name, std::optional<std::string> id) {
  remove(layers_, name, id);
}
void TavriloLocalOverrideAdapter::remove_parameter_store_override(std::string_view name,
                                                                  std::optional<std::string> id) {
  remove(param_stores_, name, id);
}

void TavriloLocalOverrideAdapter::remove_all_overrides() {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    elog_e(kTag, "Failed to acquire write lock");
    return;
  }
  // Cleared under the write lock together with the maps. A reader that saw the flag as true just
  // before waits for the lock and then finds empty maps, while later readers skip the lock. On a
  // timeout above, neither the flag nor the maps change.
  any_.store(false, std::memory_order_release);
  gates_.clear();
  configs_.clear();
  experiments_.clear();
  layers_.clear();
  param_stores_.clear();
}

}  // namespace tavrilo::eval
