// The records of the specs response: conditions, rules, specs, parameter
// stores, CMAB configs, session-replay and auto-capture settings, config
// mappings. All are immutable once read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "specs_response/dynamic_returnable.h"
#include "specs_response/evaluator_value.h"
#include "specs_response/model_types.h"

namespace tavrilo::specs {

// ---- conditions ----

struct Condition {
  InternedString type;
  // Empty when the condition has no target value; the writer then puts null under "targetValue".
  std::optional<EvaluatorValue> target_value;
  std::optional<InternedString> operator_;  // "operator" on the wire
  // A DynamicString, so a text of "true" or "false" is written out as a boolean.
  std::optional<DynamicString> field;
  std::optional<InternedMap<InternedString>> additional_values;
  DynamicString id_type;
  std::optional<InternedString> checksum;
};

// Looks conditions up by the keys that Rule::conditions lists.
class ConditionMap {
 public:
  // Gives back the condition the key held before, if any.
  std::optional<Condition> insert(InternedString key, Condition condition) {
    return map_insert(map_, std::move(key), std::move(condition));
  }
  // The pointer leads into the map, so use it only while the map and that entry live. A key that
  // is not found gives nullptr, which a caller has to check.
  const Condition* get(const InternedString& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

 private:
  InternedMap<Condition> map_;
};

// ---- rules ----

struct Rule {
  InternedString name;
  // On a rule filled in by hand this stays 0 until it is set.
  double pass_percentage = 0;
  DynamicReturnable return_value;
  InternedString id;
  std::optional<InternedString> salt;
  InternedList conditions;  // keys into the condition map
  DynamicString id_type;
  std::optional<InternedString> group_name;
  std::optional<InternedString> config_delegate;
  // Three states: unset is left out when written, while true and false are both written.
  std::optional<bool> is_experiment_group;
  // A whole number here, unlike the sampling rates of the session-replay records, which are
  // doubles.
  std::optional<uint64_t> sampling_rate;
};

// ---- specs ----

struct Spec {
  // Optional here and in conditions and parameter stores, but a spec without one is written
  // without the key, where the other two write null.
  std::optional<InternedString> checksum;
  InternedString type;
  InternedString salt;
  // Copying a spec shares this value's parsed object and does not duplicate it.
  DynamicReturnable default_value;
  bool enabled = false;
  std::vector<Rule> rules;
  InternedString id_type;
  // Copies of the spec share this one list, which is const and so cannot be changed through any of
  // them.
  std::shared_ptr<const InternedList> explicit_parameters;  // null when none
  InternedString entity;
  std::optional<bool> has_shared_params;
  std::optional<bool> is_active;
  std::optional<uint32_t> version;
  std::optional<InternedList> target_app_ids;
  std::optional<bool> forward_all_exposures;
  std::optional<InternedList> fields_used;
  std::optional<bool> use_new_layer_eval;

  // Takes the spec by value and moves it in, so a caller that passes a temporary or uses std::move
  // copies nothing. From here on the spec can be read but not changed.
  static std::shared_ptr<const Spec> into_arc(Spec spec) { return std::make_shared<const Spec>(std::move(spec)); }
};

// Spec name -> shared spec. Buckets come from the name's stored hash, mixed
// with two random keys drawn per map.
class SpecsHashMap {
  struct Hasher {
    // The keys are part of the hasher, and so of each map's state. A name must be hashed with the
    // same pair on insert and on lookup, or it would land in another bucket and not be found.
    uint64_t k0, k1;
    size_t operator()(const InternedString& s) const;
  };
  using Map = std::unordered_map<InternedString, std::shared_ptr<const Spec>, Hasher>;

 public:
  // Each map built this way draws its own keys, so two maps with the same names may iterate in
  // different orders.
  SpecsHashMap();
  // Moving takes the hasher along with the table, so the stored names still match their buckets.
  SpecsHashMap(SpecsHashMap&&) noexcept = default;
  SpecsHashMap& operator=(SpecsHashMap&&) noexcept = default;
  // A copy duplicates the table and its hash keys but shares the specs, as the values are shared
  // pointers.
  SpecsHashMap(const SpecsHashMap&) = default;
  SpecsHashMap& operator=(const SpecsHashMap&) = default;

