/*
 * Holds the parts that the response forms share: hashing of names and words, removal of duplicate
 * exposures, rules for leaving entities out, the common fields and their JSON. Walk ties these
 * together for one user and one set of options. It tests an entity before and after evaluation,
 * copies the result into an EvaluatedEntity, and later builds the parameter stores and session
 * replay fields. Evaluations share the context's single result, so it must be used up before the
 * next one starts. When a checksum is wanted, the builders append their words to one list, and the
 * order of those calls is part of the checksum.
 */
#include "events/initialize_response_build.h"

#include <random>
#include <unordered_set>

#include "base/metadata.h"
#include "base/text_hash.h"

namespace tavrilo::events::gcir {

// The count goes in first, so a list and the same list with a zero added feed different input to
// the hash.
uint64_t hash_words(const uint64_t* words, size_t n) {
  text_hash::State st;
  st.update(n);
  for (size_t i = 0; i < n; ++i) st.update(words[i]);
  return st.finish();
}

// Booleans and null get fixed words: null 0, true 1, false 2. False is not 0, which keeps it apart
// from null.
uint64_t returnable_word(const specs::DynamicReturnable& v) {
  if (auto b = v.as_bool()) return *b ? 1 : 2;
  return v.is_null() ? 0 : v.hash();
}

std::string_view hash_used_text(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::None: return "none";
    case HashAlgorithm::Sha256: return "sha256";
    // Falls out to the shared return, which also covers a value outside the enumeration.
    case HashAlgorithm::Djb2: break;
  }
  return "djb2";
}

// Hashes a name on its first use and returns the stored pair afterwards. Exposures keep the
// address of the result, so entries must not be erased or moved while a response uses them.
const HashedName& HashedNames::get(const InternedString& name) {
  auto [it, inserted] = cache_.try_emplace(name);
  if (inserted) {
    it->second.text = hash_string(name.as_str(), algorithm_);
    // The word is made from the hashed text, not from the plain name, so exposure words change
    // with the response's algorithm.
    it->second.word = text_hash::intern_hash(it->second.text);
  }
  return it->second;
}

namespace {

// Comparing the stored hashes first rejects most unequal pairs cheaply; the full comparison still
// decides, so a hash collision cannot merge two exposures.
bool same(const eval::SecondaryExposure& a, const eval::SecondaryExposure& b) {
  return a.gate.hash() == b.gate.hash() && a.rule_id.hash() == b.rule_id.hash() && a == b;
}

// The set holds pointers to avoid copying exposures, so it needs a hash and an equality that look
// through them. Elements that compare equal must also hash alike.
struct ExposureKeyHash {
  size_t operator()(const eval::SecondaryExposure* e) const {
    const uint64_t w[3] = {e->gate.hash(), e->gate_value.hash(), e->rule_id.hash()};
    return size_t(hash_words(w, 3));
  }
};
struct ExposureKeyEq {
  bool operator()(const eval::SecondaryExposure* a, const eval::SecondaryExposure* b) const { return same(*a, *b); }
};

// Short lists (the common case) are checked pairwise.
constexpr size_t kScanLimit = 16;

}  // namespace

// Drops repeats and keeps first occurrences in their original order: A, B, A gives A, B. Both
// branches must give the same result, since the list's length alone chooses between them.
ExposureList process_secondary_exposures(const std::vector<eval::SecondaryExposure>& list, HashedNames& names) {
  ExposureList out;
  out.reserve(list.size());
  auto keep = [&](const eval::SecondaryExposure& e) {
    // Stores the address of the cached name, which ties the list's lifetime to names.
    out.push_back(Exposure{&names.get(e.gate), e.gate_value, e.rule_id});
  };
  if (list.size() <= kScanLimit) {
    for (size_t i = 0; i < list.size(); ++i) {
      bool seen = false;
      // Compares with earlier elements only. A list of 16 needs at most 120 comparisons and no
      // allocation for a set.
      for (size_t j = 0; j < i && !seen; ++j) seen = same(list[i], list[j]);
      if (!seen) keep(list[i]);
    }
    return out;
  }
  std::unordered_set<const eval::SecondaryExposure*, ExposureKeyHash, ExposureKeyEq> seen;
  seen.reserve(list.size());
  for (const eval::SecondaryExposure& e : list) {
    // insert reports whether the element was new, so a repeat is passed over.
    if (seen.insert(&e).second) keep(e);
  }
  return out;
}

