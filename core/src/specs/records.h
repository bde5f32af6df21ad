// The records of the specs response: conditions, rules, specs, parameter
// stores, CMAB configs, session-replay and auto-capture settings, config
// mappings. All are immutable once read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "specs/dynamic_returnable.h"
#include "specs/evaluator_value.h"
#include "specs/field_readers.h"
#include "specs/model_types.h"

namespace tavrilo::specs {

// ---- conditions ----

struct Condition {
  // Kept as text; condition_message_bytes turns it into a number through its table.
  InternedString type;
  // A "str_matches" pattern is compiled inside this value, so replacing the value later calls for
  // compile_pattern again.
  std::optional<EvaluatorValue> target_value;
  std::optional<InternedString> operator_;  // "operator" on the wire
  std::optional<DynamicString> field;
  // Goes out in the protobuf form as the text of one JSON object, not as separate fields.
  std::optional<InternedMap<InternedString>> additional_values;
  DynamicString id_type;
  // delta_stream_plain compares this text to find changed conditions. When the copy in the base
  // has none, the condition is written to the delta again.
  std::optional<InternedString> checksum;

  static constexpr std::string_view kJsonName = "ConditionInternal";
  // Pairs the JSON keys with the members they fill. The keys are wire names and may differ from
  // the member, as "operator" and operator_ do, so a member can be renamed freely but a key
  // cannot. A third argument names the reader to use for that member.
  static constexpr auto json_fields() {
    return std::tuple{json::field("type", &Condition::type),
                      json::field("targetValue", &Condition::target_value, ReadTargetValue{}),
                      json::field("operator", &Condition::operator_),
                      json::field("field", &Condition::field),
                      json::field("additionalValues", &Condition::additional_values, ReadMap{}),
                      json::field("idType", &Condition::id_type),
                      json::field("checksum", &Condition::checksum, ReadOwnText{})};
  }
  // Compiles the pattern of a "str_matches" target once, at load.
  void compile_pattern() {
    // Does nothing for other operators or without a target value. A condition that is not read
    // from JSON does not pass through json_finish, so the code that builds it has to call this
    // once operator and target are set.
    if (operator_ && operator_->as_str() == "str_matches" && target_value) target_value->compile_regex();
  }
  // The pattern is compiled here and not while a field is read because that takes both the
  // operator and the target value, and JSON members may come in either order. The status returned
  // is Ok whatever the pattern is.
  json::JsonStatus json_finish(json::JsonIn&) {
    compile_pattern();
    return json::JsonStatus::Ok();
  }
};

class ConditionMap {
 public:
  // Gives back the condition the key held before, if any.
  std::optional<Condition> insert(InternedString key, Condition condition) {
    return map_insert(map_, std::move(key), std::move(condition));
  }
  // Inserts or replaces; the stored condition (its address is stable).
  Condition& put(InternedString key, Condition condition) {
    // A key already present keeps its element and has the new condition assigned into it, so a
    // pointer from an earlier get() stays valid and sees the new content.
    return map_.insert_or_assign(std::move(key), std::move(condition)).first->second;
  }
  // A member built apart from any map (on another thread, say); putting it
  // in allocates nothing.
  using Node = InternedMap<Condition>::node_type;
  // The memory is allocated by the thread that builds the node, which leaves the owner of the map
  // to link it in. The returned handle owns the key and the condition until it is put into a map.
  static Node make_node(InternedString key, Condition condition) {
    thread_local InternedMap<Condition> scratch;  // keeps only its bucket array
    // `scratch` is empty at this point because the previous call extracted its element, so the
    // emplace cannot meet an equal key and `it` is the new element.
    auto it = scratch.emplace(std::move(key), std::move(condition)).first;
    return scratch.extract(it);
  }
  // Inserts or replaces, like the other put().
  Condition& put(Node node) {
    // insert() does not replace. If the key is already stored, it leaves the map as it was, hands
    // the node back in placed.node and points placed.position at the stored element. The next line
    // then moves the new condition over the old one, and the leftover node is freed on return.
    // `node` must hold an element, since an empty handle has no condition to move.
    auto placed = map_.insert(std::move(node));
    if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    return placed.position->second;
  }
  // The pointer stays usable while the key is in the map, also when other keys are added; remove()
  // of that key ends it.
  const Condition* get(const InternedString& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  // True when the key was there.
  bool remove(const InternedString& key) { return map_.erase(key) != 0; }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Iteration follows the table and not the order of insertion, so nothing built from it should
  // count on an order.
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

 private:
  InternedMap<Condition> map_;
};

// ---- rules ----

struct Rule {
  InternedString name;
  // Passed on unscaled when the rule is encoded.
  double pass_percentage = 0;
  // Null when the rule has no value; return_value_message then leaves the field out.
  DynamicReturnable return_value;
  InternedString id;
  // Sent only when set, so a missing salt and an empty one stay apart.
  std::optional<InternedString> salt;
  // Holding keys instead of pointers lets a condition be replaced in the ConditionMap without
  // touching the rules that name it.
  InternedList conditions;  // keys into the condition map
  DynamicString id_type;
  std::optional<InternedString> group_name;
  std::optional<InternedString> config_delegate;
  // Has three states: absent, false and true. The optional is handed to the protobuf message as it
  // is, so absent does not turn into false.
  std::optional<bool> is_experiment_group;
  // An unsigned whole number here, converted to float for the protobuf message.
  std::optional<uint64_t> sampling_rate;

