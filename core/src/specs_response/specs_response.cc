/*
 * Reads specs responses, and single records from them, out of JSON held as text, as a tree or in a
 * response body. The entry points share a few helpers that run a reader and turn a bad status into
 * an error result. Two readers do more: parameters carry no kind tag and are matched by trial, and
 * specs are captured as raw text first and decoded one by one, so that a bad spec costs only
 * itself. Conditions are stricter, as one bad condition fails its whole map.
 */
#include "specs_response/specs_response.h"

#include <algorithm>
#include <array>
#include <deque>

#include "output_logger.h"

namespace tavrilo::specs {
namespace {

// Reads the record `T` from a whole JSON text.
template <class T>
ReadResult<T> read_text(std::string_view text) {
  // The record is local, so when reading fails half-way the caller gets the error alone and no
  // partly filled record.
  T out{};
  json::JsonStatus st = json::read_json_text(text, out);
  if (!st.ok()) return st.take_error();
  return out;
}

// A body that is not in memory is read whole first; in-memory bodies are
// parsed where they lie.
json::JsonStatus read_body(ResponseData& data, json::ReadFn fn, std::string& scratch) {
  // The body may have been read before, for instance by the no-updates probe, so each read starts
  // again from the beginning. A failure here has no place in the JSON text, hence the position 0,
  // 0.
  if (auto r = data.body().rewind(); !r.ok()) return json::JsonStatus(JsonError{r.error().message, 0, 0});
  if (auto padded = data.body().padded_bytes()) {
    return json::read_json_padded_view(padded->data, padded->size, padded->capacity, fn);
  }
  // The buffer belongs to the caller and has to stay alive while fn runs, since the parse works on
  // its bytes.
  auto n = data.body().read_to_end(scratch);
  if (!n.ok()) return json::JsonStatus(JsonError{n.error().message, 0, 0});
  return json::read_json_padded(scratch, fn);
}

}  // namespace

// ---- parameters ----

}  // namespace tavrilo::specs

namespace tavrilo::json {

using tavrilo::specs::Parameter;

namespace {

// Tries one parameter kind on the buffered value. A key the kind knows that
// appeared twice in the document fails the try.
template <class Kind>
bool try_kind(const JsonTree& buffered, const std::vector<std::string>& repeated, Parameter& out) {
  if (!repeated.empty()) {
    static constexpr auto fields = Kind::json_fields();
    bool clash = false;
    // Goes over the kind's field list; once a clash is found, the || skips the remaining searches.
    // A repeated key the kind does not list is no clash.
    std::apply([&](const auto&... f) { ((clash = clash || std::find(repeated.begin(), repeated.end(), f.key) != repeated.end()), ...); },
               fields);
    if (clash) return false;
  }
  // Reads into a fresh record, so a failed try leaves out as it was for the next kind.
  Kind k{};
  if (!read_json_tree(buffered, k).ok()) return false;
  out = std::move(k);
  return true;
}

}  // namespace

JsonStatus JsonRead<Parameter>::read(JsonIn& in, Parameter& out) {
  // Buffer the value once (keeping note of repeated keys, which a tree
  // cannot hold), then try the five kinds in declaration order.
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  JsonTree buffered;
  std::vector<std::string> repeated;
  // Other kinds of value are buffered as well and offered to the same five tries, with no repeated
  // keys to note.
  if (kind == JsonKind::kObject) {
    buffered = JsonTree::object();
    TAVRILO_JSON_TRY(in.read_object([&](std::string_view key, JsonIn& value) -> JsonStatus {
      JsonTree v;
      TAVRILO_JSON_TRY(value.read_tree(&v));
      std::string k(key);
      // The check must come before the assignment, which would itself create the key. With "a"
      // given twice, the tree holds the second value and repeated holds "a".
      if (buffered.contains(k)) repeated.push_back(k);
      buffered[k] = std::move(v);
      return JsonStatus::Ok();
    }));
  } else {
    TAVRILO_JSON_TRY(in.read_tree(&buffered));
  }
  using namespace tavrilo::specs;
  // The first kind that accepts the value wins and || stops the rest, so the order decides
  // whenever a value fits more than one kind.
  if (try_kind<StaticValueParameter>(buffered, repeated, out) || try_kind<GateParameter>(buffered, repeated, out) ||
      try_kind<DynamicConfigParameter>(buffered, repeated, out) ||
      try_kind<ExperimentParameter>(buffered, repeated, out) || try_kind<LayerParameter>(buffered, repeated, out)) {
    return JsonStatus::Ok();
  }
  // Reached only after all five tries failed. Their own errors are dropped, so the message names
  // just the union.
  return in.fail(msg::untagged_mismatch("Parameter"));
}

}  // namespace tavrilo::json

namespace tavrilo::specs {

// ---- condition map ----

json::JsonStatus ReadConditionMap::operator()(json::JsonIn& in, ConditionMap& out) const {
  return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    Condition c;
    // A condition that cannot be read ends the whole map with its error, unlike a spec below,
    // which is skipped.
    TAVRILO_JSON_TRY(json::read_value(value, c));
    (void)out.insert(InternedString::intern_str(key), std::move(c));
    return json::JsonStatus::Ok();
  });
}

// ---- spec maps ----

