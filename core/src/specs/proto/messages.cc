/*
 * Maps protobuf messages to and from their wire form, one field at a time. A message's
 * decode_field() receives each tag with its wire type, stores the value or skips an unknown tag,
 * and nested messages go back through the reader into their own decode_field(). The encode()
 * methods write the same tags in ascending order. Text and byte fields are held as views, so the
 * bytes being decoded must outlive the message. The field_name() methods give a tag's name, or
 * null where there is none.
 */
#include "specs/proto/messages.h"

namespace tavrilo::specs::proto {

namespace {

// Sets `out` for an empty string as well, so a field sent empty stays distinct from one not sent.
// A failed read leaves `out` as it was.
WireStatus read_opt_string(WireReader& r, WireType t, std::optional<std::string_view>& out) {
  std::string_view v;
  TAVRILO_WIRE_TRY(r.read_string(t, &v));
  out = v;
  return WireStatus::Ok();
}

// Each occurrence of a repeated field adds one element, in wire order; empty and repeated strings
// are kept.
WireStatus append_string(WireReader& r, WireType t, std::vector<std::string_view>& out) {
  std::string_view v;
  TAVRILO_WIRE_TRY(r.read_string(t, &v));
  out.push_back(v);
  return WireStatus::Ok();
}

// Reads into a temporary first, so `out` changes only after a successful read. The callback
// selects the reader method and receives the wire type, letting that method judge whether it fits.
template <class T, class Read>
WireStatus read_opt(WireType t, std::optional<T>& out, Read read) {
  T v{};
  TAVRILO_WIRE_TRY(read(t, &v));
  out = v;
  return WireStatus::Ok();
}

template <class M>
WireStatus read_opt_message(WireReader& r, WireType t, std::optional<M>& out) {
  // Created on the first occurrence only. If the field comes twice, the second is decoded on top
  // of the first, which is protobuf's merge rule for singular messages; a fresh object here would
  // lose the earlier fields.
  if (!out) out.emplace();
  return r.read_message(t, *out);
}

template <class M>
void opt_message_field(WireWriter& w, uint32_t tag, const std::optional<M>& m) {
  // Presence decides, not content: a message that is set but has no fields is still written, and
  // reads back as set.
  if (m) w.message_field(tag, [&](WireWriter& inner) { m->encode(inner); });
}

void strings_field(WireWriter& w, uint32_t tag, const std::vector<std::string_view>& list) {
  // Every string gets its own tag, including empty ones, so the element count survives a round
  // trip.
  for (std::string_view s : list) w.bytes_field(tag, s);
}

void opt_bool_field(WireWriter& w, uint32_t tag, const std::optional<bool>& b) {
  // A set false is written as 0, because leaving it out would turn it into "not set" when read
  // back.
  if (b) w.varint_field(tag, *b ? 1 : 0);
}

}  // namespace

// ---- SpecsEnvelope ----

const char* SpecsEnvelope::field_name(uint32_t tag) {
  static const char* const names[] = {nullptr, "kind", "name", "checksum", "data"};
  // The bound is the table's length, and tag 0 yields null like a tag past the end. Adding a field
  // means extending both the table and the bound.
  return tag < 5 ? names[tag] : nullptr;
}

WireStatus SpecsEnvelope::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: return r.read_int32(t, &kind);
    case 2: return r.read_string(t, &name);
    case 3: return r.read_string(t, &checksum);
    case 4: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_bytes(t, &v));
      // `data` is optional, so an envelope without it, as an unchanged entry may be, can be told
      // from one with empty data.
      data = v;
      return WireStatus::Ok();
    }
    // Unknown tags are passed over, not rejected, so messages with additional fields still decode.
    default: return r.skip(tag, t);
  }
}