  static constexpr std::string_view kJsonName = "Rule";
  // A new member of Rule needs an entry here to be read from JSON, and a line in
  // spec_message_bytes to reach a protobuf stream.
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &Rule::name),
                      json::field("passPercentage", &Rule::pass_percentage),
                      json::field("returnValue", &Rule::return_value),
                      json::field("id", &Rule::id, ReadOwnText{}),
                      json::field("salt", &Rule::salt, ReadOwnText{}),
                      json::field("conditions", &Rule::conditions),
                      json::field("idType", &Rule::id_type),
                      json::field("groupName", &Rule::group_name),
                      json::field("configDelegate", &Rule::config_delegate),
                      json::field("isExperimentGroup", &Rule::is_experiment_group),
                      json::field("samplingRate", &Rule::sampling_rate)};
  }
};

// ---- specs ----

struct Spec {
  // An envelope with the same checksum makes the reader keep the current spec instead of decoding
  // the data, so equal checksums have to mean equal content.
  std::optional<InternedString> checksum;
  InternedString type;
  InternedString salt;
  DynamicReturnable default_value;
  bool enabled = false;
  // Encoded in the order of the vector.
  std::vector<Rule> rules;
  InternedString id_type;
  // Copies of the spec share one list, and a holder can keep it after the spec is gone. Test the
  // pointer before use.
  std::shared_ptr<const InternedList> explicit_parameters;  // null when none
  // One of the names in the table of entity_number, such as "feature_gate", which is sent as 1.
  InternedString entity;
  std::optional<bool> has_shared_params;
  std::optional<bool> is_active;
  std::optional<uint32_t> version;
  // No value and an empty list are different states; test the optional before going through the
  // list.
  std::optional<InternedList> target_app_ids;
  std::optional<bool> forward_all_exposures;
  std::optional<InternedList> fields_used;
  std::optional<bool> use_new_layer_eval;