json::JsonStatus ReadSpecsHashMap::operator()(json::JsonIn& in, SpecsHashMap& out) const {
  // Phase 1: capture each spec's raw text; a repeated name keeps its last.
  InternedMap<std::string_view> captured;
  std::deque<std::string> written;  // texts a value tree wrote back (stable addresses)
  TAVRILO_JSON_TRY(json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    std::string_view raw;
    std::string scratch;
    TAVRILO_JSON_TRY(value.read_raw(&raw, &scratch));
    // The raw text lies either in the input or in scratch. Scratch dies with this call, so in that
    // case its string is moved to written and the view is set again: moving a short string also
    // moves its characters. A deque keeps its elements in place as it grows, where a vector could
    // move them and break earlier views.
    if (!scratch.empty() && raw.data() == scratch.data()) {
      written.push_back(std::move(scratch));
      raw = written.back();
    }
    captured.insert_or_assign(InternedString::intern_str(key), raw);
    return json::JsonStatus::Ok();
  }));
  // Phase 2: decode each spec alone; one that fails is left out.
  out = SpecsHashMap();
  // out is replaced only after phase 1 succeeded, so a malformed map leaves it alone. Only the
  // last text of a repeated name is decoded: if "a" comes first valid and then broken, "a" is
  // missing from the result.
  for (auto& [name, text] : captured) {
    Spec spec;
    json::JsonStatus st = json::read_json_text(text, spec);
    if (!st.ok()) {
      // Checked first so that the message is built only when it will be logged.
      if (log_level_enabled(LogLevel::Error)) {
        log_message("SpecsHashMap", LogLevel::Error, "Failed to deserialize spec: " + st.error().to_string());
      }
      continue;
    }
    (void)out.insert(name, Spec::into_arc(std::move(spec)));
  }
  // Skipped specs do not show in the status; even a map in which each spec failed returns Ok, with
  // nothing in it.
  return json::JsonStatus::Ok();
}

// ---- top level ----

int SpecsResponseFull::field_from_name(std::string_view key) {
  // The position in this list is the field number, so "app_id" gives 0 and "gcir_config" gives 14.
  // Reordering the names changes the numbers.
  static constexpr std::array<std::string_view, 15> keys = {
      "app_id",      "cmab_configs", "default_environment", "diagnostics", "experiment_to_layer",
      "hashed_sdk_keys_to_app_ids", "id_lists", "override_rules", "overrides", "sdk_configs",
      "sdk_flags",   "sdk_keys_to_app_ids", "session_replay_info", "auto_capture_settings", "gcir_config"};
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return int(i);
  }
  // Names outside the settings, such as "feature_gates", end up here.
  return kIgnoredField;
}

ReadResult<SpecsResponseFull> SpecsResponseFull::deserialize_json_reader(ResponseData& data) {
  SpecsResponseFull out = blank();
  // Declared outside read_body so that the body's bytes outlive the parse.
  std::string scratch;
  json::JsonStatus st = read_body(data, [&](json::JsonIn& in) { return json::read_value(in, out); }, scratch);
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<SpecsResponseFull> SpecsResponseFull::deserialize_json_text(std::string_view text) {
  return read_text<SpecsResponseFull>(text);
}

ReadResult<SpecsResponsePartial> SpecsResponsePartial::deserialize_json_text(std::string_view text) {
  return read_text<SpecsResponsePartial>(text);
}

ReadResult<SpecsResponsePartial> SpecsResponsePartial::deserialize_value_tree(const ordered_json& tree) {
  SpecsResponsePartial out;
  json::JsonStatus st = json::read_json_tree(tree, out);
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<std::optional<OverrideRuleMap>> SpecsResponseFull::read_override_rules_text(std::string_view text) {
  std::optional<OverrideRuleMap> out;
  // Runs the map reader directly on the text, with no response object around it.
  json::JsonStatus st = json::read_json_text(text, [&](json::JsonIn& in) { return ReadMap{}(in, out); });
  if (!st.ok()) return st.take_error();
  return out;
}

ReadResult<std::optional<OverrideRuleMap>> SpecsResponseFull::read_override_rules_tree(const ordered_json& tree) {
  std::optional<OverrideRuleMap> out;
  json::JsonStatus st = json::read_json_tree(tree, [&](json::JsonIn& in) { return ReadMap{}(in, out); });
  if (!st.ok()) return st.take_error();
  return out;
}

std::variant<bool, SpecsResponseNoUpdates::ProbeError> SpecsResponseNoUpdates::deserialize_json_reader(
    ResponseData& data) {
  // read_body rewinds as well, but would report a failure as a JSON error. Doing it here first
  // lets the caller tell Kind::Rewind from Kind::Json.
  if (auto r = data.body().rewind(); !r.ok()) return ProbeError{ProbeError::Kind::Rewind, r.error().message};
  SpecsResponseNoUpdates out;
  std::string scratch;
  json::JsonStatus st = read_body(data, [&](json::JsonIn& in) { return json::read_value(in, out); }, scratch);
  if (!st.ok()) return ProbeError{ProbeError::Kind::Json, st.error().to_string()};
  // The variant holds a bool on success, so false means the body was read and reports no updates,
  // not that the probe failed.
  return out.has_updates;
}

// ---- single records from text ----

ReadResult<Rule> read_rule_json_text(std::string_view text) { return read_text<Rule>(text); }

ReadResult<std::vector<Rule>> read_rule_list_json_text(std::string_view text) {
  return read_text<std::vector<Rule>>(text);
}

ReadResult<ParameterStore> read_parameter_store_json_text(std::string_view text) {
  return read_text<ParameterStore>(text);
}

ReadResult<DynamicReturnable> read_returnable_json_text(std::string_view text) {
  DynamicReturnable out;
  json::ReadOptions opts;
  // Turns off the check for text after the value, which the other readers here leave at its
  // default.
  opts.reject_trailing = false;
  json::JsonStatus st = json::read_json_text(text, [&](json::JsonIn& in) { return json::read_value(in, out); }, opts);
  if (!st.ok()) return st.take_error();
  return out;
}

}  // namespace tavrilo::specs
