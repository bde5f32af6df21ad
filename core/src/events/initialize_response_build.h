// The parts every initialize-response form shares: the walk that evaluates
// each gate, dynamic config, CMAB config and layer for one user with the
// request's skips and filters, the hashing of names, the de-duplicated
// secondary exposures, and the user, parameter-store and session-recording
// fields. A build runs under the caller's specs snapshot and logs nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/hashing.h"
#include "eval/evaluator.h"
#include "eval/evaluator_context.h"
#include "events/initialize_response_options.h"
#include "events/sdk_record_writers.h"
#include "events/user_loggable.h"
#include "json/json_writer.h"
#include "specs/records.h"
#include "specs/specs_response.h"

namespace tavrilo::events::gcir {

// Fixed-seed hash of a word sequence: the same in every process, so a
// checksum can be compared with one an earlier process produced.
[[nodiscard]] uint64_t hash_words(const uint64_t* words, size_t n);
[[nodiscard]] inline uint64_t hash_words(const std::vector<uint64_t>& w) { return hash_words(w.data(), w.size()); }
// The word of an optional flag: 0 false, 1 true, 2 absent.
[[nodiscard]] inline uint64_t flag_word(std::optional<bool> b) { return b ? uint64_t(*b) : 2; }
// Object values by their content hash; the literals by kind.
[[nodiscard]] uint64_t returnable_word(const specs::DynamicReturnable& v);

// "djb2", "none" or "sha256".
[[nodiscard]] std::string_view hash_used_text(HashAlgorithm algorithm);

// A hashed name and the word of its text.
struct HashedName {
  std::string text;
  uint64_t word = 0;
};

// Names hashed with one algorithm, each at most once per build. Entries
// never move, so views of them stay valid for the cache's life.
class HashedNames {
 public:
  explicit HashedNames(HashAlgorithm algorithm) : algorithm_(algorithm) {}
  HashedNames(HashedNames&&) noexcept = default;
  HashedNames& operator=(HashedNames&&) noexcept = default;
  [[nodiscard]] HashAlgorithm algorithm() const { return algorithm_; }
  [[nodiscard]] const HashedName& get(const InternedString& name);
  // Uncached, for names met once (entity names).
  [[nodiscard]] std::string hash(std::string_view name) const { return hash_string(name, algorithm_); }