// Plain fields are left out when zero or empty, while `data` is written whenever it is set, even
// if empty.
void SpecsEnvelope::encode(WireWriter& w) const {
  if (kind != 0) w.int32_field(1, kind);
  if (!name.empty()) w.bytes_field(2, name);
  if (!checksum.empty()) w.bytes_field(3, checksum);
  if (data) w.bytes_field(4, *data);
}

// ---- SpecsTopLevel ----

const char* SpecsTopLevel::field_name(uint32_t tag) {
  // Tag 6 has a null name, and decode_field() has no case for it, so it is skipped like an unknown
  // tag. The gap must stay for "rest" to line up with tag 7.
  static const char* const names[] = {nullptr, "has_updates", "time", "company_id", "response_format", "checksum",
                                      nullptr, "rest"};
  return tag < 8 ? names[tag] : nullptr;
}

WireStatus SpecsTopLevel::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: return r.read_bool(t, &has_updates);
    case 2: return r.read_uint64(t, &time);
    case 3: return r.read_string(t, &company_id);
    case 4: return r.read_string(t, &response_format);
    case 5: return r.read_string(t, &checksum);
    case 7: return r.read_bytes(t, &rest);
    default: return r.skip(tag, t);
  }
}

// Every field here is plain, so each is omitted at its zero or empty value; a false has_updates
// takes no bytes.
void SpecsTopLevel::encode(WireWriter& w) const {
  if (has_updates) w.varint_field(1, 1);
  if (time != 0) w.varint_field(2, time);
  if (!company_id.empty()) w.bytes_field(3, company_id);
  if (!response_format.empty()) w.bytes_field(4, response_format);
  if (!checksum.empty()) w.bytes_field(5, checksum);
  if (!rest.empty()) w.bytes_field(7, rest);
}

// ---- IdType ----

const char* IdTypeMsg::field_name(uint32_t tag) { return tag == 1 || tag == 2 ? "id_type" : nullptr; }

// Both tags fill the same variant, so the last one on the wire wins: tag 1 with 3 followed by tag
// 2 with "x" leaves the string "x".
WireStatus IdTypeMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: {
      int32_t v = 0;
      TAVRILO_WIRE_TRY(r.read_int32(t, &v));
      id_type = v;
      return WireStatus::Ok();
    }
    case 2: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_string(t, &v));
      id_type = v;
      return WireStatus::Ok();
    }
    default: return r.skip(tag, t);
  }
}

void IdTypeMsg::encode(WireWriter& w) const {
  // Tests which alternative is held, not its value, so a number 0 or an empty string is still
  // written. If neither is held, nothing is written.
  if (auto* k = std::get_if<int32_t>(&id_type)) w.int32_field(1, *k);
  if (auto* s = std::get_if<std::string_view>(&id_type)) w.bytes_field(2, *s);
}

// ---- ReturnValue ----

const char* ReturnValueMsg::field_name(uint32_t tag) { return tag == 1 || tag == 2 ? "value" : nullptr; }

WireStatus ReturnValueMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: {
      bool b = false;
      TAVRILO_WIRE_TRY(r.read_bool(t, &b));
      value = b;
      return WireStatus::Ok();
    }
    case 2: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_bytes(t, &v));
      // Raw marks the bytes as JSON text; they are stored as received and not parsed at this
      // point.
      value = Raw{v};
      return WireStatus::Ok();
    }
    default: return r.skip(tag, t);
  }
}

void ReturnValueMsg::encode(WireWriter& w) const {
  // An explicit false has to be written, since omitting it would read back as no value at all.
  if (auto* b = std::get_if<bool>(&value)) w.varint_field(1, *b ? 1 : 0);
  if (auto* raw = std::get_if<Raw>(&value)) w.bytes_field(2, raw->json);
}

// ---- AnyValue ----

const char* AnyValueMsg::field_name(uint32_t tag) { return tag >= 1 && tag <= 6 ? "value" : nullptr; }

