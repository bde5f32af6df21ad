/*
 * Decodes the payload of each envelope kind and changes the specs under construction accordingly.
 * Most appliers share one path: require the data, decode the message, convert it, and write to
 * `next` as the last step, so an error returns before the entry is stored. Param stores and
 * conditions first compare the envelope's checksum with the entry in `current` and reuse that
 * entry when they match. Deletions and checksums work on what `next` holds at that moment, so the
 * entries they concern have to be filed before them. copy_current_specs() fills `next` from
 * `current` for streams that build on the specs in use.
 */
#include "specs/proto/envelope_appliers.h"

#include <cmath>

#include "base/output_logger.h"
#include "json/json_reader.h"
#include "specs/proto/compact_json.h"
#include "specs/proto/ruleset_checksums.h"
#include "specs/proto/spec_conversion.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::specs::proto {

namespace {

InternedString intern(std::string_view s) { return InternedString::intern_str(s); }

template <class Map>
void erase_names(Map& map, const std::vector<std::string_view>& names) {
  for (std::string_view n : names) map.erase(std::string(n));
}

// An unset map stays unset; nothing is created just to delete from it.
template <class Map>
void erase_names(std::optional<Map>& map, const std::vector<std::string_view>& names) {
  if (map) erase_names(*map, names);
}

// The JSON text of a target value; an error for raw bytes that are not JSON.
Result<std::optional<std::string>> target_value_text(const std::optional<AnyValueMsg>& any) {
  // An absent value and a message holding no alternative both give an empty optional, which
  // resolve_condition() takes as "no target value". That is different from an error, which rejects
  // the condition.
  if (!any) return std::optional<std::string>();
  return std::visit(
      [](const auto& v) -> Result<std::optional<std::string>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::optional<std::string>();
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          std::string quoted;
          // Tries the cheap quoting first, so abc becomes the five characters "abc" with its
          // quotes; a string it declines goes through the JSON library, which does the escaping.
          if (quote_plain_string(v, &quoted)) return std::optional<std::string>(std::move(quoted));
          return std::optional<std::string>(ordered_json(std::string(v)).dump());
        } else if constexpr (std::is_same_v<V, AnyValueMsg::Raw>) {
          std::string compact;
          // Raw bytes take the same two steps: the quick compaction, then a full parse and dump.
          // Only the full parse can report an error, so a refusal by the quick path is not a
          // verdict on the input.
          if (compact_simple_json(v.json, &compact)) return std::optional<std::string>(std::move(compact));
          ordered_json tree;
          json::JsonStatus st = json::parse_json_tree(v.json, &tree);
          if (!st.ok()) return proto_display_error("AnyValue", st.error().to_string());
          return std::optional<std::string>(tree.dump());
        } else {
          // The remaining alternatives are bool and the number types, whose dump is their plain
          // JSON form, such as true or 42.
          return std::optional<std::string>(ordered_json(v).dump());
        }
      },
      any->value);
}

}  // namespace

Result<void> apply_top_level(const SpecsEnvelope& env, SpecsResponseFull& next) {
  Result<std::string_view> data = require_envelope_data("TopLevel", env.data);
  if (!data.ok()) return data.take_error();
  SpecsTopLevel top;
  if (WireStatus st = decode_message(data.value(), top); !st.ok()) return proto_decode_error("SpecsTopLevel", st.error());
  ReadResult<SpecsResponsePartial> partial = SpecsResponsePartial::deserialize_json_text(top.rest);
  if (!partial.ok()) return proto_display_error("SpecsResponsePartial", partial.error().to_string());
  // Up to here `next` is untouched, so a bad message or bad JSON in `rest` leaves it as it was.
  // The fields below are assigned after the partial, so the message's own values are the final
  // ones.
  next.apply_partial(std::move(partial.value()));
  // The decoded fields are views of the envelope's bytes, hence the owned copies.
  next.checksum = std::string(top.checksum);
  next.time = top.time;
  next.has_updates = top.has_updates;
  next.response_format = std::string(top.response_format);
  next.company_id = std::string(top.company_id);
  return {};
}

Result<void> apply_spec(EnvelopeKind kind, const SpecsEnvelope& env, const SpecsResponseFull& current,
                        SpecsResponseFull& next) {
  switch (kind) {
    case EnvelopeKind::FeatureGate:
      return decode_spec_envelope("FeatureGate", env, current.feature_gates, next.feature_gates);
    case EnvelopeKind::DynamicConfig:
      return decode_spec_envelope("DynamicConfig", env, current.dynamic_configs, next.dynamic_configs);
    // Any kind other than the two above is handled as a layer config, so the caller must pass only
    // spec kinds.
    default: return decode_spec_envelope("LayerConfig", env, current.layer_configs, next.layer_configs);
  }
}

