/*
 * Builds the initialize response whose entries carry their own exposures, and writes it as JSON.
 * The walk evaluates the entities one at a time and passes them to the sink, which converts each
 * into an entry and files it under its hashed name. When the caller gave a previous hash, the sink
 * also gathers hash words, the walk adds words for the common fields, and the total decides
 * between the full response and an empty one. The entry builders near the top also serve the keyed
 * form.
 */
#include "events/initialize_response.h"

#include <algorithm>

#include "base/text_hash.h"

namespace tavrilo::events {

namespace gcir {

// Moves the exposures out of e, so an entity can be turned into an entry only once.
GcirGateEntry gate_entry(EvaluatedEntity& e) {
  GcirGateEntry g;
  g.rule_id = e.rule_id;
  g.secondary_exposures = std::move(e.exposures);
  g.id_type = e.id_type;
  g.value = e.result->bool_value;
  return g;
}

GcirConfigEntry config_entry(EvaluatedEntity& e) {
  const eval::EvaluatorResult& r = *e.result;
  GcirConfigEntry c;
  c.rule_id = e.rule_id;
  c.secondary_exposures = std::move(e.exposures);
  // Experiments and autotunes both count as experiments here; only dynamic configs do not.
  c.experiment = e.kind != EntryKind::DynamicConfig;
  c.id_type = e.id_type;
  // Without a JSON value the entry keeps its default-constructed value.
  if (r.json_value) c.value = *r.json_value;
  c.is_device_based = e.is_device_based;
  c.passed = r.bool_value;
  c.group = e.rule_id;
  if (c.experiment) {
    c.is_in_layer = r.is_in_layer;
    c.explicit_parameters = r.explicit_parameters;
    if (r.group_name) c.group_name = *r.group_name;
    // For an experiment-like kind that fails this test, both flags stay unset and their keys are
    // left out of the JSON, which differs from writing false.
    if (e.is_experiment_entity()) {
      c.is_experiment_active = r.is_experiment_active;
      c.is_user_in_experiment = r.is_user_in_experiment();
    }
  }
  return c;
}

GcirLayerEntry layer_entry(EvaluatedEntity& e, HashedNames& names) {
  const eval::EvaluatorResult& r = *e.result;
  GcirLayerEntry l;
  l.rule_id = e.rule_id;
  l.secondary_exposures = std::move(e.exposures);
  if (r.json_value) l.value = *r.json_value;
  l.id_type = e.id_type;
  l.is_device_based = e.is_device_based;
  l.group = e.rule_id;
  if (r.group_name) l.group_name = *r.group_name;
  l.is_experiment_active = r.is_experiment_active;
  l.is_user_in_experiment = r.is_user_in_experiment();
  // The delegate's name is hashed with the response's algorithm, so it can be matched with the key
  // of that experiment in dynamic_configs.
  if (r.config_delegate) l.allocated_experiment_name = names.hash(r.config_delegate->as_str());
  l.explicit_parameters = r.explicit_parameters;
  l.undelegated_secondary_exposures = std::move(e.undelegated);
  l.parameter_rule_ids = r.parameter_rule_ids;
  return l;
}

namespace {

// A null list and an empty list give the same word, since both hash zero words.
uint64_t list_word(const std::shared_ptr<const specs::InternedList>& list) {
  std::vector<uint64_t> w;
  if (list) {
    w.reserve(list->size());
    for (const InternedString& s : *list) w.push_back(s.hash());
  }
  return hash_words(w);
}

uint64_t optional_word(const std::optional<InternedString>& s) { return s ? s->hash() : 0; }

// Fills the v1 maps; with a checksum wanted, one word per pass.
class V1Sink {
 public:
  V1Sink(InitializeResponse& out, Walk& walk) : out_(out), walk_(walk) {}

