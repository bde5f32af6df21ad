/*
 * Turns the specs model into uncompressed protobuf streams and packs bytes with brotli. The two
 * stream functions drive one SpecsStreamWriter: they write the top level, let write_entries walk
 * the maps of the response, and close with End. The functions ending in _message_bytes fill a
 * message from the model and encode it before they return, because the messages hold views rather
 * than copies. Their bytes become the data of an envelope, which is framed by its length and
 * appended to the writer's buffer, so the order of calls is the order in the stream.
 */
#include "specs/proto/stream_writer.h"

#include <brotli/encode.h>

#include <deque>

#include "specs/proto/ruleset_checksums.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::specs::proto {

namespace {

// Gives the position of the text in the table, so "experiment" is 4. Text the table lacks gives 0.
int32_t entity_number(std::string_view entity) {
  constexpr std::string_view kNames[] = {"", "feature_gate", "dynamic_config", "autotune",
                                         "experiment", "layer", "segment", "holdout"};
  for (int32_t i = 1; i < 8; ++i) {
    if (kNames[i] == entity) return i;
  }
  return 0;
}

// The same lookup for a table of C strings, with N taken from the array so that the bound follows
// the table. Slot 0 holds nullptr, which must not be compared with a string_view, so the search
// starts at 1 and 0 means no match.
template <size_t N>
int32_t enum_number(const char* const (&names)[N], std::string_view text) {
  for (size_t i = 1; i < N; ++i) {
    if (text == names[i]) return int32_t(i);
  }
  return 0;
}

// The position of a name is the number that goes on the wire: "ip_based" is 5. Inserting a name in
// the middle would renumber the ones behind it.
constexpr const char* kTypes[] = {nullptr,        "public",      "fail_gate",  "pass_gate", "ua_based",
                                  "ip_based",     "user_field",  "environment_field", "current_time",
                                  "user_bucket",  "target_app",  "unit_id",    "experiment_group"};
// Numbered by position like kTypes, so "gt" is 1 and "str_matches" is 19.
constexpr const char* kOperators[] = {
    nullptr,  "gt",  "gte",  "lt",  "lte",  "version_gt",  "version_gte",  "version_lt",  "version_lte",
    "version_eq",  "version_neq",  "any",  "none",  "str_starts_with_any",  "str_ends_with_any",
    "str_contains_any",  "str_contains_none",  "any_case_sensitive",  "none_case_sensitive",  "str_matches",
    "before",  "after",  "on",  "eq",  "neq",  "in_segment_list",  "not_in_segment_list",  "array_contains_any",
    "array_contains_none",  "array_contains_all",  "not_array_contains_all",  "encoded_any"};

// An empty ID type leaves the field out, which convert_id_type reads back as the empty one. Two
// names travel as the numbers 1 and 2, other text as itself.
std::optional<IdTypeMsg> id_type_message(std::string_view id_type) {
  if (id_type.empty()) return std::nullopt;
  IdTypeMsg m;
  if (id_type == "userID") {
    m.id_type = int32_t(1);
  } else if (id_type == "stableID") {
    m.id_type = int32_t(2);
  } else {
    m.id_type = id_type;
  }
  return m;
}

// Null becomes an absent field, the form that convert_return_value turns back into null. A boolean
// gets the bool form, and other values go out as their raw JSON text.
std::optional<ReturnValueMsg> return_value_message(const DynamicReturnable& r) {
  if (r.is_null()) return std::nullopt;
  ReturnValueMsg m;
  if (auto b = r.as_bool()) {
    m.value = *b;
  } else {
    m.value = ReturnValueMsg::Raw{r.raw_json()};
  }
  return m;
}

// The views point into the interned strings, so the list has to outlive the message that takes
// them.
std::vector<std::string_view> views(const InternedList& list) {
  std::vector<std::string_view> out;
  for (const auto& s : list) out.push_back(s.as_str());
  return out;
}

std::optional<std::string_view> opt_view(const std::optional<InternedString>& s) {
  if (!s) return std::nullopt;
  return s->as_str();
}

template <class M>
std::string encode(const M& m) {
  WireWriter w;
  m.encode(w);
  return w.take();
}

}  // namespace

void SpecsStreamWriter::envelope(EnvelopeKind kind, std::string_view name, std::string_view checksum,
                                 std::optional<std::string_view> data) {
  SpecsEnvelope env;
  env.kind = int32_t(kind);
  env.name = name;
  env.checksum = checksum;
  env.data = data;
  // The envelope is encoded into its own string first because its length has to precede it. An
  // envelope of 300 bytes gets the two-byte prefix 0xAC 0x02.
  const std::string bytes = encode(env);
  WireWriter prefix;
  prefix.varint(bytes.size());
  plain_ += prefix.take();
  plain_ += bytes;
}

