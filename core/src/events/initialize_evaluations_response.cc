/*
 * Builds and writes the form of the initialize response in which exposures are stored once and
 * entries refer to them by key. The shared walk evaluates the entities and hands them to a keyed
 * sink, which asks the keyer here for a key per exposure; the keyer records the exposure in the
 * response as a side effect. Serialising then writes the key lists inside the entries and the
 * exposures themselves in one object near the end.
 */
#include "events/initialize_evaluations_response.h"

namespace tavrilo::events {

namespace gcir {

// The gate part is the already hashed name, so only its text depends on the response's algorithm.
// A gate text g1 with value true and rule r1 gives the djb2 of "g1:true:r1"; the 2 added to the
// reserved size is for the two colons.
std::string exposure_key(const Exposure& e) {
  std::string joined;
  joined.reserve(e.gate->text.size() + e.gate_value.as_str().size() + e.rule_id.as_str().size() + 2);
  joined += e.gate->text;
  joined += ':';
  joined += e.gate_value.as_str();
  joined += ':';
  joined += e.rule_id.as_str();
  return hash_string(joined, HashAlgorithm::Djb2);
}

namespace {
struct MappingKeyer {
  std::unordered_map<std::string, Exposure>& map;
  std::string exposure(const Exposure& e) {
    std::string key = exposure_key(e);
    // The first exposure stored under a key stays; asking again for the same key adds nothing.
    map.try_emplace(key, e);
    return key;
  }
  // Values are not shared in this form. The entry's value key stays empty and write_entry writes
  // the value in place.
  std::string value(const specs::DynamicReturnable&) { return {}; }
};
}  // namespace

Result<InitializeEvaluationsResponse> build_initialize_evaluations_response(eval::EvaluatorContext& ctx,
                                                                           const ClientInitResponseOptions& options,
                                                                           const GcirContext& gcir) {
  InitializeEvaluationsResponse out;
  // The keyer refers to the map inside out, so out must stay where it is until the walk has
  // finished.
  MappingKeyer keyer{out.exposures};
  return build_keyed_response(ctx, options, gcir, out, keyer);
}

}  // namespace gcir

InitializeEvaluationsResponse InitializeEvaluationsResponse::empty(TavriloUserLoggable user) {
  InitializeEvaluationsResponse r;
  r.common.user = std::move(user);
  return r;
}

namespace {

void write_keys(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& keys) {
  w.key(key);
  w.begin_array();
  for (const std::string& k : keys) w.string(k);
  w.end_array();
}

// The rule ID and the keys come in separately because the sink has emptied the entry's own
// exposure list.
void write_base(json::JsonWriter& w, std::string_view name, const InternedString& rule_id,
                const std::vector<std::string>& exposures) {
  write_text_field(w, "name", name);
  write_text_field(w, "rule_id", rule_id.as_str());
  write_keys(w, "secondary_exposures", exposures);
}

using gcir::write_if_present;

void write_entry(json::JsonWriter& w, std::string_view name, const GcirKeyedEntry<GcirGateEntry>& k) {
  write_base(w, name, k.entry.rule_id, k.exposures);
  write_if_present(w, "id_type", k.entry.id_type);
  write_bool_field(w, "value", k.entry.value);
}

void write_entry(json::JsonWriter& w, std::string_view name, const GcirKeyedEntry<GcirConfigEntry>& k) {
  const GcirConfigEntry& c = k.entry;
  write_base(w, name, c.rule_id, k.exposures);
  write_if_present(w, "id_type", c.id_type);
  write_returnable_field(w, &c.value);
  write_bool_field(w, "is_device_based", c.is_device_based);
  // Anything that is not an experiment ends with passed; the fields after this apply to
  // experiments alone.
  if (!c.experiment) {
    write_bool_field(w, "passed", c.passed);
    return;
  }
  if (c.is_in_layer) write_bool_field(w, "is_in_layer", true);
  if (c.explicit_parameters) write_field(w, "explicit_parameters", *c.explicit_parameters);
  write_if_present(w, "group_name", c.group_name);
  write_if_present(w, "is_experiment_active", c.is_experiment_active);
  write_if_present(w, "is_user_in_experiment", c.is_user_in_experiment);
}

void write_entry(json::JsonWriter& w, std::string_view name, const GcirKeyedEntry<GcirLayerEntry>& k) {
  const GcirLayerEntry& l = k.entry;
  write_base(w, name, l.rule_id, k.exposures);
  write_returnable_field(w, &l.value);
  write_if_present(w, "id_type", l.id_type);
  write_bool_field(w, "is_device_based", l.is_device_based);
  write_if_present(w, "group_name", l.group_name);
  write_if_present(w, "is_experiment_active", l.is_experiment_active);
  write_if_present(w, "is_user_in_experiment", l.is_user_in_experiment);
  if (l.allocated_experiment_name) write_text_field(w, "allocated_experiment_name", *l.allocated_experiment_name);
  // A layer without explicit parameters gets an empty array, whereas a config without them leaves
  // the key out.
  write_field(w, "explicit_parameters", l.explicit_parameters ? *l.explicit_parameters : specs::InternedList{});
  if (k.undelegated) write_keys(w, "undelegated_secondary_exposures", *k.undelegated);
}

template <class Map>
void write_map(json::JsonWriter& w, std::string_view key, const Map& map) {
  w.key(key);
  w.begin_object();
  for (const auto& [name, entry] : map) {
    w.key(name);
    w.begin_object();
    write_entry(w, name, entry);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

Result<std::string> InitializeEvaluationsResponse::serialize() const {
  std::string out;
  out.reserve(128);
  json::JsonWriter w(&out);
  w.begin_object();
  write_map(w, "feature_gates", feature_gates);
  write_map(w, "dynamic_configs", dynamic_configs);
  write_map(w, "layer_configs", layer_configs);
  gcir::write_common_fields(w, common, has_updates);
  gcir::write_param_stores_field(w, common.param_stores);
  w.key("exposures");
  w.begin_object();
  // Keys written here must match those in the entries' secondary_exposures lists, since a reader
  // has no other way to find an exposure.
  for (const auto& [key, e] : exposures) {
    w.key(key);
    gcir::write_exposure(w, e);
  }
  w.end_object();
  gcir::write_session_replay_fields(w, common.session);
  if (common.pa_hash) write_text_field(w, "pa_hash", *common.pa_hash);
  w.end_object();
  return out;
}

}  // namespace tavrilo::events