  void entity(EvaluatedEntity& e) {
    // Taken from the plain name, so the checksum does not depend on the algorithm used for the
    // response's entity names.
    const uint64_t name_word = e.name->hash();
    switch (e.kind) {
      case EntryKind::Gate: {
        GcirGateEntry g = gate_entry(e);
        if (walk_.checksum) {
          // Has to run before the entry is moved into the map, which would leave its exposure list
          // empty.
          pass_words_.push_back(hash4(name_word, g.value, g.rule_id.hash(), exposures_word(g.secondary_exposures)));
        }
        out_.feature_gates.insert_or_assign(std::move(e.hashed_name), std::move(g));
        break;
      }
      case EntryKind::DynamicConfig:
      case EntryKind::Experiment:
      case EntryKind::Autotune: {
        GcirConfigEntry c = config_entry(e);
        // Autotune entries are sent to the client but take no part in the checksum, so a change in
        // one of them alone does not alter it.
        if (walk_.checksum && e.kind != EntryKind::Autotune) pass_words_.push_back(config_word(name_word, c));
        out_.dynamic_configs.insert_or_assign(std::move(e.hashed_name), std::move(c));
        break;
      }
      case EntryKind::Layer: {
        GcirLayerEntry l = layer_entry(e, walk_.names);
        if (walk_.checksum) pass_words_.push_back(layer_word(name_word, l));
        out_.layer_configs.insert_or_assign(std::move(e.hashed_name), std::move(l));
        break;
      }
    }
  }

  // Folds the entries of a pass into one word, then clears the list for the next pass. A pass
  // without entries still adds the hash of zero words, which keeps the later words in their
  // places. The autotune pass adds none, in step with entity.
  void end_pass(Pass pass) {
    if (!walk_.checksum || pass == Pass::Autotune) return;
    walk_.words.push_back(hash_words(pass_words_));
    pass_words_.clear();
  }

 private:
  static uint64_t hash4(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    const uint64_t w[4] = {a, b, c, d};
    return hash_words(w, 4);
  }

  static uint64_t config_word(uint64_t name_word, const GcirConfigEntry& c) {
    std::vector<uint64_t> w{name_word, returnable_word(c.value), c.rule_id.hash(), exposures_word(c.secondary_exposures)};
    // A dynamic config hashes five words and an experiment nine. A field that should make clients
    // refresh has to be added here as well as to the entry.
    if (!c.experiment) {
      w.push_back(c.passed);
    } else {
      w.insert(w.end(), {uint64_t(c.is_in_layer), list_word(c.explicit_parameters), optional_word(c.group_name),
                         flag_word(c.is_experiment_active), flag_word(c.is_user_in_experiment)});
    }
    return hash_words(w);
  }

  static uint64_t layer_word(uint64_t name_word, const GcirLayerEntry& l) {
    std::vector<uint64_t> w{name_word,
                            returnable_word(l.value),
                            l.rule_id.hash(),
                            exposures_word(l.secondary_exposures),
                            optional_word(l.group_name),
                            flag_word(l.is_experiment_active),
                            flag_word(l.is_user_in_experiment),
                            l.allocated_experiment_name ? text_hash::intern_hash(*l.allocated_experiment_name) : 0,
                            list_word(l.explicit_parameters),
                            l.undelegated_secondary_exposures ? exposures_word(*l.undelegated_secondary_exposures)
                                                              : hash_words(nullptr, 0)};
    // An absent map adds no word, while an empty one adds the hash of zero words, so the two are
    // told apart.
    if (l.parameter_rule_ids) {
      std::vector<uint64_t> ids;
      // Joining key and value in one word per pair lets the words be sorted without losing which
      // rule belongs to which parameter.
      for (const auto& [k, v] : *l.parameter_rule_ids) ids.push_back(text_hash::intern_hash(k) ^ v.hash());
      std::sort(ids.begin(), ids.end());  // the map's order is not defined
      w.push_back(hash_words(ids));
    }
    return hash_words(w);
  }