// Six tags share one variant and a later tag replaces an earlier one. Each case reads into a local
// of the exact type, so the assignment picks the intended alternative: tag 3 stays signed and tag
// 4 unsigned even for the same number.
WireStatus AnyValueMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_string(t, &v));
      value = v;
      return WireStatus::Ok();
    }
    case 2: {
      bool b = false;
      TAVRILO_WIRE_TRY(r.read_bool(t, &b));
      value = b;
      return WireStatus::Ok();
    }
    case 3: {
      int64_t v = 0;
      TAVRILO_WIRE_TRY(r.read_int64(t, &v));
      value = v;
      return WireStatus::Ok();
    }
    case 4: {
      uint64_t v = 0;
      TAVRILO_WIRE_TRY(r.read_uint64(t, &v));
      value = v;
      return WireStatus::Ok();
    }
    case 5: {
      double d = 0;
      TAVRILO_WIRE_TRY(r.read_double(t, &d));
      value = d;
      return WireStatus::Ok();
    }
    case 6: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_bytes(t, &v));
      // The Raw wrapper keeps JSON bytes apart from the plain string of tag 1, although both are
      // views. target_value_text() quotes the one and parses or compacts the other.
      value = Raw{v};
      return WireStatus::Ok();
    }
    default: return r.skip(tag, t);
  }
}

void AnyValueMsg::encode(WireWriter& w) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // At most one branch exists for each held type, and an empty variant matches none, so it
        // writes nothing.
        if constexpr (std::is_same_v<V, std::string_view>) w.bytes_field(1, v);
        if constexpr (std::is_same_v<V, bool>) w.varint_field(2, v ? 1 : 0);
        // The cast keeps the 64-bit two's complement pattern, as protobuf does for int64: -1
        // becomes 18446744073709551615, a ten-byte varint.
        if constexpr (std::is_same_v<V, int64_t>) w.varint_field(3, uint64_t(v));
        if constexpr (std::is_same_v<V, uint64_t>) w.varint_field(4, v);
        if constexpr (std::is_same_v<V, double>) w.double_field(5, v);
        if constexpr (std::is_same_v<V, Raw>) w.bytes_field(6, v.json);
      },
      value);
}

// ---- Condition ----

const char* ConditionMsg::field_name(uint32_t tag) {
  static const char* const names[] = {nullptr,    "condition_type", "id_type", "target_value",
                                      "operator", "field",          "additional_values"};
  return tag < 7 ? names[tag] : nullptr;
}

WireStatus ConditionMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  switch (tag) {
    case 1: return r.read_int32(t, &condition_type);
    // Target value and ID type are nested messages and merge when repeated; the other fields are
    // replaced by their last occurrence.
    case 2: return read_opt_message(r, t, id_type);
    case 3: return read_opt_message(r, t, target_value);
    case 4: return read_opt<int32_t>(t, operator_, [&](WireType wt, int32_t* v) { return r.read_int32(wt, v); });
    case 5: return read_opt_string(r, t, field);
    case 6: {
      std::string_view v;
      TAVRILO_WIRE_TRY(r.read_bytes(t, &v));
      additional_values = v;
      return WireStatus::Ok();
    }
    default: return r.skip(tag, t);
  }
}

void ConditionMsg::encode(WireWriter& w) const {
  if (condition_type != 0) w.int32_field(1, condition_type);
  opt_message_field(w, 2, id_type);
  opt_message_field(w, 3, target_value);
  // An operator of 0 is written when set, so resolve_condition() can still tell it from a missing
  // one and reject it.
  if (operator_) w.int32_field(4, *operator_);
  if (field) w.bytes_field(5, *field);
  if (additional_values) w.bytes_field(6, *additional_values);
}

// ---- Rule ----

const char* RuleMsg::field_name(uint32_t tag) {
  static const char* const names[] = {nullptr,        "name",          "pass_percentage",
                                      "id",           "salt",          "conditions",
                                      "id_type",      "return_value",  "group_name",
                                      "config_delegate", "is_experiment_group", "is_control_group",
                                      "sampling_rate", "pass_percentage_float"};
  return tag < 14 ? names[tag] : nullptr;
}

