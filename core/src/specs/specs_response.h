// The top level of a specs response and its readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "json/json_reader.h"
#include "specs/records.h"
#include "specs/response_data.h"

namespace tavrilo::specs {

using json::JsonError;

template <class T>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(T value) : v_(std::move(value)) {}    // NOLINT: implicit by design
  ReadResult(JsonError err) : v_(std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const JsonError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, JsonError> v_;
};

using DynamicValueMap = std::unordered_map<std::string, DynamicValue>;
using OverrideRuleMap = std::unordered_map<std::string, Rule>;

// Field readers of the maps that need more than the generic map reader.
struct ReadConditionMap {
  json::JsonStatus operator()(json::JsonIn& in, ConditionMap& out) const;
};
// Captures each spec's raw text first, then decodes them one by one: a spec
// that fails is logged and left out, the rest of the response stands.
struct ReadSpecsHashMap {
  json::JsonStatus operator()(json::JsonIn& in, SpecsHashMap& out) const;
};

// The optional top-level settings: fields 1 to 15 of a full response.
struct SpecsResponsePartial {
  std::optional<DynamicValue> app_id;
  std::optional<CmabConfigMap> cmab_configs;
  std::optional<std::string> default_environment;
  std::optional<std::unordered_map<std::string, double>> diagnostics;
  std::unordered_map<std::string, std::string> experiment_to_layer;
  std::optional<DynamicValueMap> hashed_sdk_keys_to_app_ids;
  std::optional<std::unordered_map<std::string, bool>> id_lists;
  std::optional<OverrideRuleMap> override_rules;
  std::optional<ConfigMappingMap> overrides;
  std::optional<DynamicValueMap> sdk_configs;
  std::optional<std::unordered_map<std::string, bool>> sdk_flags;
  std::optional<DynamicValueMap> sdk_keys_to_app_ids;
  std::optional<SessionReplayInfo> session_replay_info;
  std::optional<AutoCaptureSettings> auto_capture_settings;
  std::optional<GCIRConfig> gcir_config;

  static constexpr std::string_view kJsonName = "SpecsResponsePartial";
  static constexpr auto json_fields() {
    using P = SpecsResponsePartial;
    return std::tuple{json::field("app_id", &P::app_id, ReadDynamicValue{}),
                      json::field("cmab_configs", &P::cmab_configs, ReadMap{}),
                      json::field("default_environment", &P::default_environment),
                      json::field("diagnostics", &P::diagnostics, ReadMap{}),
                      json::field("experiment_to_layer", &P::experiment_to_layer, ReadMap{}),
                      json::field("hashed_sdk_keys_to_app_ids", &P::hashed_sdk_keys_to_app_ids, ReadMap{}),
                      json::field("id_lists", &P::id_lists, ReadMap{}),
                      json::field("override_rules", &P::override_rules, ReadMap{}),
                      json::field("overrides", &P::overrides, ReadMap{}),
                      json::field("sdk_configs", &P::sdk_configs, ReadMap{}),
                      json::field("sdk_flags", &P::sdk_flags, ReadMap{}),
                      json::field("sdk_keys_to_app_ids", &P::sdk_keys_to_app_ids, ReadMap{}),
                      json::field("session_replay_info", &P::session_replay_info),
                      json::field("auto_capture_settings", &P::auto_capture_settings),
                      json::field("gcir_config", &P::gcir_config)};
  }

  // From JSON text (errors with line and column) and from a value tree.
  static ReadResult<SpecsResponsePartial> deserialize_json_text(std::string_view text);
  static ReadResult<SpecsResponsePartial> deserialize_value_tree(const ordered_json& tree);
};

struct SpecsResponseFull : SpecsResponsePartial {
  std::optional<std::string> checksum;
  std::optional<std::string> company_id;
  ConditionMap condition_map;
  SpecsHashMap dynamic_configs;
  SpecsHashMap feature_gates;
  bool has_updates = false;
  SpecsHashMap layer_configs;
  std::optional<ParameterStoreMap> param_stores;
  std::optional<std::string> response_format;
  uint64_t time = 0;  // last update of the specs (lcut), ms

  // Empty maps, every optional field absent, has_updates false, time 0.
  static SpecsResponseFull blank() { return SpecsResponseFull(); }

  static constexpr std::string_view kJsonName = "SpecsResponseFull";
  static constexpr auto json_fields() {
    using F = SpecsResponseFull;
    return std::tuple_cat(SpecsResponsePartial::json_fields(),
                          std::tuple{json::field("checksum", &F::checksum),
                                     json::field("company_id", &F::company_id),
                                     json::field("condition_map", &F::condition_map, ReadConditionMap{}),
                                     json::field("dynamic_configs", &F::dynamic_configs, ReadSpecsHashMap{}),
                                     json::field("feature_gates", &F::feature_gates, ReadSpecsHashMap{}),
                                     json::field("has_updates", &F::has_updates),
                                     json::field("layer_configs", &F::layer_configs, ReadSpecsHashMap{}),
                                     json::field("param_stores", &F::param_stores, ReadMap{}),
                                     json::field("response_format", &F::response_format),
                                     json::field("time", &F::time)});
  }

  // Index 0..14 of a partial-response key, else kIgnoredField.
  static constexpr int kIgnoredField = 15;
  static int field_from_name(std::string_view key);

  // Reads a JSON specs body from its start.
  static ReadResult<SpecsResponseFull> deserialize_json_reader(ResponseData& data);
  // The same over JSON text in memory.
  static ReadResult<SpecsResponseFull> deserialize_json_text(std::string_view text);

  // Takes the optional top-level settings over from a partial response.
  void apply_partial(SpecsResponsePartial&& partial) {
    static_cast<SpecsResponsePartial&>(*this) = std::move(partial);
  }

  // "override_rules" alone, from JSON text or a value tree (null gives none).
  static ReadResult<std::optional<OverrideRuleMap>> read_override_rules_text(std::string_view text);
  static ReadResult<std::optional<OverrideRuleMap>> read_override_rules_tree(const ordered_json& tree);
};

// The short form {"has_updates": bool}.
struct SpecsResponseNoUpdates {
  bool has_updates = false;

  static constexpr std::string_view kJsonName = "SpecsResponseNoUpdates";
  static constexpr auto json_fields() {
    return std::tuple{json::field("has_updates", &SpecsResponseNoUpdates::has_updates)};
  }

  struct ProbeError {
    enum class Kind : uint8_t {
      Rewind,  // the body could not be rewound: a serialization error
      Json,    // a JSON error, reported with the type name "ResponseData"
    };
    Kind kind;
    std::string message;
  };
  // Rewinds the body and reads it as the short form; only white space may
  // follow the value. Gives has_updates.
  static std::variant<bool, ProbeError> deserialize_json_reader(ResponseData& data);
};

// Readers of single records from JSON text (the protobuf stream carries
// some records as JSON text).
ReadResult<Rule> read_rule_json_text(std::string_view text);
ReadResult<std::vector<Rule>> read_rule_list_json_text(std::string_view text);
ReadResult<ParameterStore> read_parameter_store_json_text(std::string_view text);
// The next JSON value of the text, as a returnable built from its raw text.
ReadResult<DynamicReturnable> read_returnable_json_text(std::string_view text);

}  // namespace tavrilo::specs
