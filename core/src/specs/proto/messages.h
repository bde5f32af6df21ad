// The messages of the protobuf specs stream, as decoded from the wire (views
// into the decoded bytes) and as encoded by the stream writer. Field numbers
// and names are those of the service's message definitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "specs/proto/wire_reader.h"
#include "specs/proto/wire_writer.h"

namespace tavrilo::specs::proto {

// The numbers are what SpecsEnvelope::kind carries, so changing one changes how a stream is read.
// read_specs_response queues FeatureGate, DynamicConfig, LayerConfig and Condition in a batch. Any
// other kind first flushes that batch, so a Deletions or Checksums envelope applies after the
// entries ahead of it. Unknown ends the read with an error and End ends it with success.
enum class EnvelopeKind : int32_t {
  Unknown = 0,
  End = 1,
  TopLevel = 2,
  FeatureGate = 3,
  DynamicConfig = 4,
  LayerConfig = 5,
  ParamStore = 6,
  Condition = 7,
  Deletions = 8,
  Checksums = 9,
  CopyCurrent = 10,
};

struct SpecsEnvelope {
  // Kept as a plain integer so that a number outside EnvelopeKind survives decoding. The reader
  // can then name it in its error and go on with the next envelope.
  int32_t kind = 0;
  std::string_view name;
  // Compared as text with the checksum of the entry in use. When they are equal that entry is
  // shared and `data` is not looked at.
  std::string_view checksum;
  std::optional<std::string_view> data;  // absent differs from empty

  static constexpr std::string_view kName = "SpecsEnvelope";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct SpecsTopLevel {
  bool has_updates = false;
  uint64_t time = 0;
  std::string_view company_id;
  std::string_view response_format;
  std::string_view checksum;
  std::string_view rest;  // JSON text of the optional top-level settings

  static constexpr std::string_view kName = "SpecsTopLevel";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

// A known ID type (1 "userID", 2 "stableID") or a custom one.
struct IdTypeMsg {
  // The monostate means no ID type was set, which convert_id_type turns into an empty string
  // rather than an error.
  std::variant<std::monostate, int32_t, std::string_view> id_type;

  static constexpr std::string_view kName = "IdType";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

// A boolean or the raw JSON text of the value.
struct ReturnValueMsg {
  struct Raw {
    std::string_view json;
  };
  // Unlike an unset IdTypeMsg, the monostate here is an error in convert_return_value. A return
  // value that may be missing is expressed by the optional around this message.
  std::variant<std::monostate, bool, Raw> value;

  static constexpr std::string_view kName = "ReturnValue";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct AnyValueMsg {
  // A type of its own, so that JSON text is a different alternative from a plain string although
  // both are string views.
  struct Raw {
    std::string_view json;
  };
  // string, bool, int64 (tag 3), uint64 (tag 4), double, raw JSON
  std::variant<std::monostate, std::string_view, bool, int64_t, uint64_t, double, Raw> value;

  static constexpr std::string_view kName = "AnyValue";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct ConditionMsg {
  int32_t condition_type = 0;
  std::optional<IdTypeMsg> id_type;
  std::optional<AnyValueMsg> target_value;
  // The trailing underscore is needed because `operator` is a C++ keyword.
  std::optional<int32_t> operator_;
  std::optional<std::string_view> field;
  std::optional<std::string_view> additional_values;  // JSON text

  static constexpr std::string_view kName = "Condition";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct RuleMsg {
  std::string_view name;
  uint32_t pass_percentage = 0;
  std::string_view id;
  std::optional<std::string_view> salt;
  std::vector<std::string_view> conditions;
  std::optional<IdTypeMsg> id_type;
  std::optional<ReturnValueMsg> return_value;
  std::optional<std::string_view> group_name;
  std::optional<std::string_view> config_delegate;
  std::optional<bool> is_experiment_group;
  std::optional<bool> is_control_group;
  std::optional<float> sampling_rate;
  // When present it replaces the whole-number pass_percentage. With 12 there and 12.5 here, the
  // converted rule gets 12.5.
  std::optional<double> pass_percentage_float;

  static constexpr std::string_view kName = "Rule";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct SpecMsg {
  std::string_view salt;
  bool enabled = false;
  std::optional<ReturnValueMsg> default_value;
  // Unchecked at this stage. convert_spec accepts 1 to 7 and uses the number as an index into its
  // table of entity texts.
  int32_t entity = 0;
  std::optional<IdTypeMsg> id_type;
  uint32_t version = 0;
  std::vector<RuleMsg> rules;
  std::optional<bool> is_active;
  std::vector<std::string_view> explicit_parameters;
  std::optional<bool> has_shared_params;
  std::vector<std::string_view> target_app_ids;
  std::optional<bool> use_new_layer_eval;
  std::optional<bool> forward_all_exposures;
  // A list cannot tell absent from empty. Conversion turns an empty fields_used, target_app_ids or
  // explicit_parameters into an unset member.
  std::vector<std::string_view> fields_used;

  static constexpr std::string_view kName = "Spec";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

// Names to remove, one list per map, in field order (tags 1 to 10).
struct DeletionsMsg {
  // The values index `lists`, so their order is tied to the field tags: list i belongs to tag i +
  // 1, for example FeatureGates is 1 and has tag 2. kCount sizes the array and must stay last.
  enum List : uint8_t {
    DynamicConfigs, FeatureGates, LayerConfigs, ExperimentToLayer, ConditionMap,
    SdkConfigs, ParamStores, CmabConfigs, OverrideRules, Overrides, kCount
  };
  std::vector<std::string_view> lists[kCount];

  static constexpr std::string_view kName = "RulesetsResponseDeletions";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

struct ChecksumsMsg {
  // The keys are views into the decoded message, so the map must not outlive those bytes.
  // check_ruleset_checksum looks up a kind here and compares its value with a computed sum.
  std::unordered_map<std::string_view, uint64_t> field_checksums;

  static constexpr std::string_view kName = "RulesetsChecksums";
  static const char* field_name(uint32_t tag);
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t);
  void encode(WireWriter& w) const;
};

}  // namespace tavrilo::specs::proto