void write_exposure(json::JsonWriter& w, const Exposure& e) {
  w.begin_object();
  write_text_field(w, "gate", e.gate->text);
  write_text_field(w, "gateValue", e.gate_value.as_str());
  write_text_field(w, "ruleID", e.rule_id.as_str());
  w.end_object();
}

// The order of the exposures counts: the same ones in another order give another word.
uint64_t exposures_word(const ExposureList& list) {
  std::vector<uint64_t> words;
  words.reserve(list.size());
  for (const Exposure& e : list) {
    const uint64_t w[3] = {e.gate->word, e.gate_value.hash(), e.rule_id.hash()};
    words.push_back(hash_words(w, 3));
  }
  return hash_words(words);
}

// Only the part before the first "::" is judged. "prompt:abc1::v2" passes because "abc1" is
// letters and digits; "prompt:" fails for want of a name and "prompt:a_b" because of the
// underscore. "prompt_targeting_rules::x" fails too, since the cut removes the colon that its
// prefix needs.
bool is_prompt_key(std::string_view name) {
  const std::string_view head = name.substr(0, name.find("::"));
  constexpr std::string_view kRules = "prompt_targeting_rules:";
  if (head.starts_with(kRules)) return head.size() > kRules.size();
  for (std::string_view prefix : {std::string_view("prompt:"), std::string_view("agent:")}) {
    if (!head.starts_with(prefix)) continue;
    const std::string_view rest = head.substr(prefix.size());
    if (rest.empty()) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
  }
  return false;
}

std::optional<DynamicValue> resolve_target_app_id(const ClientInitResponseOptions& options,
                                                  const specs::SpecsResponseFull& specs) {
  // A non-empty app ID in the options wins over anything found through the client key.
  if (options.app_id && !options.app_id->empty()) return DynamicValue::from_str(*options.app_id);
  std::optional<DynamicValue> app = specs.app_id;
  if (!options.client_sdk_key) return app;
  const std::string& key = *options.client_sdk_key;
  // With a client key, a map that is present replaces the answer so far, even when the key is not
  // in it. The hashed map is read last and so has the final say; specs.app_id survives only if
  // both maps are absent.
  if (specs.sdk_keys_to_app_ids) {
    auto it = specs.sdk_keys_to_app_ids->find(key);
    app = it == specs.sdk_keys_to_app_ids->end() ? std::nullopt : std::optional<DynamicValue>(it->second);
  }
  if (specs.hashed_sdk_keys_to_app_ids) {
    // The lookup uses djb2 whatever algorithm the response itself uses.
    auto it = specs.hashed_sdk_keys_to_app_ids->find(hash_string(key, HashAlgorithm::Djb2));
    app = it == specs.hashed_sdk_keys_to_app_ids->end() ? std::nullopt : std::optional<DynamicValue>(it->second);
  }
  return app;
}

