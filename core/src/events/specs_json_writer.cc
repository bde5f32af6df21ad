/*
 * Turns the decoded specs model back into JSON by walking it from the top down and appending to
 * one JsonWriter. The serialize function owns the output string, the response writer lays out the
 * top-level object, and the writers for specs, rules, conditions, parameter stores and session
 * replay fill in the nested parts. Nothing is kept between calls except what the passed writer
 * holds. A helper that opens an object or array also closes it, and one that writes a bare value
 * relies on its caller having written the key. Absent data is either left out with its key or
 * written as null, decided field by field.
 */
#include "events/specs_json_writer.h"

#include <cmath>

#include "events/sdk_record_writers.h"

namespace tavrilo::events {

namespace {

using json::JsonWriter;

// JSON has no spelling for NaN or infinity, so a non-finite value becomes null: 0.5 stays 0.5,
// positive infinity gives null. Doubles of the model are written through here, because a bare
// w.number call would have no such check in front of it.
void number_or_null(JsonWriter& w, double v) {
  if (std::isfinite(v)) {
    w.number(v);
  } else {
    w.null();
  }
}

void nlohmann_value(JsonWriter& w, const specs::ordered_json& v) {
  w.raw(v.dump(-1, ' ', false, specs::ordered_json::error_handler_t::replace));
}

// An empty list gives [], which readers can tell from the null or the missing key that callers use
// for an absent list.
void string_list(JsonWriter& w, const specs::InternedList& l) {
  w.begin_array();
  for (const auto& s : l) w.string(s.as_str());
  w.end_array();
}

// Writes key and value together or neither, so an absent optional leaves no trace in the object. T
// is deduced from both the optional and the function pointer, and the two must agree exactly: an
// optional<bool> needs a function taking const bool&. That is why the small adapters below take
// even scalars by const reference, and why a lambda cannot be passed directly.
template <class T>
void opt_key(JsonWriter& w, std::string_view key, const std::optional<T>& v, void (*f)(JsonWriter&, const T&)) {
  if (!v) return;
  w.key(key);
  f(w, *v);
}

void write_str(JsonWriter& w, const InternedString& s) { w.string(s.as_str()); }
void write_std_str(JsonWriter& w, const std::string& s) { w.string(s); }
void write_bool(JsonWriter& w, const bool& b) { w.boolean(b); }
void write_u32(JsonWriter& w, const uint32_t& v) { w.uint(v); }
void write_u64(JsonWriter& w, const uint64_t& v) { w.uint(v); }
// A present but non-finite double still gets its key, with null as the value; only an absent
// optional drops the key.
void write_dbl(JsonWriter& w, const double& v) { number_or_null(w, v); }
void write_list(JsonWriter& w, const specs::InternedList& l) { string_list(w, l); }

void write_dynamic_value_map(JsonWriter& w, const specs::DynamicValueMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.tree(v.json_value());
  }
  w.end_object();
}

// A template so that id lists and SDK flags can share it whatever their map types are; the key
// only has to convert explicitly to string_view.
template <class Map>
void write_bool_map(JsonWriter& w, const Map& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(std::string_view(k));
    w.boolean(v);
  }
  w.end_object();
}

