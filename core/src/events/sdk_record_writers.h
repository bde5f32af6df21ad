// Compact JSON writers of the SDK's small records (users, evaluation details,
// evaluated keys, returnable values) and the field writers the SDK-event,
// raw-experiment, diagnostics and options texts are built from.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "values/dynamic_value.h"
#include "eval/evaluation_types.h"
#include "events/event_internal.h"
#include "events/user_loggable.h"
#include "values/interned_string.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "specs/dynamic_returnable.h"
#include "specs/model_types.h"

namespace tavrilo::events {

// Writes "user" and the user object of events.
void write_user_field(json::JsonWriter& w, const TavriloUserLoggable& user);
// {"reason", "lcut", "received_at", "version"}, absent numbers as null.
void write_evaluation_details(json::JsonWriter& w, const eval::EvaluationDetails& d);

struct EvaluatedKeys {
  std::optional<InternedString> user_id;
  std::optional<std::map<std::string, InternedString>> custom_ids;
};
// Writes "evaluated_keys": {"userID", "customIDs"}, each member only when present.
void write_evaluated_keys_field(json::JsonWriter& w, const EvaluatedKeys& k);

// null, true/false, or the object; null for no returnable.
void write_returnable(json::JsonWriter& w, const specs::DynamicReturnable* r);
// Writes "value" and the returnable.
void write_returnable_field(json::JsonWriter& w, const specs::DynamicReturnable* r);

// A rule identifier with an optional qualifier, written "id:qualifier".
struct RuleIdText {
  InternedString id;
  std::optional<std::string> qualifier;
};

// Field writers: the key, then the value; optional values absent as null.
void write_text_field(json::JsonWriter& w, std::string_view key, std::string_view v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& v);
void write_bool_field(json::JsonWriter& w, std::string_view key, bool v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<bool>& v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<InternedString>& v);
void write_field(json::JsonWriter& w, std::string_view key, const specs::InternedList& v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<specs::InternedList>& v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<uint32_t>& v);
void write_field(json::JsonWriter& w, std::string_view key, const std::optional<uint64_t>& v);
void write_float_field(json::JsonWriter& w, std::string_view key, std::optional<double> v);
void write_field(json::JsonWriter& w, std::string_view key, const std::map<std::string, std::string>& v);
void write_field(json::JsonWriter& w, std::string_view key, const std::unordered_map<std::string, std::string>& v);
void write_field(json::JsonWriter& w, std::string_view key, const DynamicValueMap* v);
void write_field(json::JsonWriter& w, std::string_view key, const std::unordered_map<std::string, bool>* v);
void write_field(json::JsonWriter& w, std::string_view key, const RuleIdText& v);

}  // namespace tavrilo::events

namespace tavrilo::json {

// A secondary exposure from JSON: "gate", "gateValue" and "ruleID"; other
// keys are skipped.
template <>
struct JsonRead<eval::SecondaryExposure> {
  static JsonStatus read(JsonIn& in, eval::SecondaryExposure& out);
};

}  // namespace tavrilo::json