// A filter exists only if the caller named a client key or a non-empty app ID and the resolved ID
// is a string. In the other cases nothing is filtered by app.
std::optional<std::string> target_app_filter(const ClientInitResponseOptions& options, const DynamicValue* resolved) {
  const bool requested = options.client_sdk_key || (options.app_id && !options.app_id->empty());
  if (!requested || !resolved) return std::nullopt;
  std::optional<std::string_view> text = resolved->string_view();
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Without a filter nothing is excluded. With one, an entity must list the app: a missing list and
// an empty list both exclude it.
bool is_excluded_by_target_app(const std::optional<std::string>& app,
                               const std::optional<specs::InternedList>& target_app_ids) {
  if (!app) return false;
  if (!target_app_ids) return true;
  return std::none_of(target_app_ids->begin(), target_app_ids->end(),
                      [&](const InternedString& id) { return id.as_str() == *app; });
}

bool is_filtered_out_by_name(const ClientInitResponseOptions& options, std::string_view entity,
                             std::string_view name) {
  const std::optional<NameFilter>* filter = nullptr;
  if (entity == "feature_gate") {
    filter = &options.feature_gate_filter;
  } else if (entity == "experiment") {
    filter = &options.experiment_filter;
  } else if (entity == "dynamic_config") {
    filter = &options.dynamic_config_filter;
  } else if (entity == "layer") {
    filter = &options.layer_filter;
  }
  // An entity type not named above leaves the pointer null and is not filtered. The second test is
  // for a type whose filter the caller did not set.
  return filter && *filter && !(*filter)->contains(std::string(name));
}

SdkInfo build_sdk_info() {
  TavriloMetadata m = TavriloMetadata::get_copy_for_logging().value_or(TavriloMetadata{});
  return {{"sdkType", std::move(m.sdk_type)},
          {"sdkVersion", std::move(m.sdk_version)},
          {"sessionId", std::move(m.session_id)}};
}

void write_sdk_info(json::JsonWriter& w, const SdkInfo& info) {
  w.key("sdkInfo");
  w.begin_object();
  for (const auto& [k, v] : info) write_text_field(w, k, v);
  w.end_object();
}

// IDs that are not strings are skipped. A user whose custom IDs are all skipped still gets an
// empty map, while a user without custom IDs leaves the field as it was. The ordered map gives the
// keys a fixed order.
EvaluatedKeys build_evaluated_keys(const UserData* user) {
  EvaluatedKeys keys;
  if (!user) return keys;
  if (user->user_id) {
    if (auto text = user->user_id->string_view()) keys.user_id = InternedString::intern_str(*text);
  }
  if (user->custom_ids) {
    std::map<std::string, InternedString> ids;
    for (const auto& entry : *user->custom_ids) {
      if (auto text = entry.value.string_view()) ids.emplace(entry.key, InternedString::intern_str(*text));
    }
    keys.custom_ids = std::move(ids);
  }
  return keys;
}

// Adds the djb2 hashes of "key:value" texts, so the order of the attributes does not matter. The
// unsigned sum wraps at 32 bits: hashes 4294967295 and 2 give "1". A value that is not a string
// contributes its key and colon only, and no attributes at all gives no sum.
std::optional<std::string> sum_key_hashes(const UserData* user) {
  if (!user || !user->private_attributes || user->private_attributes->empty()) return std::nullopt;
  uint32_t sum = 0;
  std::string text;
  for (const auto& entry : *user->private_attributes) {
    text.assign(entry.key);
    text += ':';
    if (auto v = entry.value.string_view()) text += *v;
    sum += djb2_hash(text);
  }
  return std::to_string(sum);
}

namespace {

// The first three fields are common to the parameter types; the rest depend on the alternative
// held. The last branch handles whatever the tests before it did not, so a new alternative needs
// its own branch ahead of it.
void write_parameter(json::JsonWriter& w, const specs::Parameter& p) {
  w.begin_object();
  std::visit(
      [&](const auto& v) {
        write_field(w, "name", v.name);
        write_text_field(w, "ref_type", v.ref_type);
        write_text_field(w, "param_type", v.param_type);
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, specs::StaticValueParameter>) {
          w.key("value");
          w.tree(v.value);
        } else if constexpr (std::is_same_v<T, specs::GateParameter>) {
          write_text_field(w, "gate_name", v.gate_name);
          w.key("pass_value");
          w.tree(v.pass_value);
          w.key("fail_value");
          w.tree(v.fail_value);
        } else if constexpr (std::is_same_v<T, specs::DynamicConfigParameter>) {
          write_text_field(w, "config_name", v.config_name);
          write_text_field(w, "param_name", v.param_name);
        } else if constexpr (std::is_same_v<T, specs::ExperimentParameter>) {
          write_text_field(w, "experiment_name", v.experiment_name);
          write_text_field(w, "param_name", v.param_name);
        } else {
          write_text_field(w, "layer_name", v.layer_name);
          write_text_field(w, "param_name", v.param_name);
        }
      },
      p);
  w.end_object();
}

// The referenced entity's name, hashed.
specs::Parameter hashed_parameter(specs::Parameter p, HashedNames& names) {
  // Works on the by-value copy, so the names in the shared specs stay plain. Static values refer
  // to no entity and pass through unchanged, and param_name is not hashed.
  auto rehash = [&](std::string& s) { s = names.hash(s); };
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, specs::GateParameter>) rehash(v.gate_name);
        if constexpr (std::is_same_v<T, specs::DynamicConfigParameter>) rehash(v.config_name);
        if constexpr (std::is_same_v<T, specs::ExperimentParameter>) rehash(v.experiment_name);
        if constexpr (std::is_same_v<T, specs::LayerParameter>) rehash(v.layer_name);
      },
      p);
  return p;
}