  static constexpr std::string_view kJsonName = "Spec";
  // explicitParameters fills a shared_ptr and not an optional, so it has its own reader and is the
  // one entry here made with defaulted_field. Absence shows there as null, while the optional
  // members show it as no value.
  static constexpr auto json_fields() {
    return std::tuple{json::field("checksum", &Spec::checksum, ReadOwnText{}),
                      json::field("type", &Spec::type),
                      json::field("salt", &Spec::salt, ReadOwnText{}),
                      json::field("defaultValue", &Spec::default_value),
                      json::field("enabled", &Spec::enabled),
                      json::field("rules", &Spec::rules),
                      json::field("idType", &Spec::id_type),
                      json::defaulted_field("explicitParameters", &Spec::explicit_parameters, ReadSharedList{}),
                      json::field("entity", &Spec::entity),
                      json::field("hasSharedParams", &Spec::has_shared_params),
                      json::field("isActive", &Spec::is_active),
                      json::field("version", &Spec::version),
                      json::field("targetAppIDs", &Spec::target_app_ids),
                      json::field("forwardAllExposures", &Spec::forward_all_exposures),
                      json::field("fieldsUsed", &Spec::fields_used),
                      json::field("useNewLayerEval", &Spec::use_new_layer_eval)};
  }

  // Takes the spec by value, so pass it with std::move to avoid copying its rules. The result
  // points to a const Spec, which means that the fields have to be complete before this call.
  static std::shared_ptr<const Spec> into_arc(Spec spec) { return std::make_shared<const Spec>(std::move(spec)); }
};

// Spec name -> shared spec. Buckets come from the name's stored hash, mixed
// with two random keys drawn per map.
class SpecsHashMap {
  // Because the keys differ from map to map, two maps with the same names may iterate in different
  // orders. Neither key has a default value, so a Hasher must be given both before it is used.
  struct Hasher {
    uint64_t k0, k1;
    size_t operator()(const InternedString& s) const;
  };
  using Map = std::unordered_map<InternedString, std::shared_ptr<const Spec>, Hasher>;

 public:
  SpecsHashMap();
  // Moving hands over the table together with its hash keys. Pointers to stored names and specs
  // stay valid and now belong to the new map.
  SpecsHashMap(SpecsHashMap&&) noexcept = default;
  SpecsHashMap& operator=(SpecsHashMap&&) noexcept = default;
  // A copy has its own table with the same hash keys but shares the specs. As those are const,
  // neither map can change what the other sees, and later inserts or removals affect one map
  // alone.
  SpecsHashMap(const SpecsHashMap&) = default;
  SpecsHashMap& operator=(const SpecsHashMap&) = default;

  // Gives back the spec the name held before, if any.
  std::shared_ptr<const Spec> insert(InternedString name, std::shared_ptr<const Spec> spec);
  // Borrowed view of the spec under `name`; nullptr when absent.
  const Spec* find(const InternedString& name) const;
  // By text: looked up without interning the text (no store lock, no count taken).
  const Spec* find(std::string_view name) const;
  // The stored name equal to `name`, which lives as long as the map; nullptr when absent.
  const InternedString* find_name(std::string_view name) const;
  // The stored name and its spec, found with one probe; nullptr when absent.
  const Map::value_type* find_entry(std::string_view name) const;
  // A shared reference (for results that outlive the response).
  std::shared_ptr<const Spec> get(const InternedString& name) const;
  std::shared_ptr<const Spec> get(std::string_view name) const;
  // True when the name was there.
  bool remove(const InternedString& name) { return map_.erase(name) != 0; }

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
  // Optional in all five kinds of parameter, whereas ref_type and param_type are plain strings.
  std::optional<std::string> name;
  // Carried along as text. The kind is picked by which struct the JSON value fits, not by this
  // member.
  std::string ref_type;
  std::string param_type;
  // Can be any JSON value; ordered_json keeps the members of an object in the order they were
  // added.
  ordered_json value;

  static constexpr std::string_view kJsonName = "StaticValueParameter";
  // The keys of the parameter kinds equal the member names, underscores included, unlike the
  // camelCase keys of Rule and Spec.
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &StaticValueParameter::name),
                      json::field("ref_type", &StaticValueParameter::ref_type),
                      json::field("param_type", &StaticValueParameter::param_type),
                      json::field("value", &StaticValueParameter::value)};
  }
};

