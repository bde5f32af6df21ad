/*
 * Turns decoded spec messages into the interned records the rest of the program uses, reusing
 * unchanged specs. decode_spec_envelope asks resolve_spec_envelope for a spec and files it under
 * the envelope's name. Resolving either shares the current spec, when the checksum text is equal,
 * or decodes the data and passes it through convert_spec, which converts each rule, ID type and
 * return value in turn. The first failing step returns its error, and the spec is then not
 * inserted.
 */
#include "specs/proto/spec_conversion.h"

#include <charconv>
#include <cmath>

#include "json/json_reader.h"

namespace tavrilo::specs::proto {

namespace {

InternedString intern(std::string_view s) { return InternedString::intern_str(s); }

// Keeps absent and empty apart: an absent string stays unset, while an empty one becomes an
// interned empty string.
std::optional<InternedString> intern_optional_string(const std::optional<std::string_view>& s) {
  if (!s) return std::nullopt;
  return intern(*s);
}

InternedList intern_string_list(const std::vector<std::string_view>& list) {
  InternedList out;
  out.reserve(list.size());
  for (std::string_view s : list) out.push_back(intern(s));
  return out;
}

std::optional<InternedList> intern_nonempty_list(const std::vector<std::string_view>& list) {
  if (list.empty()) return std::nullopt;
  return intern_string_list(list);
}

TavriloErr fixed_error(const char* label, const char* detail) { return TavriloErr::ProtobufParseError(label, detail); }

// Shortest text that reads back as the same float, never with an exponent.
std::string float_text(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // 64 characters are enough for any finite float in fixed notation: the largest has 39 digits,
  // and the smallest ones need fewer than 50 characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

Result<std::optional<uint64_t>> convert_sampling_rate(const std::optional<float>& rate) {
  if (!rate) return std::optional<uint64_t>();
  const float f = *rate;
  // Accepts whole numbers from 0 up, so 10 gives 10 while 2.5, -1, NaN and infinity fail. The
  // finite test matters because trunc leaves infinity unchanged and it would pass as whole.
  if (!std::isfinite(f) || f < 0 || std::trunc(f) != f) {
    return TavriloErr::ProtobufParseError(
        "proto::Rule", "Expected sampling rate to be a non-negative whole number, got " + float_text(f));
  }
  // The constant rounds to 2^64 as a double, and converting a float that large to uint64_t is
  // undefined. Such rates become UINT64_MAX instead.
  if (double(f) >= 18446744073709551615.0) return std::optional<uint64_t>(UINT64_MAX);
  return std::optional<uint64_t>(uint64_t(f));
}

struct EntityTexts {
  const char* entity;
  const char* type;
};
// Indexed by the entity number of the message, so the order of the rows matters. Entity 3 gives
// the entity "autotune" with the type "dynamic_config". Row 0 has no entity text, and convert_spec
// returns an error before it would read it.
constexpr EntityTexts kEntities[] = {{nullptr, "unknown"},
                                     {"feature_gate", "feature_gate"},
                                     {"dynamic_config", "dynamic_config"},
                                     {"autotune", "dynamic_config"},
                                     {"experiment", "dynamic_config"},
                                     {"layer", "dynamic_config"},
                                     {"segment", "feature_gate"},
                                     {"holdout", "feature_gate"}};

// Both texts must live as long as the process, which the string literals passed below do.
DynamicString known_id_type(std::string_view text, std::string_view lower) {
  DynamicString d;
  d.value = InternedString::from_static(text);
  d.lowercase_value = InternedString::from_static(lower);
  d.hash_value = text_hash::dynamic_value_hash(text);
  return d;
}

}  // namespace

TavriloErr proto_decode_error(std::string_view type, const WireError& error) {
  return TavriloErr::ProtobufParseError("proto::" + std::string(type), error.to_string());
}

TavriloErr proto_unknown_enum_error(std::string_view type, int64_t value) {
  return TavriloErr::ProtobufParseError("proto::" + std::string(type), "Unknown enum value: " + std::to_string(value));
}

TavriloErr proto_display_error(std::string_view type, std::string_view detail) {
  return TavriloErr::ProtobufParseError("proto::" + std::string(type), std::string(detail));
}

// Absent data is an error, but present and empty data passes, since zero bytes are a valid
// protobuf message with its fields at their defaults.
Result<std::string_view> require_envelope_data(std::string_view kind, const std::optional<std::string_view>& data) {
  if (!data) return TavriloErr::ProtobufParseError("SpecsEnvelope", "No data in " + std::string(kind) + " envelope");
  return *data;
}

Result<DynamicReturnable> convert_return_value(const std::optional<ReturnValueMsg>& value) {
  // An absent message means a null value, whereas a message with nothing set in it fails below.
  if (!value) return DynamicReturnable::null();
  if (const bool* b = std::get_if<bool>(&value->value)) return DynamicReturnable::from_bool(*b);
  const auto* raw = std::get_if<ReturnValueMsg::Raw>(&value->value);
  if (raw == nullptr) return fixed_error("proto::ReturnValue", "No return value");
  // The three commonest short texts are matched exactly and skip the JSON parser. The same words
  // with white space around them go through the parser.
  if (raw->json == "true") return DynamicReturnable::from_bool(true);
  if (raw->json == "false") return DynamicReturnable::from_bool(false);
  if (raw->json == "null") return DynamicReturnable::null();
  DynamicReturnable out;
  json::JsonStatus st = json::read_json_text(raw->json, out);  // one value, then white space only
  if (!st.ok()) return proto_display_error("ReturnValue", st.error().to_string());
  return out;
}

Result<DynamicString> convert_id_type(const std::optional<IdTypeMsg>& id_type) {
  if (!id_type || std::holds_alternative<std::monostate>(id_type->id_type)) {
    DynamicString empty;
    empty.hash_value = 0;
    return empty;
  }
  if (const auto* custom = std::get_if<std::string_view>(&id_type->id_type)) return DynamicString::from_str(*custom);
  const int32_t known = std::get<int32_t>(id_type->id_type);
  // The two known types are process-wide texts: no interning, no counting.
  if (known == 1 || known == 2) {
    // Built once on first use. C++ makes that initialization safe when several threads arrive
    // together, and later calls copy the finished value. The index is `known - 1`, so 1 picks
    // "userID" and 2 picks "stableID".
    static const DynamicString kKnown[2] = {known_id_type("userID", "userid"), known_id_type("stableID", "stableid")};
    return kKnown[known - 1];
  }
  if (known == 0) return fixed_error("proto::KnownIdType", "Expected ID type to be known");
  return proto_unknown_enum_error("KnownIdType", known);
}

Result<Rule> convert_rule(const RuleMsg& m) {
  Rule rule;
  rule.name = intern(m.name);
  rule.id = intern(m.id);
  // The fractional percentage wins whenever it is present, even if it is 0.
  rule.pass_percentage = m.pass_percentage_float ? *m.pass_percentage_float : double(m.pass_percentage);
  rule.salt = intern_optional_string(m.salt);
  rule.conditions = intern_string_list(m.conditions);
  Result<DynamicString> id_type = convert_id_type(m.id_type);
  // A rule that cannot be converted fails the whole spec, because convert_spec passes the error
  // on.
  if (!id_type.ok()) return id_type.take_error();
  rule.id_type = id_type.take_value();
  rule.group_name = intern_optional_string(m.group_name);
  rule.config_delegate = intern_optional_string(m.config_delegate);
  Result<std::optional<uint64_t>> rate = convert_sampling_rate(m.sampling_rate);
  if (!rate.ok()) return rate.take_error();
  rule.sampling_rate = rate.value();
  Result<DynamicReturnable> rv = convert_return_value(m.return_value);
  if (!rv.ok()) return rv.take_error();
  rule.return_value = rv.take_value();
  rule.is_experiment_group = m.is_experiment_group;
  return rule;
}

Result<Spec> convert_spec(const SpecMsg& m, std::string_view checksum) {
  Spec spec;
  spec.checksum = intern(checksum);
  // Has to come before the table lookup on the next line, as the number comes straight from the
  // wire and would index out of bounds.
  if (m.entity < 0 || m.entity > 7) return proto_unknown_enum_error("EntityType", m.entity);
  spec.type = InternedString::from_static(kEntities[m.entity].type);
  spec.target_app_ids = intern_nonempty_list(m.target_app_ids);
  spec.fields_used = intern_nonempty_list(m.fields_used);
  spec.salt = intern(m.salt);
  spec.rules.reserve(m.rules.size());
  for (const RuleMsg& r : m.rules) {
    Result<Rule> rule = convert_rule(r);
    if (!rule.ok()) return rule.take_error();
    spec.rules.push_back(rule.take_value());
  }
  // The same cases as convert_id_type, but a spec keeps plain interned text without the lowercase
  // form and hash that a rule's ID type carries.
  if (!m.id_type || std::holds_alternative<std::monostate>(m.id_type->id_type)) {
    spec.id_type = InternedString::empty();
  } else if (const auto* custom = std::get_if<std::string_view>(&m.id_type->id_type)) {
    spec.id_type = intern(*custom);
  } else {
    const int32_t known = std::get<int32_t>(m.id_type->id_type);
    if (known == 1) {
      spec.id_type = InternedString::from_static("userID");
    } else if (known == 2) {
      spec.id_type = InternedString::from_static("stableID");
    } else if (known == 0) {
      return fixed_error("proto::KnownIdType", "Expected ID type to be known");
    } else {
      return proto_unknown_enum_error("KnownIdType", known);
    }
  }
  // Left unset for an empty list. Otherwise the list is shared and constant, so copies of the spec
  // can point to one list.
  if (!m.explicit_parameters.empty()) {
    spec.explicit_parameters = std::make_shared<const InternedList>(intern_string_list(m.explicit_parameters));
  }
  // Entity 0 is in range for the table, so it gets this separate test. Errors in the rules or the
  // ID type are returned ahead of it.
  if (m.entity == 0) return fixed_error("proto::EntityType", "Expected entity type to be known");
  spec.entity = InternedString::from_static(kEntities[m.entity].entity);
  Result<DynamicReturnable> dv = convert_return_value(m.default_value);
  if (!dv.ok()) return dv.take_error();
  spec.default_value = dv.take_value();
  spec.enabled = m.enabled;
  spec.version = m.version;
  spec.is_active = m.is_active;
  spec.has_shared_params = m.has_shared_params;
  spec.forward_all_exposures = m.forward_all_exposures;
  spec.use_new_layer_eval = m.use_new_layer_eval;
  return spec;
}

Result<std::shared_ptr<const Spec>> resolve_spec_envelope(std::string_view kind, const SpecsEnvelope& envelope,
                                                          const SpecsHashMap& current) {
  // No preloaded spec tables exist in this build; the current specs are the
  // only source of unchanged entries.
  if (std::shared_ptr<const Spec> cur = current.get(intern(envelope.name))) {
    // Returns the very object in use, so an unchanged spec costs no decoding and its envelope may
    // omit the data. If the current spec has no checksum or a different one, the data is required.
    if (cur->checksum && cur->checksum->as_str() == envelope.checksum) return cur;
  }
  Result<std::string_view> data = require_envelope_data(kind, envelope.data);
  if (!data.ok()) return data.take_error();
  SpecMsg msg;
  WireStatus st = decode_message(data.value(), msg);
  if (!st.ok()) return proto_decode_error(kind, st.error());
  // The checksum comes from the envelope and not from the message. It is stored so that a later
  // stream can be compared with it.
  Result<Spec> spec = convert_spec(msg, envelope.checksum);
  if (!spec.ok()) return spec.take_error();
  return Spec::into_arc(spec.take_value());
}

Result<void> decode_spec_envelope(std::string_view kind, const SpecsEnvelope& envelope, const SpecsHashMap& current,
                                  SpecsHashMap& next) {
  Result<std::shared_ptr<const Spec>> spec = resolve_spec_envelope(kind, envelope, current);
  // Returning here leaves `next` without this entry, even if `current` has one under the same
  // name.
  if (!spec.ok()) return spec.take_error();
  (void)next.insert(intern(envelope.name), spec.take_value());
  return {};
}

}  // namespace tavrilo::specs::proto