void write_trigger(json::JsonWriter& w, const SessionTrigger& t) {
  w.begin_object();
  if (t.values) write_field(w, "values", *t.values);
  if (t.passes_sampling) write_bool_field(w, "passes_sampling", *t.passes_sampling);
  w.end_object();
}

// An absent map writes no key, while a present but empty one writes an empty object.
void write_triggers(json::JsonWriter& w, std::string_view key, const std::optional<SessionTriggers>& triggers) {
  if (!triggers) return;
  w.key(key);
  w.begin_object();
  for (const auto& [name, t] : *triggers) {
    w.key(name);
    write_trigger(w, t);
  }
  w.end_object();
}

// Each thread seeds its own generator once, so no lock is needed. Draws lie from 0.0 up to but not
// including 1.0.
double sampling_draw() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

}  // namespace

// An unset value leaves the key out altogether; null is not written.
void write_if_present(json::JsonWriter& w, std::string_view key, const std::optional<InternedString>& v) {
  if (v) write_text_field(w, key, v->as_str());
}
void write_if_present(json::JsonWriter& w, std::string_view key, std::optional<bool> v) {
  if (v) write_bool_field(w, key, *v);
}

void write_common_fields(json::JsonWriter& w, const CommonFields& c, bool has_updates) {
  w.key("time");
  w.uint(c.time);
  write_bool_field(w, "has_updates", has_updates);
  write_text_field(w, "hash_used", c.hash_used);
  write_user_field(w, c.user);
  write_sdk_info(w, c.sdk_info);
  // Written as an empty object in every response.
  w.key("sdkParams");
  w.begin_object();
  w.end_object();
  write_evaluated_keys_field(w, c.evaluated_keys);
}

void write_param_stores_field(json::JsonWriter& w, const ParamStores& stores) {
  w.key("param_stores");
  w.begin_object();
  for (const auto& [name, params] : stores) {
    w.key(name);
    w.begin_object();
    for (const auto& [param_name, p] : params) {
      w.key(param_name);
      write_parameter(w, p);
    }
    w.end_object();
  }
  w.end_object();
}

void write_session_replay_fields(json::JsonWriter& w, const SessionReplayFields& f) {
  write_if_present(w, "can_record_session", f.can_record_session);
  if (f.session_recording_rate) write_float_field(w, "session_recording_rate", f.session_recording_rate);
  write_if_present(w, "recording_blocked", f.recording_blocked);
  write_if_present(w, "passes_session_recording_targeting", f.passes_session_recording_targeting);
  write_triggers(w, "session_recording_event_triggers", f.session_recording_event_triggers);
  write_triggers(w, "session_recording_exposure_triggers", f.session_recording_exposure_triggers);
  if (const auto& p = f.session_recording_privacy_settings) {
    w.key("session_recording_privacy_settings");
    w.begin_object();
    write_text_field(w, "privacy_mode", p->privacy_mode.as_str());
    if (p->unmasked_elements) write_field(w, "unmasked_elements", *p->unmasked_elements);
    if (p->masked_elements) write_field(w, "masked_elements", *p->masked_elements);
    if (p->blocked_elements) write_field(w, "blocked_elements", *p->blocked_elements);
    w.end_object();
  }
}

// ---- Walk

Walk::Walk(eval::EvaluatorContext& context, const ClientInitResponseOptions& opts)
    : ctx(context),
      options(opts),
      specs(context.specs_data),
      names(opts.hash_algorithm.value_or(HashAlgorithm::Djb2)),
      checksum(opts.previous_response_hash.has_value()),
      app_filter_(target_app_filter(opts, context.app_id)) {}

// The pairs point into the specs map, so they hold only while that map is unchanged. Null specs
// are passed over.
std::vector<Walk::Named> Walk::collect(const specs::SpecsHashMap& map) const {
  std::vector<Named> out;
  out.reserve(map.size());
  for (const auto& [name, spec] : map) {
    if (spec) out.emplace_back(&name, spec.get());
  }
  // Sorted only when a checksum needs an order that does not depend on the map.
  if (checksum && out.size() >= 2) {
    // Compares the text of the names, which gives the same order in any process; sums made by
    // different servers can then agree.
    std::sort(out.begin(), out.end(), [](const Named& a, const Named& b) { return a.first->as_str() < b.first->as_str(); });
  }
  return out;
}