struct GateParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string gate_name;
  // Nothing here requires pass_value and fail_value to be of the same JSON type, so check the type
  // of the one that is used.
  ordered_json pass_value;
  ordered_json fail_value;

  static constexpr std::string_view kJsonName = "GateParameter";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &GateParameter::name),
                      json::field("ref_type", &GateParameter::ref_type),
                      json::field("param_type", &GateParameter::param_type),
                      json::field("gate_name", &GateParameter::gate_name),
                      json::field("pass_value", &GateParameter::pass_value),
                      json::field("fail_value", &GateParameter::fail_value)};
  }
};

struct DynamicConfigParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  // This member is what sets the kind apart from ExperimentParameter and LayerParameter, whose
  // other members have the same names.
  std::string config_name;
  std::string param_name;

  static constexpr std::string_view kJsonName = "DynamicConfigParameter";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &DynamicConfigParameter::name),
                      json::field("ref_type", &DynamicConfigParameter::ref_type),
                      json::field("param_type", &DynamicConfigParameter::param_type),
                      json::field("config_name", &DynamicConfigParameter::config_name),
                      json::field("param_name", &DynamicConfigParameter::param_name)};
  }
};

struct ExperimentParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  std::string experiment_name;
  std::string param_name;

  static constexpr std::string_view kJsonName = "ExperimentParameter";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &ExperimentParameter::name),
                      json::field("ref_type", &ExperimentParameter::ref_type),
                      json::field("param_type", &ExperimentParameter::param_type),
                      json::field("experiment_name", &ExperimentParameter::experiment_name),
                      json::field("param_name", &ExperimentParameter::param_name)};
  }
};

struct LayerParameter {
  std::optional<std::string> name;
  std::string ref_type;
  std::string param_type;
  // Kinds are tried in the order of the variant and this is the last one, so a value gets here
  // after the four before it did not fit.
  std::string layer_name;
  std::string param_name;

  static constexpr std::string_view kJsonName = "LayerParameter";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &LayerParameter::name),
                      json::field("ref_type", &LayerParameter::ref_type),
                      json::field("param_type", &LayerParameter::param_type),
                      json::field("layer_name", &LayerParameter::layer_name),
                      json::field("param_name", &LayerParameter::param_name)};
  }
};

// The kind is the variant index, in this declaration order.
using Parameter =
    std::variant<StaticValueParameter, GateParameter, DynamicConfigParameter, ExperimentParameter, LayerParameter>;
// The numbers must follow the order of the types in Parameter, because parameter_kind casts the
// index directly. A LayerParameter has index 4 and so becomes Layer; moving a type in the variant
// without moving its number would mislabel values.
enum class ParameterKind : uint8_t { StaticValue = 0, Gate = 1, DynamicConfig = 2, Experiment = 3, Layer = 4 };
inline ParameterKind parameter_kind(const Parameter& p) { return ParameterKind(p.index()); }

}  // namespace tavrilo::specs

namespace tavrilo::json {
// The kinds are tried in declaration order on the buffered value; the first
// that fits wins, else "data did not match any variant of untagged enum
// Parameter".
template <>
struct JsonRead<tavrilo::specs::Parameter> {
  // When a value fits two kinds the earlier one is taken, so a new kind placed ahead of others can
  // claim values that they read now.
  static JsonStatus read(JsonIn& in, tavrilo::specs::Parameter& out);
};
}  // namespace tavrilo::json

namespace tavrilo::specs {

using ParameterMap = std::unordered_map<std::string, Parameter>;

struct ParameterStore {
  // Keyed by std::string and not by interned text, so a lookup hashes the characters of the name.
  ParameterMap parameters;
  std::optional<InternedList> target_app_ids;
  std::optional<uint32_t> version;
  std::optional<InternedString> checksum;

