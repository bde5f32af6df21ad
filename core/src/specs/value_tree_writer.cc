/*
 * Turns a parsed specs response into an ordered JSON tree by walking the records from the top
 * down. serialize_value_tree writes the settings first through add_partial_value_tree, then the
 * condition, spec and parameter-store maps; each nested record is built as its own object and
 * moved into its parent. Small form functors convert single values, while add_if, or_null and
 * map_object apply them to optionals and maps. The code keeps no state between calls. The order of
 * assignments in a builder is the order of members in the output, so moving a line changes the
 * written text.
 */
#include "specs/value_tree_writer.h"

#include <algorithm>
#include <cmath>

namespace tavrilo::specs {

namespace {

using J = ordered_json;

// JSON has no form for NaN or infinity. Putting the null into the tree here means code that reads
// the tree sees a null too, not a float that merely prints as one.
J number(double v) { return std::isfinite(v) ? J(v) : J(nullptr); }
// Copies the text, so the tree holds no reference to the interned string.
J str(const InternedString& s) { return J(std::string(s.as_str())); }

// Starting from J::array() makes an empty list come out as []; a default J would stay null.
J str_list(const InternedList& list) {
  J out = J::array();
  for (const auto& s : list) out.push_back(str(s));
  return out;
}

// Leaves the key out only when the optional is empty. A bool set to false still gives "key":false,
// and a number set to 0 is still written.
template <class T, class F>
void add_if(J& obj, const char* key, const std::optional<T>& v, F form) {
  if (v) obj[key] = form(*v);
}
// The counterpart of add_if for records whose key must stay present: an empty optional becomes
// null.
template <class T, class F>
J or_null(const std::optional<T>& v, F form) {
  return v ? form(*v) : J(nullptr);
}

const auto kStr = [](const std::string& s) { return J(s); };
const auto kIStr = [](const InternedString& s) { return str(s); };
const auto kList = [](const InternedList& l) { return str_list(l); };
// Serves bools and integers of any width. Doubles belong to kNum, because this form has no check
// for non-finite values.
const auto kSame = [](const auto& v) { return J(v); };
const auto kNum = [](double v) { return number(v); };

// These overloads let map_object take maps keyed by either string type. The view points into the
// key, so it is good only while the map entry lives.
std::string_view key_text(const std::string& k) { return k; }
std::string_view key_text(const InternedString& k) { return k.as_str(); }

// A map's keys are unique, so its entries are appended as they come: the
// ordered object's own insert searches every key it holds, which makes a
// large map quadratic.
void append_unique(J& object, std::string_view key, J value) {
  // This appends to the vector under the ordered object and checks nothing, so a key passed twice
  // would appear twice. get_ref throws if the value is not an object, so callers start from
  // J::object().
  object.get_ref<J::object_t&>().emplace_back(std::string(key), std::move(value));
}

// Members come out in the map's own iteration order. For an unordered map that order is not
// defined, so two equal maps may print differently. An empty map gives {}.
template <class Map, class F>
J map_object(const Map& map, F form) {
  J out = J::object();
  // Takes the room once, so members already built are not moved while the rest are appended.
  out.get_ref<J::object_t&>().reserve(map.size());
  for (const auto& [k, v] : map) append_unique(out, key_text(k), form(v));
  return out;
}

J dynamic_value_map(const DynamicValueMap& m) {
  return map_object(m, [](const DynamicValue& v) { return v.json_value(); });
}

// No target value, a Null type and a missing payload for the stated type all give null. Only the
// payload that value_type names is looked at.
J target_value(const std::optional<EvaluatorValue>& tv) {
  if (!tv) return nullptr;
  const MemoizedEvaluatorValue& v = tv->value();
  using T = MemoizedEvaluatorValue::ValueType;
  switch (v.value_type) {
    case T::Null: return nullptr;
    case T::Bool: return or_null(v.bool_value, kSame);
    case T::Number: return or_null(v.float_value, kNum);
    // A target string "true" comes out as the boolean true, while "10" stays a string.
    case T::String: return or_null(v.string_value, dynamic_string_value);
    case T::Array: {
      if (!v.array_value) return nullptr;
      // Each entry pairs a number with its text, and the container's own order is not relied on.
      // Sorting by the number sets the list order: (2,"c"), (0,"a"), (1,"b") gives ["a","b","c"].
      // Pointers are sorted so that no entry is copied, and the container's key and the number are
      // left out of the output.
      std::vector<const std::pair<uint64_t, InternedString>*> entries;
      entries.reserve(v.array_value->size());
      for (const auto& [lower, entry] : *v.array_value) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
      J out = J::array();
      for (const auto* e : entries) out.push_back(str(e->second));
      return out;
    }
    case T::Object:
      if (!v.object_value) return nullptr;
      return map_object(*v.object_value, dynamic_string_value);
  }
  return nullptr;
}

// Each member is written whether set or not, so every config has the same keys; an absent app
// list, config map or gate name shows as null.
J cmab_value_tree(const CMABConfig& c) {
  J o = J::object();
  o["salt"] = c.salt;
  o["targetAppIDs"] = or_null(c.target_app_ids, kList);
  o["defaultValue"] = returnable_value(c.default_value);
  o["idType"] = dynamic_string_value(c.id_type);
  o["enabled"] = c.enabled;
  o["version"] = c.version;
  o["sampleRate"] = number(c.sample_rate);
  o["higherIsBetter"] = c.higher_is_better;
  J groups = J::array();
  for (const CMABGroup& g : c.groups) {
    J go = J::object();
    go["name"] = g.name;
    go["parameterValues"] = returnable_value(g.parameter_values);
    go["id"] = str(g.id);
    groups.push_back(std::move(go));
  }
  o["groups"] = std::move(groups);
  // An absent config map gives null, while one that is present but empty gives {}.
  o["config"] = or_null(c.config, [](const auto& config) {
    return map_object(config, [](const CMABGroupConfig& gc) {
      J g = J::object();
      g["alpha"] = number(gc.alpha);
      g["intercept"] = number(gc.intercept);
      g["records"] = gc.records;
      g["weightsNumerical"] = map_object(gc.weights_numerical, kNum);
      // The two map levels keep their shape, as in {"a":{"x":0.5}}, and a weight that is not
      // finite becomes null at the leaf.
      g["weightsCategorical"] =
          map_object(gc.weights_categorical, [](const auto& inner) { return map_object(inner, kNum); });
      return g;
    });
  });
  o["targetingGateName"] = or_null(c.targeting_gate_name, kIStr);
  return o;
}

// All three members are optional, so a trigger with nothing set gives {}.
J trigger_value_tree(const SessionReplayTrigger& t) {
  J o = J::object();
  add_if(o, "sampling_rate", t.sampling_rate, kNum);
  add_if(o, "values", t.values, kList);
  add_if(o, "passes_sampling", t.passes_sampling, kSame);
  return o;
}

J session_replay_value_tree(const SessionReplayInfo& s) {
  J o = J::object();
  add_if(o, "sampling_rate", s.sampling_rate, kNum);
  add_if(o, "targeting_gate", s.targeting_gate, kStr);
  add_if(o, "recording_blocked", s.recording_blocked, kSame);
  // add_triggers_value_tree writes null for an absent map, so this check is what leaves the key
  // out, in line with the other optional members of this record.
  if (s.session_recording_event_triggers) {
    add_triggers_value_tree(o, "session_recording_event_triggers", s.session_recording_event_triggers);
  }
  if (s.session_recording_exposure_triggers) {
    add_triggers_value_tree(o, "session_recording_exposure_triggers", s.session_recording_exposure_triggers);
  }
  add_if(o, "session_recording_privacy_settings", s.session_recording_privacy_settings,
         [](const SessionReplayPrivacySetting& p) {
           J po = J::object();
           // The mode is not optional and is written whenever the settings exist. The element
           // lists are left out when unset and are [] when set but empty.
           po["privacy_mode"] = str(p.privacy_mode);
           add_if(po, "unmasked_elements", p.unmasked_elements, kList);
           add_if(po, "masked_elements", p.masked_elements, kList);
           add_if(po, "blocked_elements", p.blocked_elements, kList);
           return po;
         });
  return o;
}

// Mappings and their rules stay in vector order. A mapping without rules gets "rules":[], and a
// start_time of 0 is written while an unset one is left out.
J config_mappings(const std::vector<ConfigMapping>& list) {
  J out = J::array();
  for (const ConfigMapping& m : list) {
    J mo = J::object();
    mo["new_config_name"] = str(m.new_config_name);
    J rules = J::array();
    for (const OverrideRule& r : m.rules) {
      J ro = J::object();
      ro["rule_name"] = r.rule_name;
      add_if(ro, "start_time", r.start_time, kSame);
      rules.push_back(std::move(ro));
    }
    mo["rules"] = std::move(rules);
    out.push_back(std::move(mo));
  }
  return out;
}

}  // namespace

// Only the exact lower-case words convert: "true" gives true, but "True" and "1" stay strings.
J dynamic_string_value(const DynamicString& s) {
  const std::string_view t = s.value.as_str();
  if (t == "true") return true;
  if (t == "false") return false;
  return J(std::string(t));
}

// A shared object is copied into the tree, so changing the tree does not touch the entry that
// other returnables share.
J returnable_value(const DynamicReturnable& r) { return r.to_json_value(); }

// An unset optional simply drops out of the sequence: without a salt, "conditions" follows "id"
// directly. The conditions are written as keys only; their bodies belong to condition_map.
J rule_value_tree(const Rule& r) {
  J o = J::object();
  o["name"] = str(r.name);
  o["passPercentage"] = number(r.pass_percentage);
  o["returnValue"] = returnable_value(r.return_value);
  o["id"] = str(r.id);
  add_if(o, "salt", r.salt, kIStr);
  o["conditions"] = str_list(r.conditions);
  o["idType"] = dynamic_string_value(r.id_type);
  add_if(o, "groupName", r.group_name, kIStr);
  add_if(o, "configDelegate", r.config_delegate, kIStr);
  add_if(o, "isExperimentGroup", r.is_experiment_group, kSame);
  add_if(o, "samplingRate", r.sampling_rate, kSame);
  return o;
}

// A spec does not hold its own name. add_specs_value_tree supplies it as the key of the object
// returned here.
J spec_value_tree(const Spec& s) {
  J o = J::object();
  add_if(o, "checksum", s.checksum, kIStr);
  o["type"] = str(s.type);
  o["salt"] = str(s.salt);
  o["defaultValue"] = returnable_value(s.default_value);
  o["enabled"] = s.enabled;
  J rules = J::array();
  for (const Rule& r : s.rules) rules.push_back(rule_value_tree(r));
  o["rules"] = std::move(rules);
  // This id type is a plain interned string, so "true" would stay a string here, whereas a rule's
  // idType would become a boolean.
  o["idType"] = str(s.id_type);
  // The list sits behind a shared pointer and not in an optional, so add_if cannot take it. A null
  // pointer leaves the key out; an empty list gives [].
  if (s.explicit_parameters) o["explicitParameters"] = str_list(*s.explicit_parameters);
  o["entity"] = str(s.entity);
  add_if(o, "hasSharedParams", s.has_shared_params, kSame);
  add_if(o, "isActive", s.is_active, kSame);
  add_if(o, "version", s.version, kSame);
  add_if(o, "targetAppIDs", s.target_app_ids, kList);
  add_if(o, "forwardAllExposures", s.forward_all_exposures, kSame);
  add_if(o, "fieldsUsed", s.fields_used, kList);
  add_if(o, "useNewLayerEval", s.use_new_layer_eval, kSame);
  return o;
}

J parameter_value_tree(const Parameter& p) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        J o = J::object();
        o["name"] = or_null(v.name, kStr);
        o["ref_type"] = v.ref_type;
        o["param_type"] = v.param_type;
        // The kinds have different members, so the choice has to be made at compile time. With a
        // plain if, v.value would not compile for the kinds that lack it.
        if constexpr (std::is_same_v<V, StaticValueParameter>) {
          o["value"] = v.value;
        } else if constexpr (std::is_same_v<V, GateParameter>) {
          o["gate_name"] = v.gate_name;
          o["pass_value"] = v.pass_value;
          o["fail_value"] = v.fail_value;
        } else {
          // The three kinds left differ only in the member that names their source. One of these
          // lines is compiled in for each, ahead of param_name.
          if constexpr (std::is_same_v<V, DynamicConfigParameter>) o["config_name"] = v.config_name;
          if constexpr (std::is_same_v<V, ExperimentParameter>) o["experiment_name"] = v.experiment_name;
          if constexpr (std::is_same_v<V, LayerParameter>) o["layer_name"] = v.layer_name;
          o["param_name"] = v.param_name;
        }
        return o;
      },
      p);
}