// These tests need only the name and the spec, so an entity ruled out here costs no evaluation.
bool Walk::skipped_before_evaluation(const InternedString& name, const specs::Spec& spec) const {
  const std::string_view entity = spec.entity.as_str();
  if (entity == "segment" || entity == "holdout") return true;
  if (entity == "dynamic_config" && is_prompt_key(name.as_str())) return true;
  if (is_filtered_out_by_name(options, entity, name.as_str())) return true;
  return is_excluded_by_target_app(app_filter_, spec.target_app_ids);
}

// Reads the context's current result, so it must be called after this spec has been evaluated and
// before anything resets the result.
bool Walk::skipped_after_evaluation(const specs::Spec& spec) const {
  const eval::EvaluatorResult& r = ctx.result;
  const std::string_view entity = spec.entity.as_str();
  if (options.remove_default_value_gates.value_or(false) && entity == "feature_gate") {
    // A gate is dropped only if it is false through the plain default rule and has no exposures.
    // One that is false by default but carries an exposure stays, as dropping it would lose that
    // exposure.
    const bool default_rule = r.rule_id && r.rule_id->as_str() == "default" && !r.rule_id_suffix;
    if (default_rule && !r.bool_value && r.secondary_exposures.empty()) return true;
  }
  return options.remove_experiments_in_layers.value_or(false) && entity == "experiment" && r.is_in_layer;
}

// Copies the current result into e, which must come in fresh: fields without a source are not
// reset. e keeps pointers to the name and to the context's result, so the sink has to finish with
// it before the next evaluation.
void Walk::fill(EvaluatedEntity& e, EntryKind kind, const InternedString& name) {
  const eval::EvaluatorResult& r = ctx.result;
  e.kind = kind;
  e.name = &name;
  e.hashed_name = names.hash(name.as_str());
  if (r.rule_id) {
    // A rule ID "abc" with suffix "x" becomes "abc:x"; without a suffix the interned ID is reused
    // as it is.
    if (r.rule_id_suffix) {
      std::string joined(r.rule_id->as_str());
      joined += ':';
      joined += r.rule_id_suffix;
      e.rule_id = InternedString::intern_str(joined);
    } else {
      e.rule_id = *r.rule_id;
    }
  }
  if (r.id_type) {
    const std::string_view t = r.id_type->as_str();
    // Worked out before the removal option is looked at, so is_device_based stays right even when
    // the ID type is left out.
    e.is_device_based = t == "stableID" || t == "stableid";
    if (!options.remove_id_type.value_or(false)) e.id_type = *r.id_type;
  }
  e.result = &r;
  e.exposures = process_secondary_exposures(r.secondary_exposures, names);
  if (r.undelegated_secondary_exposures) {
    e.undelegated = process_secondary_exposures(*r.undelegated_secondary_exposures, names);
  }
}

ParamStores Walk::build_param_stores() {
  ParamStores out;
  if (!specs.param_stores) {
    // Zero stands for having no stores. Each path adds exactly one word, so the session replay
    // word that follows keeps its place.
    if (checksum) words.push_back(0);
    return out;
  }
  std::vector<uint64_t> store_words;
  for (const auto& [name, store] : *specs.param_stores) {
    if (is_excluded_by_target_app(app_filter_, store.target_app_ids)) continue;
    if (options.param_store_filter && !options.param_store_filter->contains(std::string(name.as_str()))) continue;
    specs::ParameterMap params;
    params.reserve(store.parameters.size());
    // Parameter names stay plain as keys; only the entity names that the parameters refer to are
    // hashed.
    for (const auto& [param_name, p] : store.parameters) params.emplace(param_name, hashed_parameter(p, names));
    out.emplace_back(names.hash(name.as_str()), std::move(params));
    if (checksum) {
      // A store counts by its name and version, with 0 for a missing version. Its parameters are
      // not hashed, so a change in them reaches the checksum only through the version.
      store_words.push_back(name.hash());
      store_words.push_back(store.version.value_or(0));
    }
  }
  if (checksum) words.push_back(hash_words(store_words));
  return out;
}