// Keys here are fixed: absent target app IDs, config and targeting gate name are written as null,
// unlike in write_spec, where an absent optional has no key. Moving these fields to opt_key would
// therefore change the shape of the output.
void write_cmab(JsonWriter& w, const specs::CMABConfig& c) {
  w.begin_object();
  w.key("salt");
  w.string(c.salt);
  w.key("targetAppIDs");
  if (c.target_app_ids) {
    string_list(w, *c.target_app_ids);
  } else {
    w.null();
  }
  w.key("defaultValue");
  write_returnable(w, &c.default_value);
  w.key("enabled");
  w.boolean(c.enabled);
  w.key("version");
  w.uint(c.version);
  w.key("sampleRate");
  number_or_null(w, c.sample_rate);
  w.key("higherIsBetter");
  w.boolean(c.higher_is_better);
  w.key("groups");
  w.begin_array();
  for (const auto& g : c.groups) {
    w.begin_object();
    w.key("name");
    w.string(g.name);
    w.key("parameterValues");
    write_returnable(w, &g.parameter_values);
    w.key("id");
    w.string(g.id.as_str());
    w.end_object();
  }
  w.end_array();
  w.key("config");
  // An absent config gives null, while a present but empty one gives {}. The two cases stay
  // distinct in the text.
  if (!c.config) {
    w.null();
  } else {
    w.begin_object();
    for (const auto& [name, gc] : *c.config) {
      w.key(name);
      w.begin_object();
      w.key("alpha");
      number_or_null(w, gc.alpha);
      w.key("intercept");
      number_or_null(w, gc.intercept);
      w.key("records");
      w.uint(gc.records);
      w.key("weightsNumerical");
      w.begin_object();
      for (const auto& [k, v] : gc.weights_numerical) {
        w.key(k);
        number_or_null(w, v);
      }
      w.end_object();
      w.key("weightsCategorical");
      w.begin_object();
      // These weights are nested two levels deep, as in {"a":{"b":0.25}}. An outer key whose inner
      // map is empty is still written, as {}.
      for (const auto& [k, inner] : gc.weights_categorical) {
        w.key(k);
        w.begin_object();
        for (const auto& [k2, v] : inner) {
          w.key(k2);
          number_or_null(w, v);
        }
        w.end_object();
      }
      w.end_object();
      w.end_object();
    }
    w.end_object();
  }
  w.key("targetingGateName");
  if (c.targeting_gate_name) {
    w.string(c.targeting_gate_name->as_str());
  } else {
    w.null();
  }
  w.end_object();
}

// The entries hold pointers that are dereferenced without a check, so a map passed here must not
// contain a null spec. The name becomes the object key and is not repeated inside the spec's own
// object.
void write_specs_map(JsonWriter& w, const specs::SpecsHashMap& m) {
  w.begin_object();
  for (const auto& [name, spec] : m) {
    w.key(name.as_str());
    write_spec(w, *spec);
  }
  w.end_object();
}

}  // namespace

// Every key is written for every condition, with null standing for an absent optional. This
// differs from write_rule and write_spec, which omit absent optionals.
void write_condition(JsonWriter& w, const specs::Condition& c) {
  w.begin_object();
  w.key("type");
  w.string(c.type.as_str());
  w.key("targetValue");
  if (c.target_value) {
    // The target value is kept as JSON text and copied through unparsed, so numbers and strings
    // keep the spelling they have there. That text must be one complete JSON value, since raw
    // output gets no quoting or escaping.
    w.raw(c.target_value->value().raw);
  } else {
    w.null();
  }
  w.key("operator");
  if (c.operator_) {
    w.string(c.operator_->as_str());
  } else {
    w.null();
  }
  w.key("field");
  if (c.field) {
    w.string(c.field->value.as_str());
  } else {
    w.null();
  }
  w.key("additionalValues");
  if (c.additional_values) {
    w.begin_object();
    for (const auto& [k, v] : *c.additional_values) {
      w.key(k.as_str());
      w.string(v.as_str());
    }
    w.end_object();
  } else {
    w.null();
  }
  w.key("idType");
  w.string(c.id_type.value.as_str());
  w.key("checksum");
  if (c.checksum) {
    w.string(c.checksum->as_str());
  } else {
    w.null();
  }
  w.end_object();
}

// Name, pass percentage, return value, id, conditions and ID type are present in every rule; the
// remaining fields appear only when set. Conditions are written as a list of strings, not as
// objects; the condition objects themselves are in the response's condition_map.
void write_rule(JsonWriter& w, const specs::Rule& r) {
  w.begin_object();
  w.key("name");
  w.string(r.name.as_str());
  w.key("passPercentage");
  number_or_null(w, r.pass_percentage);
  w.key("returnValue");
  write_returnable(w, &r.return_value);
  w.key("id");
  w.string(r.id.as_str());
  opt_key(w, "salt", r.salt, write_str);
  w.key("conditions");
  string_list(w, r.conditions);
  w.key("idType");
  // The model holds the ID type as text even where it stands for a JSON boolean. The exact texts
  // true and false are written back as booleans, so "true" gives "idType":true, while "userID"
  // gives "idType":"userID". The comparison is case-sensitive: "True" stays a string. The view
  // borrows from the rule's interned string and is used only within this call.
  const std::string_view id_type = r.id_type.value.as_str();
  if (id_type == "true" || id_type == "false") {
    w.boolean(id_type == "true");
  } else {
    w.string(id_type);
  }
  opt_key(w, "groupName", r.group_name, write_str);
  opt_key(w, "configDelegate", r.config_delegate, write_str);
  opt_key(w, "isExperimentGroup", r.is_experiment_group, write_bool);
  opt_key(w, "samplingRate", r.sampling_rate, write_u64);
  w.end_object();
}