// All seven members are written for each condition, with null for the unset ones, unlike rules and
// specs, which leave unset members out.
J condition_value_tree(const Condition& c) {
  J o = J::object();
  o["type"] = str(c.type);
  o["targetValue"] = target_value(c.target_value);
  o["operator"] = or_null(c.operator_, kIStr);
  o["field"] = or_null(c.field, dynamic_string_value);
  o["additionalValues"] = or_null(c.additional_values, [](const auto& m) { return map_object(m, kIStr); });
  o["idType"] = dynamic_string_value(c.id_type);
  o["checksum"] = or_null(c.checksum, kIStr);
  return o;
}

// The store's own four members have a fixed order, but those inside "parameters" follow an
// unordered map.
J parameter_store_value_tree(const ParameterStore& s) {
  J o = J::object();
  o["parameters"] = map_object(s.parameters, parameter_value_tree);
  o["targetAppIDs"] = or_null(s.target_app_ids, kList);
  o["version"] = or_null(s.version, kSame);
  o["checksum"] = or_null(s.checksum, kIStr);
  return o;
}

void add_specs_value_tree(J& object, std::string_view key, const SpecsHashMap& specs) {
  J out = J::object();
  out.get_ref<J::object_t&>().reserve(specs.size());
  // The map holds shared pointers and each one is dereferenced here, so a stored spec must not be
  // null.
  for (const auto& [name, spec] : specs) append_unique(out, name.as_str(), spec_value_tree(*spec));
  // The finished object is moved in last. If the key already exists, its value is replaced and its
  // position stays.
  object[std::string(key)] = std::move(out);
}