// Mixes three kinds of field: plain ones that keep their initial value when absent, optional ones
// that record presence, and the repeated `conditions`, which grows by one string per occurrence.
WireStatus RuleMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  auto rb = [&](WireType wt, bool* v) { return r.read_bool(wt, v); };
  switch (tag) {
    case 1: return r.read_string(t, &name);
    case 2: return r.read_uint32(t, &pass_percentage);
    case 3: return r.read_string(t, &id);
    case 4: return read_opt_string(r, t, salt);
    case 5: return append_string(r, t, conditions);
    case 6: return read_opt_message(r, t, id_type);
    case 7: return read_opt_message(r, t, return_value);
    case 8: return read_opt_string(r, t, group_name);
    case 9: return read_opt_string(r, t, config_delegate);
    case 10: return read_opt<bool>(t, is_experiment_group, rb);
    case 11: return read_opt<bool>(t, is_control_group, rb);
    case 12: return read_opt<float>(t, sampling_rate, [&](WireType wt, float* v) { return r.read_float(wt, v); });
    // Separate from the integer pass_percentage of tag 2. Both are kept if both are sent, and
    // nothing here chooses between them.
    case 13:
      return read_opt<double>(t, pass_percentage_float, [&](WireType wt, double* v) { return r.read_double(wt, v); });
    default: return r.skip(tag, t);
  }
}

void RuleMsg::encode(WireWriter& w) const {
  if (!name.empty()) w.bytes_field(1, name);
  if (pass_percentage != 0) w.varint_field(2, pass_percentage);
  if (!id.empty()) w.bytes_field(3, id);
  if (salt) w.bytes_field(4, *salt);
  strings_field(w, 5, conditions);
  opt_message_field(w, 6, id_type);
  opt_message_field(w, 7, return_value);
  if (group_name) w.bytes_field(8, *group_name);
  if (config_delegate) w.bytes_field(9, *config_delegate);
  opt_bool_field(w, 10, is_experiment_group);
  opt_bool_field(w, 11, is_control_group);
  // The optional numbers are written even at 0, unlike pass_percentage above, which is dropped at
  // 0.
  if (sampling_rate) w.float_field(12, *sampling_rate);
  if (pass_percentage_float) w.double_field(13, *pass_percentage_float);
}

// ---- Spec ----

const char* SpecMsg::field_name(uint32_t tag) {
  static const char* const names[] = {nullptr,         "salt",         "enabled",
                                      "default_value", "entity",       "id_type",
                                      "version",       "rules",        "is_active",
                                      "explicit_parameters", "has_shared_params", "target_app_ids",
                                      "use_new_layer_eval", "forward_all_exposures", "fields_used"};
  return tag < 15 ? names[tag] : nullptr;
}

WireStatus SpecMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  auto rb = [&](WireType wt, bool* v) { return r.read_bool(wt, v); };
  switch (tag) {
    case 1: return r.read_string(t, &salt);
    case 2: return r.read_bool(t, &enabled);
    case 3: return read_opt_message(r, t, default_value);
    case 4: return r.read_int32(t, &entity);
    case 5: return read_opt_message(r, t, id_type);
    case 6: return r.read_uint32(t, &version);
    // Each occurrence appends a new rule and decodes into it, so rules keep their wire order and
    // never merge with one another. If decoding fails, the partly read rule remains in the list,
    // so the message should be dropped on error.
    case 7: return r.read_message(t, rules.emplace_back());
    case 8: return read_opt<bool>(t, is_active, rb);
    case 9: return append_string(r, t, explicit_parameters);
    case 10: return read_opt<bool>(t, has_shared_params, rb);
    case 11: return append_string(r, t, target_app_ids);
    case 12: return read_opt<bool>(t, use_new_layer_eval, rb);
    case 13: return read_opt<bool>(t, forward_all_exposures, rb);
    case 14: return append_string(r, t, fields_used);
    default: return r.skip(tag, t);
  }
}