// Also reached through write_specs_map for gates, dynamic configs and layers, so a change here
// shows in all three sections. Rules are written in their stored order.
void write_spec(JsonWriter& w, const specs::Spec& s) {
  w.begin_object();
  opt_key(w, "checksum", s.checksum, write_str);
  w.key("type");
  w.string(s.type.as_str());
  w.key("salt");
  w.string(s.salt.as_str());
  w.key("defaultValue");
  write_returnable(w, &s.default_value);
  w.key("enabled");
  w.boolean(s.enabled);
  w.key("rules");
  w.begin_array();
  for (const auto& r : s.rules) write_rule(w, r);
  w.end_array();
  // Unlike in write_rule, the ID type is written as a string here, even if its text is "true".
  w.key("idType");
  w.string(s.id_type.as_str());
  if (s.explicit_parameters) {
    w.key("explicitParameters");
    string_list(w, *s.explicit_parameters);
  }
  w.key("entity");
  w.string(s.entity.as_str());
  opt_key(w, "hasSharedParams", s.has_shared_params, write_bool);
  opt_key(w, "isActive", s.is_active, write_bool);
  opt_key(w, "version", s.version, write_u32);
  opt_key(w, "targetAppIDs", s.target_app_ids, write_list);
  opt_key(w, "forwardAllExposures", s.forward_all_exposures, write_bool);
  opt_key(w, "fieldsUsed", s.fields_used, write_list);
  opt_key(w, "useNewLayerEval", s.use_new_layer_eval, write_bool);
  w.end_object();
}

// Writes the three members shared by all kinds of parameter, then those of the kind held by the
// variant. An unnamed parameter gets a null name, not a missing key.
void write_parameter(JsonWriter& w, const specs::Parameter& p) {
  w.begin_object();
  auto head = [&](const std::optional<std::string>& name, const std::string& ref, const std::string& type) {
    w.key("name");
    if (name) {
      w.string(*name);
    } else {
      w.null();
    }
    w.key("ref_type");
    w.string(ref);
    w.key("param_type");
    w.string(type);
  };
  auto text = [&](std::string_view k, const std::string& v) {
    w.key(k);
    w.string(v);
  };
  // The branches use if constexpr because the lambda is compiled once per alternative and each
  // alternative has only its own members; a plain if would fail to compile.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        head(v.name, v.ref_type, v.param_type);
        if constexpr (std::is_same_v<T, specs::StaticValueParameter>) {
          w.key("value");
          nlohmann_value(w, v.value);
        } else if constexpr (std::is_same_v<T, specs::GateParameter>) {
          text("gate_name", v.gate_name);
          w.key("pass_value");
          nlohmann_value(w, v.pass_value);
          w.key("fail_value");
          nlohmann_value(w, v.fail_value);
        } else if constexpr (std::is_same_v<T, specs::DynamicConfigParameter>) {
          text("config_name", v.config_name);
          text("param_name", v.param_name);
        } else if constexpr (std::is_same_v<T, specs::ExperimentParameter>) {
          text("experiment_name", v.experiment_name);
          text("param_name", v.param_name);
        } else {
          // The final branch takes whatever alternative is not named above. A new kind of
          // parameter that happens to have layer_name and param_name would compile and be written
          // as a layer parameter, so it needs its own branch.
          text("layer_name", v.layer_name);
          text("param_name", v.param_name);
        }
      },
      p);
  w.end_object();
}