Result<void> apply_param_store(const SpecsEnvelope& env, const SpecsResponseFull& current, SpecsResponseFull& next) {
  InternedString name = intern(env.name);
  if (current.param_stores) {
    auto it = current.param_stores->find(name);
    // The checksum is compared before the data is required, so an unchanged store may arrive
    // without data. A current store that has no checksum is never reused.
    if (it != current.param_stores->end() && it->second.checksum && it->second.checksum->as_str() == env.checksum) {
      if (!next.param_stores) next.param_stores.emplace();
      (*next.param_stores)[std::move(name)] = it->second;
      return {};
    }
  }
  Result<std::string_view> data = require_envelope_data("ParamStore", env.data);
  if (!data.ok()) return data.take_error();
  ReadResult<ParameterStore> store = read_parameter_store_json_text(data.value());
  if (!store.ok()) return proto_display_error("ParameterStore", store.error().to_string());
  // The checksum comes from the envelope, not from the store's JSON; it is what the next stream's
  // envelope is compared with.
  store.value().checksum = intern(env.checksum);
  // The map is created once a store is ready, so a failed first store does not leave an empty map
  // behind.
  if (!next.param_stores) next.param_stores.emplace();
  (*next.param_stores)[std::move(name)] = std::move(store.value());
  return {};
}

Result<Condition> resolve_condition(const SpecsEnvelope& env, const SpecsResponseFull& current) {
  if (const Condition* cur = current.condition_map.get(intern(env.name))) {
    // Returns a copy of the current condition without looking at the data. A new name, a differing
    // checksum or a current condition with no checksum falls through to decoding.
    if (cur->checksum && cur->checksum->as_str() == env.checksum) return *cur;
  }
  Result<std::string_view> data = require_envelope_data("Condition", env.data);
  if (!data.ok()) return data.take_error();
  ConditionMsg msg;
  if (WireStatus st = decode_message(data.value(), msg); !st.ok()) return proto_decode_error("Condition", st.error());

  // Indexed by the wire number: type 3 gives "pass_gate". Entry 0 is null and must not be reached,
  // so the checks below come before the lookup; a new type needs both an entry at its number and a
  // higher upper bound.
  static constexpr const char* kTypes[] = {nullptr,        "public",       "fail_gate",         "pass_gate",
                                           "ua_based",     "ip_based",     "user_field",        "environment_field",
                                           "current_time", "user_bucket",  "target_app",        "unit_id",
                                           "experiment_group"};
  // Has 32 entries, 0 to 31, matching the bound tested below; operator 23 gives "eq".
  static constexpr const char* kOperators[] = {
      nullptr,           "gt",                  "gte",                "lt",
      "lte",             "version_gt",          "version_gte",        "version_lt",
      "version_lte",     "version_eq",          "version_neq",        "any",
      "none",            "str_starts_with_any", "str_ends_with_any",  "str_contains_any",
      "str_contains_none", "any_case_sensitive", "none_case_sensitive", "str_matches",
      "before",          "after",               "on",                 "eq",
      "neq",             "in_segment_list",     "not_in_segment_list", "array_contains_any",
      "array_contains_none", "array_contains_all", "not_array_contains_all", "encoded_any"};

  Condition c;
  if (msg.condition_type == 0) return TavriloErr::ProtobufParseError("proto::ConditionType", "Unknown condition type");
  if (msg.condition_type < 0 || msg.condition_type > 12) return proto_unknown_enum_error("ConditionType", msg.condition_type);
  c.type = InternedString::from_static(kTypes[msg.condition_type]);
  // The operator is optional and stays unset when absent. One that is present with value 0 is an
  // error, not the same as absent.
  if (msg.operator_) {
    const int32_t op = *msg.operator_;
    if (op == 0) return TavriloErr::ProtobufParseError("proto::Operator", "Unknown operator");
    if (op < 0 || op > 31) return proto_unknown_enum_error("Operator", op);
    c.operator_ = InternedString::from_static(kOperators[op]);
  }
  Result<std::optional<std::string>> target = target_value_text(msg.target_value);
  if (!target.ok()) return target.take_error();
  if (target.value()) c.target_value = MemoizedEvaluatorValue::from_raw_json(*target.value());
  // Called after the operator and target value are in place, so it sees both.
  c.compile_pattern();
  if (msg.additional_values) {
    json::JsonStatus st = json::read_json_text(
        *msg.additional_values, [&](json::JsonIn& in) { return ReadMap{}(in, c.additional_values); });
    if (!st.ok()) return proto_display_error("AdditionalValues", st.error().to_string());
  }
  Result<DynamicString> id_type = convert_id_type(msg.id_type);
  if (!id_type.ok()) return id_type.take_error();
  c.id_type = id_type.take_value();
  if (msg.field) c.field = DynamicString::from_str(*msg.field);
  c.checksum = intern(env.checksum);
  return c;
}