void add_triggers_value_tree(J& object, std::string_view key, const std::optional<SessionReplayTriggerMap>& triggers) {
  object[std::string(key)] = or_null(triggers, [](const auto& m) { return map_object(m, trigger_value_tree); });
}

namespace {

// The members follow the order of the key list in SpecsResponseFull::field_from_name, so keep the
// two in step. experiment_to_layer is not optional and is written even when empty, as {}.
void add_partial_value_tree(J& o, const SpecsResponseFull& r) {
  add_if(o, "app_id", r.app_id, [](const DynamicValue& v) { return v.json_value(); });
  add_if(o, "cmab_configs", r.cmab_configs, [](const auto& m) { return map_object(m, cmab_value_tree); });
  add_if(o, "default_environment", r.default_environment, kStr);
  add_if(o, "diagnostics", r.diagnostics, [](const auto& m) { return map_object(m, kNum); });
  o["experiment_to_layer"] = map_object(r.experiment_to_layer, kStr);
  add_if(o, "hashed_sdk_keys_to_app_ids", r.hashed_sdk_keys_to_app_ids, dynamic_value_map);
  add_if(o, "id_lists", r.id_lists, [](const auto& m) { return map_object(m, kSame); });
  add_if(o, "override_rules", r.override_rules, [](const auto& m) { return map_object(m, rule_value_tree); });
  add_if(o, "overrides", r.overrides, [](const auto& m) { return map_object(m, config_mappings); });
  add_if(o, "sdk_configs", r.sdk_configs, dynamic_value_map);
  add_if(o, "sdk_flags", r.sdk_flags, [](const auto& m) { return map_object(m, kSame); });
  add_if(o, "sdk_keys_to_app_ids", r.sdk_keys_to_app_ids, dynamic_value_map);
  add_if(o, "session_replay_info", r.session_replay_info, session_replay_value_tree);
  add_if(o, "auto_capture_settings", r.auto_capture_settings, [](const AutoCaptureSettings& a) {
    J ao = J::object();
    ao["disabled_events"] = map_object(a.disabled_events, kSame);
    return ao;
  });
  add_if(o, "gcir_config", r.gcir_config, [](const GCIRConfig& g) {
    J go = J::object();
    go["remove_default_value_gates"] = g.remove_default_value_gates;
    return go;
  });
}

}  // namespace

// With no optional settings present, the result still holds experiment_to_layer.
J serialize_partial_value_tree(const SpecsResponseFull& r) {
  J o = J::object();
  add_partial_value_tree(o, r);
  return o;
}

J serialize_value_tree(const SpecsResponseFull& r) {
  J o = J::object();
  // This has to come first: the settings lead the document, and the members below are appended
  // after them.
  add_partial_value_tree(o, r);
  add_if(o, "checksum", r.checksum, kStr);
  add_if(o, "company_id", r.company_id, kStr);
  // The condition map, the three spec maps, has_updates and time are written for every response,
  // so an empty map shows as {} and not as a missing key.
  o["condition_map"] = map_object(r.condition_map, condition_value_tree);
  add_specs_value_tree(o, "dynamic_configs", r.dynamic_configs);
  add_specs_value_tree(o, "feature_gates", r.feature_gates);
  o["has_updates"] = r.has_updates;
  add_specs_value_tree(o, "layer_configs", r.layer_configs);
  add_if(o, "param_stores", r.param_stores, [](const auto& m) { return map_object(m, parameter_store_value_tree); });
  add_if(o, "response_format", r.response_format, kStr);
  o["time"] = r.time;
  return o;
}

}  // namespace tavrilo::specs
