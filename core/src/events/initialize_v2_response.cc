/*
 * Builds the compact response and writes it as JSON. A NumberingKeyer goes to build_keyed_response
 * together with the response it appends to, and the strings it returns are positions in that
 * response's exposures and values vectors. serialize later writes both vectors with their indexes
 * as keys, so the entries' references hold only while neither vector is reordered or shortened
 * after building. The write_entry overloads leave out some fields at their default, so a reader
 * has to give absence a meaning.
 */
#include "events/initialize_v2_response.h"

#include <unordered_map>

namespace tavrilo::events {

namespace gcir {
namespace {

// Gates compare by address, not by text: repeats are recognised only when one gate name comes from
// one HashedName object. The gate must not be null, because the hash reads through it. Equal
// addresses give equal words, so equal identities hash alike.
struct ExposureIdentity {
  const HashedName* gate;
  InternedString gate_value;
  InternedString rule_id;
  friend bool operator==(const ExposureIdentity& a, const ExposureIdentity& b) {
    return a.gate == b.gate && a.gate_value == b.gate_value && a.rule_id == b.rule_id;
  }
};
struct ExposureIdentityHash {
  size_t operator()(const ExposureIdentity& e) const {
    const uint64_t w[3] = {e.gate->word, e.gate_value.hash(), e.rule_id.hash()};
    return size_t(hash_words(w, 3));
  }
};

// Numbers exposures and values in the order they are first met.
struct NumberingKeyer {
  InitializeV2Response& out;
  std::unordered_map<ExposureIdentity, std::string, ExposureIdentityHash> exposure_keys;
  std::unordered_map<uint64_t, std::string> value_keys;  // by content hash

  std::string exposure(const Exposure& e) {
    // try_emplace leaves a blank key that is filled in on first sight only. Taking the size before
    // push_back makes it the new element's index: with two exposures stored, a third distinct one
    // becomes "2", and meeting it again returns "2" without another push.
    auto [it, inserted] = exposure_keys.try_emplace(ExposureIdentity{e.gate, e.gate_value, e.rule_id});
    if (inserted) {
      it->second = std::to_string(out.exposures.size());
      out.exposures.push_back(e);
    }
    return it->second;
  }
  std::string value(const specs::DynamicReturnable& v) {
    auto [it, inserted] = value_keys.try_emplace(returnable_word(v));
    if (inserted) {
      it->second = std::to_string(out.values.size());
      out.values.push_back(v);
    }
    return it->second;
  }
};

}  // namespace

Result<InitializeV2Response> build_initialize_v2_response(eval::EvaluatorContext& ctx,
                                                          const ClientInitResponseOptions& options,
                                                          const GcirContext& gcir) {
  InitializeV2Response out;
  // The keyer keeps a reference to out, so it has to be the same object that is passed on below;
  // otherwise the keys would count another response's vectors.
  NumberingKeyer keyer{out, {}, {}};
  return build_keyed_response(ctx, options, gcir, out, keyer);
}

}  // namespace gcir

InitializeV2Response InitializeV2Response::empty(TavriloUserLoggable user) {
  InitializeV2Response r;
  r.common.user = std::move(user);
  return r;
}

namespace {

using gcir::write_if_present;

void write_keys(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& keys) {
  w.key(key);
  w.begin_array();
  for (const std::string& k : keys) w.string(k);
  w.end_array();
}

// "r" unless the rule is "default", "s" unless there are no exposures.
void write_rule_and_exposures(json::JsonWriter& w, const InternedString& rule_id,
                              const std::vector<std::string>& exposures) {
  if (rule_id.as_str() != "default") write_text_field(w, "r", rule_id.as_str());
  if (!exposures.empty()) write_keys(w, "s", exposures);
}

void write_entry(json::JsonWriter& w, const GcirKeyedEntry<GcirGateEntry>& k) {
  write_rule_and_exposures(w, k.entry.rule_id, k.exposures);
  write_if_present(w, "i", k.entry.id_type);
  // Written for true only: a gate entry without "v" is false.
  if (k.entry.value) write_bool_field(w, "v", true);
}

void write_entry(json::JsonWriter& w, const GcirKeyedEntry<GcirConfigEntry>& k) {
  const GcirConfigEntry& c = k.entry;
  write_rule_and_exposures(w, c.rule_id, k.exposures);
  write_if_present(w, "i", c.id_type);
  // The key of an element of "values", not the value itself.
  write_text_field(w, "v", k.value);
  // A config that is no experiment ends with "p"; the three fields below belong to experiments and
  // never appear beside it.
  if (!c.experiment) {
    write_bool_field(w, "p", c.passed);
    return;
  }
  write_if_present(w, "gn", c.group_name);
  write_if_present(w, "ea", c.is_experiment_active);
  write_if_present(w, "ue", c.is_user_in_experiment);
}

void write_entry(json::JsonWriter& w, const GcirKeyedEntry<GcirLayerEntry>& k) {
  const GcirLayerEntry& l = k.entry;
  write_rule_and_exposures(w, l.rule_id, k.exposures);
  write_text_field(w, "v", k.value);
  write_if_present(w, "i", l.id_type);
  write_if_present(w, "gn", l.group_name);
  write_if_present(w, "ea", l.is_experiment_active);
  write_if_present(w, "ue", l.is_user_in_experiment);
  if (l.allocated_experiment_name) write_text_field(w, "ae", *l.allocated_experiment_name);
  if (l.explicit_parameters) write_field(w, "ep", *l.explicit_parameters);
  // Unlike "s", a list that is present but empty is still written, as [], which keeps it apart
  // from no list at all.
  if (k.undelegated) write_keys(w, "us", *k.undelegated);
}

template <class Map>
void write_map(json::JsonWriter& w, std::string_view key, const Map& map) {
  w.key(key);
  w.begin_object();
  for (const auto& [name, entry] : map) {
    w.key(name);
    w.begin_object();
    // The map's entry type selects the overload, which writes members only; the braces around them
    // belong to this loop.
    write_entry(w, entry);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

Result<std::string> InitializeV2Response::serialize() const {
  std::string out;
  out.reserve(128);
  json::JsonWriter w(&out);
  w.begin_object();
  write_map(w, "feature_gates", feature_gates);
  write_map(w, "dynamic_configs", dynamic_configs);
  write_map(w, "layer_configs", layer_configs);
  gcir::write_param_stores_field(w, common.param_stores);
  gcir::write_common_fields(w, common, has_updates);
  w.key("exposures");
  w.begin_object();
  // The decimal index has to match the text NumberingKeyer handed out for the same element.
  for (size_t i = 0; i < exposures.size(); ++i) {
    w.key(std::to_string(i));
    gcir::write_exposure(w, exposures[i]);
  }
  w.end_object();
  gcir::write_session_replay_fields(w, common.session);
  if (common.pa_hash) write_text_field(w, "pa_hash", *common.pa_hash);
  w.key("values");
  w.begin_object();
  for (size_t i = 0; i < values.size(); ++i) {
    w.key(std::to_string(i));
    write_returnable(w, &values[i]);
  }
  w.end_object();
  write_text_field(w, "response_format", "init-v2");
  w.end_object();
  return out;
}

}  // namespace tavrilo::events