// Must stay in step with decode_field(): a tag or type changed in one and not the other breaks the
// round trip.
void SpecMsg::encode(WireWriter& w) const {
  if (!salt.empty()) w.bytes_field(1, salt);
  if (enabled) w.varint_field(2, 1);
  opt_message_field(w, 3, default_value);
  if (entity != 0) w.int32_field(4, entity);
  opt_message_field(w, 5, id_type);
  if (version != 0) w.varint_field(6, version);
  for (const RuleMsg& rule : rules) w.message_field(7, [&](WireWriter& inner) { rule.encode(inner); });
  opt_bool_field(w, 8, is_active);
  strings_field(w, 9, explicit_parameters);
  opt_bool_field(w, 10, has_shared_params);
  strings_field(w, 11, target_app_ids);
  opt_bool_field(w, 12, use_new_layer_eval);
  opt_bool_field(w, 13, forward_all_exposures);
  strings_field(w, 14, fields_used);
}

// ---- RulesetsResponseDeletions ----

const char* DeletionsMsg::field_name(uint32_t tag) {
  static const char* const names[] = {nullptr,         "dynamic_configs", "feature_gates", "layer_configs",
                                      "experiment_to_layer", "condition_map", "sdk_configs", "param_stores",
                                      "cmab_configs",  "override_rules",  "overrides"};
  return tag < 11 ? names[tag] : nullptr;
}

WireStatus DeletionsMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  // Tags start at 1 and lists at 0, so tag 5, condition_map, fills lists[4]. The lower bound
  // matters because tag 0 minus 1 would wrap to a huge index.
  if (tag >= 1 && tag <= kCount) return append_string(r, t, lists[tag - 1]);
  return r.skip(tag, t);
}

void DeletionsMsg::encode(WireWriter& w) const {
  for (uint32_t i = 0; i < kCount; ++i) strings_field(w, i + 1, lists[i]);
}

// ---- RulesetsChecksums ----

namespace {
// One entry of a protobuf map, which travels as a repeated message with the key in tag 1 and the
// value in tag 2. A missing value counts as 0 and a missing key as empty. It only decodes;
// ChecksumsMsg::encode() writes the pairs itself.
struct ChecksumEntry {
  std::string_view key;
  uint64_t value = 0;
  static constexpr std::string_view kName = "FieldChecksumsEntry";
  // Errors name the map field of the message only.
  static const char* field_name(uint32_t) { return nullptr; }
  WireStatus decode_field(WireReader& r, uint32_t tag, WireType t) {
    if (tag == 1) return r.read_string(t, &key);
    if (tag == 2) return r.read_uint64(t, &value);
    return r.skip(tag, t);
  }
};
}  // namespace

const char* ChecksumsMsg::field_name(uint32_t tag) { return tag == 1 ? "field_checksums" : nullptr; }

WireStatus ChecksumsMsg::decode_field(WireReader& r, uint32_t tag, WireType t) {
  if (tag != 1) return r.skip(tag, t);
  // A new entry for each occurrence, so a key or value missing from one pair cannot be filled by
  // the pair before it. The map is updated only after the whole entry has been read.
  ChecksumEntry entry;
  TAVRILO_WIRE_TRY(r.read_message(t, entry));
  field_checksums[entry.key] = entry.value;  // a later key wins
  return WireStatus::Ok();
}

void ChecksumsMsg::encode(WireWriter& w) const {
  for (const auto& entry : field_checksums) {
    // Key and value are both written even when empty or 0, so a checksum of 0 is explicit on the
    // wire.
    w.message_field(1, [&entry](WireWriter& inner) {
      inner.bytes_field(1, entry.first);
      inner.varint_field(2, entry.second);
    });
  }
}

}  // namespace tavrilo::specs::proto