std::string SpecsStreamWriter::finish(int quality) const { return brotli_compress(plain_, quality); }

std::string brotli_compress(std::string_view bytes, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // BrotliEncoderMaxCompressedSize returns 0 when the bound does not fit size_t; the buffer then
  // gets the input size plus 1024 bytes.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // `size` goes in as the room in `out` and comes back as the number of bytes written, which the
  // resize below uses to cut off the tail.
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The checksum is not part of these bytes. write_entries puts it on the envelope next to the name,
// where it can be compared without decoding the data.
std::string spec_message_bytes(const Spec& s) {
  SpecMsg m;
  m.salt = s.salt.as_str();
  m.enabled = s.enabled;
  m.default_value = return_value_message(s.default_value);
  m.entity = entity_number(s.entity.as_str());
  m.id_type = id_type_message(s.id_type.as_str());
  // An absent version is written as 0, so the message does not tell it from version 0.
  m.version = s.version.value_or(0);
  for (const Rule& r : s.rules) {
    RuleMsg& rm = m.rules.emplace_back();
    rm.name = r.name.as_str();
    rm.pass_percentage_float = r.pass_percentage;
    rm.id = r.id.as_str();
    rm.salt = opt_view(r.salt);
    rm.conditions = views(r.conditions);
    rm.id_type = id_type_message(r.id_type.as_str());
    rm.return_value = return_value_message(r.return_value);
    rm.group_name = opt_view(r.group_name);
    rm.config_delegate = opt_view(r.config_delegate);
    rm.is_experiment_group = r.is_experiment_group;
    if (r.sampling_rate) rm.sampling_rate = float(*r.sampling_rate);
  }
  m.is_active = s.is_active;
  if (s.explicit_parameters) m.explicit_parameters = views(*s.explicit_parameters);
  m.has_shared_params = s.has_shared_params;
  if (s.target_app_ids) m.target_app_ids = views(*s.target_app_ids);
  m.use_new_layer_eval = s.use_new_layer_eval;
  m.forward_all_exposures = s.forward_all_exposures;
  if (s.fields_used) m.fields_used = views(*s.fields_used);
  return encode(m);
}

// Type and operator names become numbers through the tables above, and a name they lack is sent as
// 0. An absent operator leaves the field unset instead.
std::string condition_message_bytes(const Condition& c) {
  ConditionMsg m;
  m.condition_type = enum_number(kTypes, c.type.as_str());
  m.id_type = id_type_message(c.id_type.as_str());
  if (c.target_value) {
    m.target_value.emplace();
    m.target_value->value = AnyValueMsg::Raw{c.target_value->value().raw};
  }
  if (c.operator_) m.operator_ = enum_number(kOperators, c.operator_->as_str());
  if (c.field) m.field = c.field->as_str();
  // Declared outside the `if` because the message holds a view of this text, which must still
  // exist when encode runs.
  std::string additional;
  if (c.additional_values) {
    ordered_json o = ordered_json::object();
    for (const auto& [k, v] : *c.additional_values) o[std::string(k.as_str())] = std::string(v.as_str());
    additional = o.dump();
    m.additional_values = additional;
  }
  return encode(m);
}

// Serializes the whole response to a tree, then keeps in `rest` the members whose names
// field_from_name does not map to kIgnoredField. The members set one by one come straight from the
// model, and absent optional ones stay unset.
std::string top_level_message_bytes(const SpecsResponseFull& r) {
  ordered_json tree = serialize_value_tree(r);
  ordered_json rest = ordered_json::object();
  for (auto& [key, value] : tree.items()) {
    if (SpecsResponseFull::field_from_name(key) != SpecsResponseFull::kIgnoredField) rest[key] = value;
  }
  const std::string rest_text = rest.dump();
  SpecsTopLevel m;
  m.has_updates = r.has_updates;
  m.time = r.time;
  if (r.company_id) m.company_id = *r.company_id;
  if (r.response_format) m.response_format = *r.response_format;
  if (r.checksum) m.checksum = *r.checksum;
  m.rest = rest_text;
  return encode(m);
}

// The sums cover the full maps of `r`, so for a delta they describe the state of `next` and not
// just the entries sent. A response without parameter stores reports 0 for them.
std::string checksums_message_bytes(const SpecsResponseFull& r) {
  ChecksumsMsg m;
  m.field_checksums = {{"condition_map", sum_numeric_checksums(r.condition_map)},
                       {"dynamic_configs", sum_numeric_checksums(r.dynamic_configs)},
                       {"feature_gates", sum_numeric_checksums(r.feature_gates)},
                       {"layer_configs", sum_numeric_checksums(r.layer_configs)},
                       {"param_stores", r.param_stores ? sum_numeric_checksums(*r.param_stores) : 0}};
  return encode(m);
}

namespace {

std::string_view checksum_of(const std::optional<InternedString>& c) { return c ? c->as_str() : ""; }

// Writes the entries of `next` that `base` (when given) lacks or holds under
// another checksum, and collects the names `next` lacks into `deleted`.
void write_entries(SpecsStreamWriter& w, const SpecsResponseFull* base, const SpecsResponseFull& next,
                   DeletionsMsg& deleted) {
  // This array and `lists` run in parallel: index i picks the map and envelope kind here and the
  // deletions list there, so both must keep the same order.
  const std::pair<EnvelopeKind, SpecsHashMap SpecsResponseFull::*> maps[] = {
      {EnvelopeKind::FeatureGate, &SpecsResponseFull::feature_gates},
      {EnvelopeKind::DynamicConfig, &SpecsResponseFull::dynamic_configs},
      {EnvelopeKind::LayerConfig, &SpecsResponseFull::layer_configs}};
  const DeletionsMsg::List lists[] = {DeletionsMsg::FeatureGates, DeletionsMsg::DynamicConfigs,
                                      DeletionsMsg::LayerConfigs};
  for (size_t i = 0; i < 3; ++i) {
    const auto& [kind, member] = maps[i];
    for (const auto& [name, spec] : next.*member) {
      const Spec* old = base ? (base->*member).find(name) : nullptr;
      // With "17" on both sides the spec is left out; with "17" and "18" it is sent. The test of
      // old->checksum comes first because two missing checksums would compare equal, and such a
      // spec has to be written.
      if (old && old->checksum && checksum_of(old->checksum) == checksum_of(spec->checksum)) continue;
      w.envelope(kind, name.as_str(), checksum_of(spec->checksum), spec_message_bytes(*spec));
    }
    if (!base) continue;
    // If `base` holds gate_a and gate_b and `next` holds just gate_a, gate_b lands in the feature
    // gate list.
    for (const auto& [name, spec] : base->*member) {
      if ((next.*member).find(name) == nullptr) deleted.lists[lists[i]].push_back(name.as_str());
    }
  }
  for (const auto& [key, c] : next.condition_map) {
    const Condition* old = base ? base->condition_map.get(key) : nullptr;
    if (old && old->checksum && checksum_of(old->checksum) == checksum_of(c.checksum)) continue;
    w.envelope(EnvelopeKind::Condition, key.as_str(), checksum_of(c.checksum), condition_message_bytes(c));
  }
  if (base) {
    for (const auto& [key, c] : base->condition_map) {
      if (next.condition_map.get(key) == nullptr) deleted.lists[DeletionsMsg::ConditionMap].push_back(key.as_str());
    }
  }
  if (next.param_stores) {
    // A store travels as JSON text rather than as a protobuf message, and is written whatever its
    // checksum in `base`.
    for (const auto& [name, store] : *next.param_stores) {
      w.envelope(EnvelopeKind::ParamStore, name.as_str(), checksum_of(store.checksum),
                 parameter_store_value_tree(store).dump());
    }
  }
}

}  // namespace

std::string full_stream_plain(const SpecsResponseFull& r, FullStreamOptions options) {
  SpecsStreamWriter w;
  const std::string top = top_level_message_bytes(r);
  w.envelope(EnvelopeKind::TopLevel, {}, {}, top);
  // Stays empty, since write_entries looks for vanished names only when it is given a base.
  DeletionsMsg unused;
  write_entries(w, nullptr, r, unused);
  if (options.with_checksums) w.envelope(EnvelopeKind::Checksums, {}, {}, checksums_message_bytes(r));
  w.end();
  return w.plain();
}

std::string delta_stream_plain(const SpecsResponseFull& base, const SpecsResponseFull& next) {
  SpecsStreamWriter w;
  // CopyCurrent leads the stream because write_entries leaves out the specs and conditions that
  // did not change.
  w.copy_current();
  const std::string top = top_level_message_bytes(next);
  w.envelope(EnvelopeKind::TopLevel, {}, {}, top);
  DeletionsMsg deleted;
  // Fills `deleted` as it goes, so the Deletions envelope can be encoded only after this call.
  write_entries(w, &base, next, deleted);
  WireWriter dw;
  deleted.encode(dw);
  w.envelope(EnvelopeKind::Deletions, {}, {}, dw.bytes());
  w.envelope(EnvelopeKind::Checksums, {}, {}, checksums_message_bytes(next));
  w.end();
  return w.plain();
}

}  // namespace tavrilo::specs::proto