// Resolves and files in one step, on the calling thread. Resolution finishes before the put, so a
// failing envelope keeps whatever condition `next` already has under that name.
Result<void> apply_condition(const SpecsEnvelope& env, const SpecsResponseFull& current, SpecsResponseFull& next) {
  Result<Condition> c = resolve_condition(env, current);
  if (!c.ok()) return c.take_error();
  next.condition_map.put(intern(env.name), c.take_value());
  return {};
}

Result<void> apply_deletions(const SpecsEnvelope& env, SpecsResponseFull& next) {
  Result<std::string_view> data = require_envelope_data("Deletions", env.data);
  if (!data.ok()) return data.take_error();
  DeletionsMsg msg;
  if (WireStatus st = decode_message(data.value(), msg); !st.ok()) {
    return proto_decode_error("RulesetsResponseDeletions", st.error());
  }
  using L = DeletionsMsg;
  // Decoding is complete before the first removal, so a malformed message deletes nothing. A list
  // that was not sent is empty and its map keeps all its entries.
  remove_names(next.dynamic_configs, msg.lists[L::DynamicConfigs]);
  remove_names(next.feature_gates, msg.lists[L::FeatureGates]);
  remove_names(next.layer_configs, msg.lists[L::LayerConfigs]);
  erase_names(next.experiment_to_layer, msg.lists[L::ExperimentToLayer]);
  for (std::string_view key : msg.lists[L::ConditionMap]) (void)next.condition_map.remove(intern(key));
  erase_names(next.sdk_configs, msg.lists[L::SdkConfigs]);
  if (next.param_stores) {
    for (std::string_view name : msg.lists[L::ParamStores]) next.param_stores->erase(intern(name));
  }
  erase_names(next.cmab_configs, msg.lists[L::CmabConfigs]);
  // Override rules are keyed by rule name, like the other maps.
  erase_names(next.override_rules, msg.lists[L::OverrideRules]);
  erase_names(next.overrides, msg.lists[L::Overrides]);
  return {};
}

// Compares sums over the maps in `next` with those in the message and changes neither. The lambda
// gathers every early return into one result, so the metric is recorded once per call, as success
// or failure.
Result<void> apply_checksums(const ProtoStreamOps& ops, const SpecsEnvelope& env, const SpecsResponseFull& next) {
  auto check = [&]() -> Result<void> {
    Result<std::string_view> data = require_envelope_data("Checksums", env.data);
    if (!data.ok()) return data.take_error();
    ChecksumsMsg msg;
    if (WireStatus st = decode_message(data.value(), msg); !st.ok()) {
      return proto_decode_error("RulesetsChecksums", st.error());
    }
    // All five sums are computed before the first comparison. Unset param stores count as 0, and
    // the loop below stops at the first ruleset that fails.
    const std::pair<std::string_view, uint64_t> sums[] = {
        {"condition_map", sum_numeric_checksums(next.condition_map)},
        {"dynamic_configs", sum_numeric_checksums(next.dynamic_configs)},
        {"feature_gates", sum_numeric_checksums(next.feature_gates)},
        {"layer_configs", sum_numeric_checksums(next.layer_configs)},
        {"param_stores", next.param_stores ? sum_numeric_checksums(*next.param_stores) : 0}};
    for (const auto& [kind, sum] : sums) {
      if (Result<void> r = check_ruleset_checksum(kind, msg.field_checksums, sum); !r.ok()) return r;
    }
    return {};
  };
  Result<void> r = check();
  // Calling an empty std::function would throw, and the callback is optional.
  if (ops.log_increment) {
    ops.log_increment("deltas_checksum_validation.count", 1.0, {{"result", r.ok() ? "success" : "failure"}});
  }
  if (r.ok()) return {};
  return TavriloErr::ChecksumFailure("Failed to apply protobuf checksums update: " + r.error().to_string());
}

Result<void> copy_current_specs(const SpecsResponseFull& current, SpecsResponseFull& next) {
  // The round trip through a value tree deep-copies the optional settings.
  ReadResult<SpecsResponsePartial> partial = SpecsResponsePartial::deserialize_value_tree(serialize_partial_value_tree(current));
  // A failed round trip returns before `next` has been changed.
  if (!partial.ok()) return proto_display_error("SpecsResponsePartial", partial.error().to_string());
  next.apply_partial(std::move(partial.value()));
  next.checksum = current.checksum;
  next.company_id = current.company_id;
  next.response_format = current.response_format;
  next.time = current.time;
  next.has_updates = current.has_updates;
  next.dynamic_configs = current.dynamic_configs;  // copies share the specs
  next.feature_gates = current.feature_gates;
  next.layer_configs = current.layer_configs;
  next.condition_map = current.condition_map;
  next.param_stores = current.param_stores;
  return {};
}

}  // namespace tavrilo::specs::proto