SessionReplayFields Walk::build_session_replay_fields() {
  SessionReplayFields f;
  if (!specs.session_replay_info) {
    if (checksum) words.push_back(0);
    return f;
  }
  const specs::SessionReplayInfo& info = *specs.session_replay_info;
  f.recording_blocked = info.recording_blocked;
  // Starts from whether recording is blocked. The later steps can only turn it off, so their order
  // does not change the outcome.
  f.can_record_session = !info.recording_blocked.value_or(false);
  if (info.targeting_gate) {
    // The gate is evaluated in the same context as the entities, so their results must no longer
    // be needed. The second reset keeps this gate's result from reaching later users of the
    // context.
    ctx.reset_result();
    Result<bool> found = eval::Evaluator::evaluate(ctx, *info.targeting_gate, eval::SpecKind::Gate);
    const bool passes = found.ok() && ctx.result.bool_value;  // an error counts as not passing
    f.passes_session_recording_targeting = passes;
    if (!passes) f.can_record_session = false;
    ctx.reset_result();
  }
  // One draw serves the session rate and all the triggers, so the decisions agree with each other.
  // With a draw of 0.3, a session rate of 0.5 allows recording, a trigger rate of 0.4 passes and
  // one of 0.2 does not.
  const double draw = sampling_draw();
  if (info.sampling_rate) {
    f.session_recording_rate = info.sampling_rate;
    // A draw equal to the rate passes, here as in the trigger test below. A rate of 1 cannot fail,
    // because draws stay below 1.
    if (draw > *info.sampling_rate) f.can_record_session = false;
  }
  std::vector<uint64_t> event_words, exposure_words;
  // Copies one trigger map and, for a checksum, gathers a word per trigger in trigger_words. The
  // word uses the plain name even where the key written is hashed.
  auto copy = [&](const std::optional<specs::SessionReplayTriggerMap>& in, bool hashed,
                  std::vector<uint64_t>& trigger_words) -> std::optional<SessionTriggers> {
    if (!in) return std::nullopt;
    SessionTriggers out;
    out.reserve(in->size());
    for (const auto& [name, t] : *in) {
      SessionTrigger st{t.values, std::nullopt};
      // A trigger without a rate leaves the flag unset, so its key is missing from the JSON.
      if (t.sampling_rate) st.passes_sampling = draw <= *t.sampling_rate;
      if (checksum) {
        std::vector<uint64_t> w{name.hash(), flag_word(st.passes_sampling)};
        if (st.values) {
          for (const InternedString& v : *st.values) w.push_back(v.hash());
        }
        trigger_words.push_back(hash_words(w));
      }
      out.emplace_back(hashed ? names.hash(name.as_str()) : std::string(name.as_str()), std::move(st));
    }
    return out;
  };
  // Event names go out plain; exposure triggers are named after entities, so their names are
  // hashed.
  f.session_recording_event_triggers = copy(info.session_recording_event_triggers, false, event_words);
  f.session_recording_exposure_triggers = copy(info.session_recording_exposure_triggers, true, exposure_words);
  f.session_recording_privacy_settings = info.session_recording_privacy_settings;
  if (checksum) {
    // The flags include the outcome of the draw, so a changed sampling decision also changes the
    // checksum. The rate and the privacy settings are not among the words.
    const uint64_t flags[3] = {flag_word(f.can_record_session), flag_word(f.recording_blocked),
                               flag_word(f.passes_session_recording_targeting)};
    const uint64_t w[3] = {hash_words(flags, 3), hash_words(event_words), hash_words(exposure_words)};
    words.push_back(hash_words(w, 3));
  }
  return f;
}

// Call it once, after the walk: it resets the context's result and appends to words, so a second
// call would alter the checksum. Parameter stores come before session replay for the same reason,
// as swapping them would reorder the words.
CommonFields Walk::build_common_fields(const GcirContext& gcir) {
  CommonFields c;
  c.param_stores = build_param_stores();
  c.evaluated_keys = build_evaluated_keys(gcir.user.data());
  c.session = build_session_replay_fields();
  c.time = specs.time;
  c.hash_used = std::string(hash_used_text(names.algorithm()));
  c.user = gcir.user;
  c.sdk_info = build_sdk_info();
  c.pa_hash = gcir.pa_hash;
  return c;
}

}  // namespace tavrilo::events::gcir