// Absent target app IDs, version and checksum are written as null here, whereas write_spec leaves
// the same three keys out.
void write_parameter_store(JsonWriter& w, const specs::ParameterStore& s) {
  w.begin_object();
  w.key("parameters");
  w.begin_object();
  for (const auto& [name, p] : s.parameters) {
    w.key(name);
    write_parameter(w, p);
  }
  w.end_object();
  w.key("targetAppIDs");
  if (s.target_app_ids) {
    string_list(w, *s.target_app_ids);
  } else {
    w.null();
  }
  w.key("version");
  if (s.version) {
    w.uint(*s.version);
  } else {
    w.null();
  }
  w.key("checksum");
  if (s.checksum) {
    w.string(s.checksum->as_str());
  } else {
    w.null();
  }
  w.end_object();
}

// A trigger with nothing set becomes {}, so its name still shows up in the enclosing map.
void write_session_replay_trigger(JsonWriter& w, const specs::SessionReplayTrigger& t) {
  w.begin_object();
  opt_key(w, "sampling_rate", t.sampling_rate, write_dbl);
  opt_key(w, "values", t.values, write_list);
  opt_key(w, "passes_sampling", t.passes_sampling, write_bool);
  w.end_object();
}

// The privacy mode is the one required member; an element list that is present but empty is
// written as [], an absent one not at all.
void write_session_replay_privacy_setting(JsonWriter& w, const specs::SessionReplayPrivacySetting& p) {
  w.begin_object();
  w.key("privacy_mode");
  w.string(p.privacy_mode.as_str());
  opt_key(w, "unmasked_elements", p.unmasked_elements, write_list);
  opt_key(w, "masked_elements", p.masked_elements, write_list);
  opt_key(w, "blocked_elements", p.blocked_elements, write_list);
  w.end_object();
}

void write_session_replay_info(JsonWriter& w, const specs::SessionReplayInfo& s) {
  // Shared by the event and exposure triggers, which have the same map type. A present but empty
  // map still gives its key with {}.
  auto triggers = [&](std::string_view key, const std::optional<specs::SessionReplayTriggerMap>& m) {
    if (!m) return;
    w.key(key);
    w.begin_object();
    for (const auto& [name, t] : *m) {
      w.key(name.as_str());
      write_session_replay_trigger(w, t);
    }
    w.end_object();
  };
  w.begin_object();
  opt_key(w, "sampling_rate", s.sampling_rate, write_dbl);
  opt_key(w, "targeting_gate", s.targeting_gate, write_std_str);
  opt_key(w, "recording_blocked", s.recording_blocked, write_bool);
  triggers("session_recording_event_triggers", s.session_recording_event_triggers);
  triggers("session_recording_exposure_triggers", s.session_recording_exposure_triggers);
  if (s.session_recording_privacy_settings) {
    w.key("session_recording_privacy_settings");
    write_session_replay_privacy_setting(w, *s.session_recording_privacy_settings);
  }
  w.end_object();
}