  static constexpr std::string_view kJsonName = "ParameterStore";
  static constexpr auto json_fields() {
    return std::tuple{json::field("parameters", &ParameterStore::parameters, ReadMap{}),
                      json::field("targetAppIDs", &ParameterStore::target_app_ids),
                      json::field("version", &ParameterStore::version),
                      json::field("checksum", &ParameterStore::checksum)};
  }
};

using ParameterStoreMap = InternedMap<ParameterStore>;

// ---- CMAB configs ----

struct CMABGroupConfig {
  // The numbers start at 0 so that an object built in code has defined values before it is filled.
  double alpha = 0;
  double intercept = 0;
  uint64_t records = 0;
  std::unordered_map<std::string, double> weights_numerical;
  // Two lookups lead to a weight: the outer key picks a table, and the inner key picks the weight
  // in it. Use find() for both, since operator[] would add a missing key with weight 0.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> weights_categorical;

  static constexpr std::string_view kJsonName = "CMABGroupConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("alpha", &CMABGroupConfig::alpha),
                      json::field("intercept", &CMABGroupConfig::intercept),
                      json::field("records", &CMABGroupConfig::records),
                      json::field("weightsNumerical", &CMABGroupConfig::weights_numerical, ReadMap{}),
                      json::field("weightsCategorical", &CMABGroupConfig::weights_categorical, ReadMap{})};
  }
};

struct CMABGroup {
  std::string name;
  DynamicReturnable parameter_values;
  InternedString id;

  static constexpr std::string_view kJsonName = "CMABGroup";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &CMABGroup::name),
                      json::field("parameterValues", &CMABGroup::parameter_values),
                      json::field("id", &CMABGroup::id)};
  }
};

struct CMABConfig {
  std::string salt;
  std::optional<InternedList> target_app_ids;
  DynamicReturnable default_value;
  DynamicString id_type;
  bool enabled = false;
  // A plain number that starts at 0, while the versions of Spec and ParameterStore are optional,
  // so a missing version cannot be read off this member.
  uint32_t version = 0;
  double sample_rate = 0;
  bool higher_is_better = false;
  std::vector<CMABGroup> groups;
  // No value and an empty map are different states, so test the optional before searching it. The
  // keys are plain strings, while the id of a CMABGroup is interned.
  std::optional<std::unordered_map<std::string, CMABGroupConfig>> config;
  std::optional<InternedString> targeting_gate_name;

  static constexpr std::string_view kJsonName = "CMABConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("salt", &CMABConfig::salt),
                      json::field("targetAppIDs", &CMABConfig::target_app_ids),
                      json::field("defaultValue", &CMABConfig::default_value),
                      json::field("idType", &CMABConfig::id_type),
                      json::field("enabled", &CMABConfig::enabled),
                      json::field("version", &CMABConfig::version),
                      json::field("sampleRate", &CMABConfig::sample_rate),
                      json::field("higherIsBetter", &CMABConfig::higher_is_better),
                      json::field("groups", &CMABConfig::groups),
                      json::field("config", &CMABConfig::config, ReadMap{}),
                      json::field("targetingGateName", &CMABConfig::targeting_gate_name)};
  }
};

using CmabConfigMap = std::unordered_map<std::string, CMABConfig>;

// ---- session replay ----

struct SessionReplayTrigger {
  // An optional double, where the member of the same name in Rule is an unsigned whole number.
  std::optional<double> sampling_rate;
  std::optional<InternedList> values;
  std::optional<bool> passes_sampling;

  static constexpr std::string_view kJsonName = "SessionReplayTrigger";
  // The keys from here on use underscores like the member names, unlike those of CMABConfig and
  // Spec, and have to match the wire exactly.
  static constexpr auto json_fields() {
    return std::tuple{json::field("sampling_rate", &SessionReplayTrigger::sampling_rate),
                      json::field("values", &SessionReplayTrigger::values),
                      json::field("passes_sampling", &SessionReplayTrigger::passes_sampling)};
  }
};

