// The top level of a specs response and its readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "specs_response/records.h"
#include "specs_response/response_data.h"

namespace tavrilo::specs {

// A reader's failure: its message, with line and column where the input
// has positions.
struct JsonReadError {
  std::string message;
};

template <class T>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
  ReadResult(JsonReadError err) : v_(std::move(err)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const JsonReadError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, JsonReadError> v_;
};

using DynamicValueMap = std::unordered_map<std::string, DynamicValue>;

// The optional top-level settings (fields 1 to 15 of the full response).
struct SpecsResponsePartial {
  std::optional<DynamicValue> app_id;
  std::optional<CmabConfigMap> cmab_configs;
  std::optional<std::string> default_environment;
  std::optional<std::unordered_map<std::string, double>> diagnostics;
  std::unordered_map<std::string, std::string> experiment_to_layer;
  std::optional<DynamicValueMap> hashed_sdk_keys_to_app_ids;
  std::optional<std::unordered_map<std::string, bool>> id_lists;
  std::optional<std::unordered_map<std::string, Rule>> override_rules;
  std::optional<ConfigMappingMap> overrides;
  std::optional<DynamicValueMap> sdk_configs;
  std::optional<std::unordered_map<std::string, bool>> sdk_flags;
  std::optional<DynamicValueMap> sdk_keys_to_app_ids;
  std::optional<SessionReplayInfo> session_replay_info;
  std::optional<AutoCaptureSettings> auto_capture_settings;
  std::optional<GCIRConfig> gcir_config;

  static ReadResult<SpecsResponsePartial> deserialize_json_text(std::string_view text);
  static ReadResult<SpecsResponsePartial> deserialize_value_tree(const ordered_json& tree);
};

struct SpecsResponseFull {
  std::optional<DynamicValue> app_id;
  std::optional<CmabConfigMap> cmab_configs;
  std::optional<std::string> default_environment;
  std::optional<std::unordered_map<std::string, double>> diagnostics;
  std::unordered_map<std::string, std::string> experiment_to_layer;
  std::optional<DynamicValueMap> hashed_sdk_keys_to_app_ids;
  std::optional<std::unordered_map<std::string, bool>> id_lists;
  std::optional<std::unordered_map<std::string, Rule>> override_rules;
  std::optional<ConfigMappingMap> overrides;
  std::optional<DynamicValueMap> sdk_configs;
  std::optional<std::unordered_map<std::string, bool>> sdk_flags;
  std::optional<DynamicValueMap> sdk_keys_to_app_ids;
  std::optional<SessionReplayInfo> session_replay_info;
  std::optional<AutoCaptureSettings> auto_capture_settings;
  std::optional<GCIRConfig> gcir_config;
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

  // Field index 0..14 of a partial-response key, or kIgnoredField.
  static constexpr int kIgnoredField = 15;
  static int field_from_name(std::string_view key);

  // Reads a JSON specs body from its start. Every failure but that of a
  // single spec (left out with a log line) fails the whole read.
  static ReadResult<SpecsResponseFull> deserialize_json_reader(ResponseData& data);
  // The same over JSON text in memory.
  static ReadResult<SpecsResponseFull> deserialize_json_text(std::string_view text);

  // Takes the optional top-level settings over from a partial response.
  void apply_partial(SpecsResponsePartial&& partial);

  // "override_rules" from JSON text or a value tree (the protobuf path).
  static ReadResult<std::optional<std::unordered_map<std::string, Rule>>> read_override_rules_text(
      std::string_view text);
  static ReadResult<std::optional<std::unordered_map<std::string, Rule>>> read_override_rules_tree(
      const ordered_json& tree);
};

// The short form {"has_updates": bool}.
struct SpecsResponseNoUpdates {
  bool has_updates = false;

  enum class ProbeFailure : uint8_t {
    Rewind,  // the body could not be rewound (a serialization error)
    Json,    // a JSON error (reported with the type name "ResponseData")
  };
  struct ProbeError {
    ProbeFailure kind;
    std::string message;
  };
  // Rewinds the body and reads it as the short form; only whitespace may
  // follow the value.
  static std::variant<bool, ProbeError> deserialize_json_reader(ResponseData& data);
};

// Text readers used where records arrive as JSON text (the protobuf path).
ReadResult<Rule> read_rule_json_text(std::string_view text);
ReadResult<std::vector<Rule>> read_rule_list_json_text(std::string_view text);
ReadResult<ParameterStore> read_parameter_store_json_text(std::string_view text);
// The raw text of the next JSON value as a returnable.
ReadResult<DynamicReturnable> read_returnable_json_text(std::string_view text);

}  // namespace tavrilo::specs
