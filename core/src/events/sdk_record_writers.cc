/*
 * Holds the shared JSON field writers and the reader for secondary exposures. Most writers emit a
 * key and then exactly one value, so the caller must have an object open. An absent optional or
 * null pointer becomes null in the write_field overloads, whereas the evaluated keys leave absent
 * members out.
 */
#include "events/sdk_record_writers.h"

#include "specs/field_readers.h"

namespace tavrilo::events {

void write_user_field(json::JsonWriter& w, const TavriloUserLoggable& user) {
  w.key("user");
  user.write_json(w);
}

// Writes no key of its own, so the caller places it as a value. All four members appear each time,
// with null for an absent number.
void write_evaluation_details(json::JsonWriter& w, const eval::EvaluationDetails& d) {
  w.begin_object();
  write_text_field(w, "reason", d.reason);
  write_field(w, "lcut", d.lcut);
  write_field(w, "received_at", d.received_at);
  write_field(w, "version", d.version);
  w.end_object();
}

void write_evaluated_keys_field(json::JsonWriter& w, const EvaluatedKeys& k) {
  w.key("evaluated_keys");
  w.begin_object();
  // Absent parts are omitted rather than written as null. A customIDs map that is present but
  // empty still gives {}.
  if (k.user_id) {
    w.key("userID");
    w.string(k.user_id->as_str());
  }
  if (k.custom_ids) {
    w.key("customIDs");
    w.begin_object();
    for (const auto& [name, v] : *k.custom_ids) {
      w.key(name);
      w.string(v.as_str());
    }
    w.end_object();
  }
  w.end_object();
}

// The boolean test asks whether a boolean is held, not whether it is true, so false is written as
// false and does not fall through to the raw text.
void write_returnable(json::JsonWriter& w, const specs::DynamicReturnable* r) {
  if (!r || r->is_null()) {
    w.null();
  } else if (auto b = r->as_bool()) {
    w.boolean(*b);
  } else {
    // Held as the compact text it was read from; JSON text has no non-finite numbers.
    w.raw(r->raw_json());
  }
}

void write_returnable_field(json::JsonWriter& w, const specs::DynamicReturnable* r) {
  w.key("value");
  write_returnable(w, r);
}

void write_text_field(json::JsonWriter& w, std::string_view key, std::string_view v) {
  w.key(key);
  w.string(v);
}

namespace {
// Writes the key, then the value through `put` or null when there is none.
template <class T, class Put>
void write_nullable(json::JsonWriter& w, std::string_view key, const std::optional<T>& v, Put&& put) {
  // The key comes first on both paths; leaving it out for an absent value would put a null where a
  // key belongs.
  w.key(key);
  if (v) {
    put(*v);
  } else {
    w.null();
  }
}
}  // namespace

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  write_nullable(w, key, v, [&](const std::string& s) { w.string(s); });
}

void write_bool_field(json::JsonWriter& w, std::string_view key, bool v) {
  w.key(key);
  w.boolean(v);
}

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<bool>& v) {
  write_nullable(w, key, v, [&](bool b) { w.boolean(b); });
}

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<InternedString>& v) {
  write_nullable(w, key, v, [&](const InternedString& s) { w.string(s.as_str()); });
}

void write_field(json::JsonWriter& w, std::string_view key, const specs::InternedList& v) {
  w.key(key);
  w.begin_array();
  for (const auto& s : v) w.string(s.as_str());
  w.end_array();
}

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<specs::InternedList>& v) {
  // The list overload writes the key itself, so the key must not be written before this call. An
  // empty list gives [], an absent one null.
  if (v) return write_field(w, key, *v);
  w.key(key);
  w.null();
}

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<uint32_t>& v) {
  write_nullable(w, key, v, [&](uint32_t n) { w.uint(n); });
}

void write_field(json::JsonWriter& w, std::string_view key, const std::optional<uint64_t>& v) {
  write_nullable(w, key, v, [&](uint64_t n) { w.uint(n); });
}