 private:
  HashAlgorithm algorithm_;
  std::unordered_map<InternedString, HashedName, specs::StoredHash> cache_;
};

// A secondary exposure as responses carry it: the gate name hashed.
struct Exposure {
  const HashedName* gate = nullptr;  // owned by the build's HashedNames
  InternedString gate_value;
  InternedString rule_id;
};
using ExposureList = std::vector<Exposure>;

// Drops repeats (same gate, value and rule) keeping the first; hashes the gates.
[[nodiscard]] ExposureList process_secondary_exposures(const std::vector<eval::SecondaryExposure>& list,
                                                       HashedNames& names);
// {"gate", "gateValue", "ruleID"}.
void write_exposure(json::JsonWriter& w, const Exposure& e);
// The word of one exposure list for checksums.
[[nodiscard]] uint64_t exposures_word(const ExposureList& list);

// The part before the first "::" is "prompt_targeting_rules:" and more, or
// "prompt:" / "agent:" followed by ASCII letters and digits only.
[[nodiscard]] bool is_prompt_key(std::string_view name);

// The target app: the options' app ID when non-empty; else, with a client
// SDK key, its entry in sdk_keys_to_app_ids and then (deciding) in
// hashed_sdk_keys_to_app_ids under the key's djb2 text; else the specs' own.
[[nodiscard]] std::optional<DynamicValue> resolve_target_app_id(const ClientInitResponseOptions& options,
                                                                const specs::SpecsResponseFull& specs);
// The app text entities are filtered by, or none when no filtering applies.
[[nodiscard]] std::optional<std::string> target_app_filter(const ClientInitResponseOptions& options,
                                                           const DynamicValue* resolved);
// With a filter, an entity without target apps, or without this one, is left out.
[[nodiscard]] bool is_excluded_by_target_app(const std::optional<std::string>& app,
                                             const std::optional<specs::InternedList>& target_app_ids);
// The filter chosen by the spec's entity type; other types are never filtered.
[[nodiscard]] bool is_filtered_out_by_name(const ClientInitResponseOptions& options, std::string_view entity,
                                           std::string_view name);

// ---- shared response fields

using SdkInfo = std::vector<std::pair<std::string, std::string>>;
// {"sdkType", "sdkVersion", "sessionId"} of the SDK metadata.
[[nodiscard]] SdkInfo build_sdk_info();
void write_sdk_info(json::JsonWriter& w, const SdkInfo& info);

// The userID and the customIDs with a text form; each absent when none.
[[nodiscard]] EvaluatedKeys build_evaluated_keys(const UserData* user);
// Sum, wrapping at 2^32, of the djb2 hashes of "key:" plus the text of each
// private attribute (the key and ":" alone for values without text).
[[nodiscard]] std::optional<std::string> sum_key_hashes(const UserData* user);

// One parameter store: parameter name -> parameter, entity names hashed.
using ParamStores = std::vector<std::pair<std::string, specs::ParameterMap>>;
void write_param_stores_field(json::JsonWriter& w, const ParamStores& stores);

struct SessionTrigger {
  std::optional<specs::InternedList> values;
  std::optional<bool> passes_sampling;
};
using SessionTriggers = std::vector<std::pair<std::string, SessionTrigger>>;
struct SessionReplayFields {
  std::optional<bool> can_record_session;
  std::optional<double> session_recording_rate;
  std::optional<bool> recording_blocked;
  std::optional<bool> passes_session_recording_targeting;
  std::optional<SessionTriggers> session_recording_event_triggers;
  std::optional<SessionTriggers> session_recording_exposure_triggers;
  std::optional<specs::SessionReplayPrivacySetting> session_recording_privacy_settings;
};
// The fields that are set, in their fixed order.
void write_session_replay_fields(json::JsonWriter& w, const SessionReplayFields& f);

// Optional members, written only when present.
void write_if_present(json::JsonWriter& w, std::string_view key, const std::optional<InternedString>& v);
void write_if_present(json::JsonWriter& w, std::string_view key, std::optional<bool> v);

// What every form carries besides its entries.
struct CommonFields {
  uint64_t time = 0;
  std::string hash_used;
  TavriloUserLoggable user;
  SdkInfo sdk_info;
  EvaluatedKeys evaluated_keys;
  ParamStores param_stores;
  SessionReplayFields session;
  std::optional<std::string> pa_hash;
};

// "time", "has_updates", "hash_used", "user", "sdkInfo", "sdkParams", "evaluated_keys".
void write_common_fields(json::JsonWriter& w, const CommonFields& c, bool has_updates);

// The loggable user and the private-attributes hash of one request.
struct GcirContext {
  TavriloUserLoggable user;
  std::optional<std::string> pa_hash;

  GcirContext() = default;
  explicit GcirContext(TavriloUserLoggable u) : user(std::move(u)), pa_hash(sum_key_hashes(user.data())) {}
};

// ---- the walk over every entity

enum class EntryKind : uint8_t { Gate, DynamicConfig, Experiment, Autotune, Layer };

// One evaluated entity, handed to the form's sink. `result` is the
// context's and valid only during the call.
struct EvaluatedEntity {
  EntryKind kind = EntryKind::Gate;
  const InternedString* name = nullptr;  // as the specs name it
  const specs::Spec* spec = nullptr;     // none for CMAB configs
  std::string hashed_name;
  InternedString rule_id;
  std::optional<InternedString> id_type;  // cleared with removeIdType
  bool is_device_based = false;
  const eval::EvaluatorResult* result = nullptr;
  ExposureList exposures;
  std::optional<ExposureList> undelegated;

  [[nodiscard]] const specs::DynamicReturnable* value() const { return result->json_value.get(); }
  // Experiment flags are reported for specs of entity type "experiment" only.
  [[nodiscard]] bool is_experiment_entity() const { return spec && spec->entity.as_str() == "experiment"; }
};

enum class Pass : uint8_t { Gates, DynamicConfigs, Autotune, Layers };

// One build's state: the evaluator context of the user, the options, the
// name cache and, when a previous response hash was given, the checksum words.
class Walk {
 public:
  Walk(eval::EvaluatorContext& ctx, const ClientInitResponseOptions& options);