using SessionReplayTriggerMap = InternedMap<SessionReplayTrigger>;

struct SessionReplayPrivacySetting {
  // The mode is a plain string, but the three lists are optional, and an absent list is not the
  // same as an empty one.
  InternedString privacy_mode;
  std::optional<InternedList> unmasked_elements;
  std::optional<InternedList> masked_elements;
  std::optional<InternedList> blocked_elements;

  static constexpr std::string_view kJsonName = "SessionReplayPrivacySetting";
  static constexpr auto json_fields() {
    return std::tuple{json::field("privacy_mode", &SessionReplayPrivacySetting::privacy_mode),
                      json::field("unmasked_elements", &SessionReplayPrivacySetting::unmasked_elements),
                      json::field("masked_elements", &SessionReplayPrivacySetting::masked_elements),
                      json::field("blocked_elements", &SessionReplayPrivacySetting::blocked_elements)};
  }
};

struct SessionReplayInfo {
  std::optional<double> sampling_rate;
  std::optional<std::string> targeting_gate;
  std::optional<bool> recording_blocked;
  // The event and exposure triggers have the same type, so the compiler does not notice when they
  // are swapped; the JSON keys below keep them apart.
  std::optional<SessionReplayTriggerMap> session_recording_event_triggers;
  std::optional<SessionReplayTriggerMap> session_recording_exposure_triggers;
  std::optional<SessionReplayPrivacySetting> session_recording_privacy_settings;

  static constexpr std::string_view kJsonName = "SessionReplayInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::field("sampling_rate", &SessionReplayInfo::sampling_rate),
                      json::field("targeting_gate", &SessionReplayInfo::targeting_gate),
                      json::field("recording_blocked", &SessionReplayInfo::recording_blocked),
                      json::field("session_recording_event_triggers", &SessionReplayInfo::session_recording_event_triggers, ReadMap{}),
                      json::field("session_recording_exposure_triggers", &SessionReplayInfo::session_recording_exposure_triggers, ReadMap{}),
                      json::field("session_recording_privacy_settings", &SessionReplayInfo::session_recording_privacy_settings)};
  }
};

// ---- initialize-response settings, auto capture, config mappings ----

struct GCIRConfig {
  // Stays false in an object that is built in code and not filled.
  bool remove_default_value_gates = false;

  static constexpr std::string_view kJsonName = "GCIRConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("remove_default_value_gates", &GCIRConfig::remove_default_value_gates)};
  }
};

struct AutoCaptureSettings {
  // Check the value as well as the key: an event can be listed with false, so finding its name
  // does not settle the question.
  InternedMap<bool> disabled_events;

  static constexpr std::string_view kJsonName = "AutoCaptureSettings";
  static constexpr auto json_fields() {
    return std::tuple{json::field("disabled_events", &AutoCaptureSettings::disabled_events, ReadMap{})};
  }
};

struct OverrideRule {
  std::string rule_name;
  // A signed number whose unit is not recorded here. No value is distinct from 0, so test the
  // optional before comparing times.
  std::optional<int64_t> start_time;

  static constexpr std::string_view kJsonName = "OverrideRule";
  static constexpr auto json_fields() {
    return std::tuple{json::field("rule_name", &OverrideRule::rule_name),
                      json::field("start_time", &OverrideRule::start_time)};
  }
};

struct ConfigMapping {
  // ConfigMappingMap holds a vector of these under one key, so a single name can lead to several
  // new names, each with its own rules.
  InternedString new_config_name;
  std::vector<OverrideRule> rules;

  static constexpr std::string_view kJsonName = "ConfigMapping";
  static constexpr auto json_fields() {
    return std::tuple{json::field("new_config_name", &ConfigMapping::new_config_name),
                      json::field("rules", &ConfigMapping::rules)};
  }
};

using ConfigMappingMap = std::unordered_map<std::string, std::vector<ConfigMapping>>;

}  // namespace tavrilo::specs