// Optional sections appear only when present, even if empty, in which case they are written as {}
// or []. The required ones, such as condition_map, the three spec maps, has_updates and time, are
// written unconditionally. The order of top-level keys is the order of the statements; entries
// within a map follow the container's iteration order.
void write_specs_response(JsonWriter& w, const specs::SpecsResponseFull& r) {
  w.begin_object();
  if (r.app_id) {
    w.key("app_id");
    w.tree(r.app_id->json_value());
  }
  if (r.cmab_configs) {
    w.key("cmab_configs");
    w.begin_object();
    for (const auto& [name, c] : *r.cmab_configs) {
      w.key(name);
      write_cmab(w, c);
    }
    w.end_object();
  }
  opt_key(w, "default_environment", r.default_environment, write_std_str);
  if (r.diagnostics) {
    w.key("diagnostics");
    w.begin_object();
    for (const auto& [k, v] : *r.diagnostics) {
      w.key(k);
      number_or_null(w, v);
    }
    w.end_object();
  }
  w.key("experiment_to_layer");
  w.begin_object();
  for (const auto& [k, v] : r.experiment_to_layer) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
  if (r.hashed_sdk_keys_to_app_ids) {
    w.key("hashed_sdk_keys_to_app_ids");
    write_dynamic_value_map(w, *r.hashed_sdk_keys_to_app_ids);
  }
  if (r.id_lists) {
    w.key("id_lists");
    write_bool_map(w, *r.id_lists);
  }
  if (r.override_rules) {
    w.key("override_rules");
    w.begin_object();
    for (const auto& [k, rule] : *r.override_rules) {
      w.key(k);
      write_rule(w, rule);
    }
    w.end_object();
  }
  // Each config name maps to an array of mappings, and each mapping carries its own array of
  // rules, so one name can lead to several new configs.
  if (r.overrides) {
    w.key("overrides");
    w.begin_object();
    for (const auto& [name, mappings] : *r.overrides) {
      w.key(name);
      w.begin_array();
      for (const auto& m : mappings) {
        w.begin_object();
        w.key("new_config_name");
        w.string(m.new_config_name.as_str());
        w.key("rules");
        w.begin_array();
        for (const auto& rule : m.rules) {
          w.begin_object();
          w.key("rule_name");
          w.string(rule.rule_name);
          w.key("start_time");
          // Signed output, unlike the versions and the response time; an absent start time keeps
          // its key with null.
          if (rule.start_time) {
            w.int64(*rule.start_time);
          } else {
            w.null();
          }
          w.end_object();
        }
        w.end_array();
        w.end_object();
      }
      w.end_array();
    }
    w.end_object();
  }
  if (r.sdk_configs) {
    w.key("sdk_configs");
    write_dynamic_value_map(w, *r.sdk_configs);
  }
  if (r.sdk_flags) {
    w.key("sdk_flags");
    write_bool_map(w, *r.sdk_flags);
  }
  if (r.sdk_keys_to_app_ids) {
    w.key("sdk_keys_to_app_ids");
    write_dynamic_value_map(w, *r.sdk_keys_to_app_ids);
  }
  if (r.session_replay_info) {
    w.key("session_replay_info");
    write_session_replay_info(w, *r.session_replay_info);
  }
  if (r.auto_capture_settings) {
    w.key("auto_capture_settings");
    w.begin_object();
    w.key("disabled_events");
    w.begin_array();
    // The model holds a map from name to flag, while the text holds an array of the disabled names
    // only. With a set to true and b to false the result is ["a"]; the false entry cannot be
    // recovered from the text. If no flag is true, the array is empty.
    for (const auto& [name, disabled] : r.auto_capture_settings->disabled_events) {
      if (disabled) w.string(name.as_str());
    }
    w.end_array();
    w.end_object();
  }
  if (r.gcir_config) {
    w.key("gcir_config");
    w.begin_object();
    w.key("remove_default_value_gates");
    w.boolean(r.gcir_config->remove_default_value_gates);
    w.end_object();
  }
  opt_key(w, "checksum", r.checksum, write_std_str);
  opt_key(w, "company_id", r.company_id, write_std_str);
  w.key("condition_map");
  w.begin_object();
  for (const auto& [id, c] : r.condition_map) {
    w.key(id.as_str());
    write_condition(w, c);
  }
  w.end_object();
  w.key("dynamic_configs");
  write_specs_map(w, r.dynamic_configs);
  w.key("feature_gates");
  write_specs_map(w, r.feature_gates);
  w.key("has_updates");
  w.boolean(r.has_updates);
  w.key("layer_configs");
  write_specs_map(w, r.layer_configs);
  if (r.param_stores) {
    w.key("param_stores");
    w.begin_object();
    for (const auto& [name, store] : *r.param_stores) {
      w.key(name.as_str());
      write_parameter_store(w, store);
    }
    w.end_object();
  }
  opt_key(w, "response_format", r.response_format, write_std_str);
  w.key("time");
  w.uint(r.time);
  w.end_object();
}

// The writer is given the address of the string, so the string is declared first and outlives it.
// The result is one complete object.
std::string serialize_specs_response_json_text(const specs::SpecsResponseFull& r) {
  std::string out;
  JsonWriter w(&out);
  write_specs_response(w, r);
  return out;
}

}  // namespace tavrilo::events