  // Calls sink.entity(EvaluatedEntity&) for each kept entity and
  // sink.end_pass(Pass) after each pass; the first failed evaluation of a
  // gate, dynamic config or layer ends the walk with its error.
  template <class Sink>
  [[nodiscard]] Result<void> run(Sink& sink);

  // Parameter stores (checksum word appended when needed).
  [[nodiscard]] ParamStores build_param_stores();
  // Evaluates the targeting gate; draws one sampling number.
  [[nodiscard]] SessionReplayFields build_session_replay_fields();
  // Every common field but the entries.
  [[nodiscard]] CommonFields build_common_fields(const GcirContext& gcir);

  eval::EvaluatorContext& ctx;
  const ClientInitResponseOptions& options;
  const specs::SpecsResponseFull& specs;
  HashedNames names;
  const bool checksum;             // previous_response_hash given
  std::vector<uint64_t> words;     // checksum accumulator

 private:
  using Named = std::pair<const InternedString*, const specs::Spec*>;
  [[nodiscard]] std::vector<Named> collect(const specs::SpecsHashMap& map) const;
  [[nodiscard]] bool skipped_before_evaluation(const InternedString& name, const specs::Spec& spec) const;
  [[nodiscard]] bool skipped_after_evaluation(const specs::Spec& spec) const;
  // Fills the entity's shared fields from the context's result.
  void fill(EvaluatedEntity& e, EntryKind kind, const InternedString& name);
  template <class Sink>
  [[nodiscard]] Result<void> run_pass(Sink& sink, Pass pass, const specs::SpecsHashMap& map);
  template <class Sink>
  void run_autotune(Sink& sink);

  std::optional<std::string> app_filter_;
};

template <class Sink>
Result<void> Walk::run_pass(Sink& sink, Pass pass, const specs::SpecsHashMap& map) {
  for (const auto& [name, spec] : collect(map)) {
    if (skipped_before_evaluation(*name, *spec)) continue;
    EntryKind kind = EntryKind::Gate;
    eval::SpecKind spec_kind = eval::SpecKind::Gate;
    if (pass == Pass::DynamicConfigs) {
      const bool plain = spec->entity.as_str() == "dynamic_config";
      kind = plain ? EntryKind::DynamicConfig : EntryKind::Experiment;
      spec_kind = plain ? eval::SpecKind::DynamicConfig : eval::SpecKind::Experiment;
    } else if (pass == Pass::Layers) {
      kind = EntryKind::Layer;
      spec_kind = eval::SpecKind::Layer;
    }
    ctx.reset_result();
    Result<bool> found = eval::Evaluator::evaluate(ctx, *name, spec_kind);
    if (!found.ok()) return found.error();
    if (skipped_after_evaluation(*spec)) continue;
    EvaluatedEntity e;
    fill(e, kind, *name);
    e.spec = spec;
    sink.entity(e);
  }
  sink.end_pass(pass);
  return {};
}

template <class Sink>
void Walk::run_autotune(Sink& sink) {
  if (specs.cmab_configs) {
    for (const auto& [name, cmab] : *specs.cmab_configs) {
      if (options.experiment_filter && !options.experiment_filter->contains(name)) continue;
      if (is_excluded_by_target_app(app_filter_, cmab.target_app_ids)) continue;
      ctx.reset_result();
      const InternedString interned = InternedString::intern_str(name);
      Result<bool> found = eval::Evaluator::evaluate(ctx, interned, eval::SpecKind::Experiment);
      if (!found.ok()) continue;  // a CMAB failure leaves the rest of the response standing
      EvaluatedEntity e;
      fill(e, EntryKind::Autotune, interned);
      sink.entity(e);
    }
  }
  sink.end_pass(Pass::Autotune);
}

template <class Sink>
Result<void> Walk::run(Sink& sink) {
  if (Result<void> r = run_pass(sink, Pass::Gates, specs.feature_gates); !r.ok()) return r;
  if (Result<void> r = run_pass(sink, Pass::DynamicConfigs, specs.dynamic_configs); !r.ok()) return r;
  run_autotune(sink);
  return run_pass(sink, Pass::Layers, specs.layer_configs);
}

}  // namespace tavrilo::events::gcir