  InitializeResponse& out_;
  Walk& walk_;
  std::vector<uint64_t> pass_words_;
};

}  // namespace

Result<InitializeResponse> build_initialize_response(eval::EvaluatorContext& ctx,
                                                     const ClientInitResponseOptions& options,
                                                     const GcirContext& gcir) {
  InitializeResponse out;
  Walk walk(ctx, options);
  V1Sink sink(out, walk);
  if (Result<void> r = walk.run(sink); !r.ok()) return r.error();
  // Must come before the checksum is taken, because it appends the words for parameter stores and
  // session replay to walk.words.
  out.common = walk.build_common_fields(gcir);
  out.has_updates = true;
  if (walk.checksum) {
    std::string sum = std::to_string(hash_words(walk.words));
    // The previous hash is certain to be set here, as the walk turns checksum on only when it is.
    // On a match the maps just built are dropped and the client gets an empty response with
    // has_updates false.
    if (sum == *options.previous_response_hash) return InitializeResponse::empty();
    out.full_checksum = std::move(sum);
  }
  // Exposures hold plain pointers into this cache, so the response has to own it for as long as
  // they are used. It is moved last because building the common fields still hashes names.
  out.names = std::make_shared<HashedNames>(std::move(walk.names));
  return out;
}

}  // namespace gcir

InitializeResponse InitializeResponse::empty(TavriloUserLoggable user) {
  InitializeResponse r;
  r.common.user = std::move(user);
  return r;
}

namespace {

using gcir::ExposureList;

void write_exposures(json::JsonWriter& w, std::string_view key, const ExposureList& list) {
  w.key(key);
  w.begin_array();
  for (const gcir::Exposure& e : list) gcir::write_exposure(w, e);
  w.end_array();
}

void write_base(json::JsonWriter& w, std::string_view name, const GcirEntryBase& e) {
  write_text_field(w, "name", name);
  write_text_field(w, "rule_id", e.rule_id.as_str());
  write_exposures(w, "secondary_exposures", e.secondary_exposures);
}

using gcir::write_if_present;

void write_entry(json::JsonWriter& w, std::string_view name, const GcirGateEntry& g) {
  write_base(w, name, g);
  write_if_present(w, "id_type", g.id_type);
  write_bool_field(w, "value", g.value);
}

void write_entry(json::JsonWriter& w, std::string_view name, const GcirConfigEntry& c) {
  write_base(w, name, c);
  write_if_present(w, "id_type", c.id_type);
  write_returnable_field(w, &c.value);
  write_bool_field(w, "is_device_based", c.is_device_based);
  // Dynamic configs write passed and then group, and return before the experiment fields.
  if (!c.experiment) {
    write_bool_field(w, "passed", c.passed);
    write_if_present(w, "group", c.group);
    return;
  }
  if (c.is_in_layer) write_bool_field(w, "is_in_layer", true);
  if (c.explicit_parameters) write_field(w, "explicit_parameters", *c.explicit_parameters);
  write_if_present(w, "group", c.group);
  write_if_present(w, "group_name", c.group_name);
  write_if_present(w, "is_experiment_active", c.is_experiment_active);
  write_if_present(w, "is_user_in_experiment", c.is_user_in_experiment);
}

void write_entry(json::JsonWriter& w, std::string_view name, const GcirLayerEntry& l) {
  write_base(w, name, l);
  write_returnable_field(w, &l.value);
  write_if_present(w, "id_type", l.id_type);
  write_bool_field(w, "is_device_based", l.is_device_based);
  write_if_present(w, "group", l.group);
  write_if_present(w, "group_name", l.group_name);
  write_if_present(w, "is_experiment_active", l.is_experiment_active);
  write_if_present(w, "is_user_in_experiment", l.is_user_in_experiment);
  if (l.allocated_experiment_name) write_text_field(w, "allocated_experiment_name", *l.allocated_experiment_name);
  // Null is written as an empty array here, unlike in a config, where the key is left out.
  write_field(w, "explicit_parameters", l.explicit_parameters ? *l.explicit_parameters : specs::InternedList{});
  if (l.undelegated_secondary_exposures) {
    write_exposures(w, "undelegated_secondary_exposures", *l.undelegated_secondary_exposures);
  }
  if (l.parameter_rule_ids) {
    w.key("parameter_rule_ids");
    w.begin_object();
    // Parameter names are written as they are, not hashed.
    for (const auto& [k, v] : *l.parameter_rule_ids) write_text_field(w, k, v.as_str());
    w.end_object();
  }
}

// One template serves the three maps; overload resolution on the entry type picks the matching
// write_entry.
template <class Entry>
void write_map(json::JsonWriter& w, std::string_view key, const GcirMap<Entry>& map) {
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

Result<std::string> InitializeResponse::serialize() const {
  std::string out;
  out.reserve(128);
  json::JsonWriter w(&out);
  w.begin_object();
  write_map(w, "feature_gates", feature_gates);
  write_map(w, "dynamic_configs", dynamic_configs);
  write_map(w, "layer_configs", layer_configs);
  gcir::write_common_fields(w, common, has_updates);
  gcir::write_param_stores_field(w, common.param_stores);
  gcir::write_session_replay_fields(w, common.session);
  if (common.pa_hash) write_text_field(w, "pa_hash", *common.pa_hash);
  // Present only if the request carried a previous hash and the new one differs. A caller without
  // a previous hash gets no checksum.
  if (full_checksum) write_text_field(w, "full_checksum", *full_checksum);
  w.end_object();
  return out;
}

}  // namespace tavrilo::events