  // Gives back the spec the name held before, if any.
  std::shared_ptr<const Spec> insert(InternedString name, std::shared_ptr<const Spec> spec);
  // Borrowed view of the spec under `name`; nullptr when absent.
  const Spec* find(const InternedString& name) const;
  // For callers that hold plain text and no interned name. The result is borrowed: it lasts only
  // as long as something still owns the spec.
  const Spec* find(std::string_view name) const;
  // A shared reference (for results that outlive the response).
  std::shared_ptr<const Spec> get(const InternedString& name) const;
  // Costs a reference count change where find does not, but the spec stays alive even after the
  // map is gone.
  std::shared_ptr<const Spec> get(std::string_view name) const;

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // (name, shared spec) pairs in table order, which is not defined.
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// ---- parameter stores ----

struct StaticValueParameter {
  // The parameter kinds carry no tag for their type. The reader tells them apart by trying each
  // kind on the same value, so a change to a kind's members can change which one a document is
  // read as.
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  // Any JSON value, kept as a tree and written back as it is.
  ordered_json value;
};

struct GateParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string gate_name;
  // Both outcomes are full JSON values, so they need not have the same type.
  ordered_json pass_value;
  ordered_json fail_value;
};

struct DynamicConfigParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string config_name;
  // Names the parameter inside the source that config_name points to; the next two kinds follow
  // the same pattern.
  std::string param_name;
};

struct ExperimentParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string experiment_name;
  std::string param_name;
};

struct LayerParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string layer_name;
  std::string param_name;
};

// The kind is the variant index, in this declaration order.
using Parameter =
    std::variant<StaticValueParameter, GateParameter, DynamicConfigParameter, ExperimentParameter, LayerParameter>;
// The numbers must follow the order of the variant's alternatives, because parameter_kind casts
// the index directly. A LayerParameter has index 4, which gives Layer; reordering one list alone
// would mislabel the kinds.
enum class ParameterKind : uint8_t { StaticValue = 0, Gate = 1, DynamicConfig = 2, Experiment = 3, Layer = 4 };
inline ParameterKind parameter_kind(const Parameter& p) { return ParameterKind(p.index()); }

using ParameterMap = std::unordered_map<std::string, Parameter>;

struct ParameterStore {
  ParameterMap parameters;
  // Unset and empty differ: the writer gives null for the first and [] for the second.
  std::optional<InternedList> target_app_ids;
  std::optional<uint32_t> version;
  std::optional<InternedString> checksum;
};

using ParameterStoreMap = InternedMap<ParameterStore>;

// ---- CMAB configs ----

struct CMABGroupConfig {
  double alpha = 0;
  double intercept = 0;
  uint64_t records = 0;
  std::unordered_map<std::string, double> weights_numerical;
  // An outer key leads to a second map, whose keys lead to the weights.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> weights_categorical;
};

struct CMABGroup {
  std::string name;
  DynamicReturnable parameter_values;
  InternedString id;
};

struct CMABConfig {
  std::string salt;
  std::optional<InternedList> target_app_ids;
  DynamicReturnable default_value;
  DynamicString id_type;
  bool enabled = false;
  uint32_t version = 0;
  double sample_rate = 0;
  bool higher_is_better = false;
  std::vector<CMABGroup> groups;
  // Left empty when there is no config at all, which is different from a map with no entries.
  std::optional<std::unordered_map<std::string, CMABGroupConfig>> config;
  std::optional<InternedString> targeting_gate_name;
};

using CmabConfigMap = std::unordered_map<std::string, CMABConfig>;

// ---- session replay ----

struct SessionReplayTrigger {
  // Each member may be missing on its own, so check one before using it; 0 is a set rate, not a
  // missing one.
  std::optional<double> sampling_rate;
  std::optional<InternedList> values;
  std::optional<bool> passes_sampling;
};

using SessionReplayTriggerMap = InternedMap<SessionReplayTrigger>;

struct SessionReplayPrivacySetting {
  // The only member that is required once privacy settings exist.
  InternedString privacy_mode;
  std::optional<InternedList> unmasked_elements;
  std::optional<InternedList> masked_elements;
  std::optional<InternedList> blocked_elements;
};

struct SessionReplayInfo {
  std::optional<double> sampling_rate;
  std::optional<std::string> targeting_gate;
  std::optional<bool> recording_blocked;
  // An unset map and an empty one are different: the first is left out of the output, the second
  // is written as {}.
  std::optional<SessionReplayTriggerMap> session_recording_event_triggers;
  std::optional<SessionReplayTriggerMap> session_recording_exposure_triggers;
  std::optional<SessionReplayPrivacySetting> session_recording_privacy_settings;
};

// ---- initialize-response settings, auto capture, config mappings ----

struct GCIRConfig {
  bool remove_default_value_gates = false;
};

struct AutoCaptureSettings {
  InternedMap<bool> disabled_events;
};

struct OverrideRule {
  std::string rule_name;
  // Signed and optional, so 0 is a real value and cannot be used to mean "not set".
  std::optional<int64_t> start_time;
};

struct ConfigMapping {
  InternedString new_config_name;
  // Kept as a list, so the order of the rules survives reading and writing.
  std::vector<OverrideRule> rules;
};

using ConfigMappingMap = std::unordered_map<std::string, std::vector<ConfigMapping>>;

}  // namespace tavrilo::specs