void write_float_field(json::JsonWriter& w, std::string_view key, std::optional<double> v) {
  w.key(key);
  // JSON cannot express NaN or infinity, so both are written as null, just like an absent number.
  if (v && std::isfinite(*v)) {
    w.number(*v);
  } else {
    w.null();
  }
}

void write_field(json::JsonWriter& w, std::string_view key, const std::map<std::string, std::string>& v) {
  w.key(key);
  w.begin_object();
  // std::map iterates in key order, so equal maps give the same text.
  for (const auto& [k, s] : v) {
    w.key(k);
    w.string(s);
  }
  w.end_object();
}

void write_field(json::JsonWriter& w, std::string_view key, const std::unordered_map<std::string, std::string>& v) {
  w.key(key);
  w.begin_object();
  // Iteration order is unspecified here, so equal maps may give different text; do not compare or
  // hash the output.
  for (const auto& [k, s] : v) {
    w.key(k);
    w.string(s);
  }
  w.end_object();
}

void write_field(json::JsonWriter& w, std::string_view key, const DynamicValueMap* v) {
  w.key(key);
  // The key is already out, so null becomes its value. A null pointer thus stays distinct from an
  // empty map, which gives {}.
  if (!v) return w.null();
  w.begin_object();
  for (const auto& [k, dv] : *v) {
    w.key(k);
    w.tree(dv.json_value());
  }
  w.end_object();
}

void write_field(json::JsonWriter& w, std::string_view key, const std::unordered_map<std::string, bool>* v) {
  w.key(key);
  if (!v) return w.null();
  w.begin_object();
  for (const auto& [k, b] : *v) {
    w.key(k);
    w.boolean(b);
  }
  w.end_object();
}

// Without a qualifier the ID is written directly, with no temporary string. ID "abc" with
// qualifier "x" reserves 3 + 1 + 1 = 5 bytes and gives "abc:x", the same form build_exposure_event
// uses for a rule with a suffix.
void write_field(json::JsonWriter& w, std::string_view key, const RuleIdText& v) {
  w.key(key);
  if (!v.qualifier) return w.string(v.id.as_str());
  std::string joined;
  joined.reserve(v.id.as_str().size() + 1 + v.qualifier->size());
  joined.append(v.id.as_str()).append(":").append(*v.qualifier);
  w.string(joined);
}

}  // namespace tavrilo::events

namespace tavrilo::json {

namespace {
// A staging record for the reader below. Its members are optional so that a missing one can be
// told apart and replaced by a default.
struct SecondaryExposureFields {
  std::optional<InternedString> gate;
  std::optional<InternedString> gate_value;
  std::optional<InternedString> rule_id;
  static constexpr std::string_view kJsonName = "SecondaryExposure";
  static constexpr auto json_fields() {
    using S = SecondaryExposureFields;
    // Pairs each JSON key with its member; the camel-case spellings are the ones the input has to
    // use.
    return std::tuple{field("gate", &S::gate), field("gateValue", &S::gate_value), field("ruleID", &S::rule_id)};
  }
};
}  // namespace

// Reads into the staging record first and assigns out afterwards. All three members are then
// overwritten, so nothing from an earlier use of out remains: {"gate":"a"} sets the gate and
// resets the other two to a default InternedString.
JsonStatus JsonRead<eval::SecondaryExposure>::read(JsonIn& in, eval::SecondaryExposure& out) {
  SecondaryExposureFields f;
  TAVRILO_JSON_TRY(read_value(in, f));
  out.gate = f.gate ? std::move(*f.gate) : InternedString();
  out.gate_value = f.gate_value ? std::move(*f.gate_value) : InternedString();
  out.rule_id = f.rule_id ? std::move(*f.rule_id) : InternedString();
  return JsonStatus::Ok();
}

}  // namespace tavrilo::json
