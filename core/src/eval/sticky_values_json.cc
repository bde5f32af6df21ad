// The JSON form of sticky values: what the application's persistent storage
// keeps and hands back, and what callers pass as a user's persisted values.
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/output_logger.h"
#include "eval/persistent_storage.h"
#include "json/json_reader.h"
#include "specs/field_readers.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::eval {

namespace {

using json::JsonIn;
using json::JsonKind;
using json::JsonNumber;
using json::JsonStatus;

// Unlike other secondary exposures read elsewhere, all three keys are required here.
struct StoredExposure {
  InternedString gate;
  InternedString gate_value;
  InternedString rule_id;

  static constexpr std::string_view kJsonName = "SecondaryExposure";
  static constexpr auto json_fields() {
    return std::tuple{json::field("gate", &StoredExposure::gate),
                      json::field("gateValue", &StoredExposure::gate_value),
                      json::field("ruleID", &StoredExposure::rule_id)};
  }
};

// Reads an exposure list in two forms: the first overload demands a list, the second also takes
// null and hands anything else to the first.
struct ReadExposures {
  JsonStatus operator()(JsonIn& in, std::vector<SecondaryExposure>& out) const {
    // The list goes through StoredExposure first, so an entry lacking one of its keys fails the
    // read. The output is cleared only after the whole list was read, so a failure leaves it as it
    // was.
    std::vector<StoredExposure> read;
    TAVRILO_JSON_TRY(json::read_value(in, read));
    out.clear();
    out.reserve(read.size());
    for (StoredExposure& e : read) {
      out.push_back(SecondaryExposure{std::move(e.gate), std::move(e.gate_value), std::move(e.rule_id)});
    }
    return JsonStatus::Ok();
  }
  JsonStatus operator()(JsonIn& in, std::optional<std::vector<SecondaryExposure>>& out) const {
    bool was_null = false;
    // Null and an empty list stay distinct: null gives no value, [] gives a present list with no
    // entries. to_json_value writes the same difference back.
    TAVRILO_JSON_TRY(in.read_null(&was_null));
    if (was_null) {
      out.reset();
      return JsonStatus::Ok();
    }
    std::vector<SecondaryExposure> list;
    TAVRILO_JSON_TRY((*this)(in, list));
    out = std::move(list);
    return JsonStatus::Ok();
  }
};

// Integers keep their 64 bits (a negative one its two's-complement bits);
// fractions truncate toward zero, saturated to the unsigned range. Any other
// kind is logged and read as none, without failing the record.
struct ReadTime {
  JsonStatus operator()(JsonIn& in, std::optional<uint64_t>& out) const {
    JsonKind kind;
    TAVRILO_JSON_TRY(in.kind(&kind));
    out.reset();
    // A null must still be consumed, or the reader would not move on to the next field. It is an
    // accepted value and is not logged.
    if (kind == JsonKind::kNull) return in.skip();
    if (kind != JsonKind::kNumber) {
      if (log_level_enabled(LogLevel::Error)) {
        log_message("PersistentStorageTrait", LogLevel::Error, "Non-numeric 'timestamp' field");
      }
      // Skipping consumes the value and returns the reader's status, so a time given as the text
      // "12" becomes none and the rest of the record is still read.
      return in.skip();
    }
    JsonNumber n;
    TAVRILO_JSON_TRY(in.read_number(&n));
    switch (n.kind) {
      case JsonNumber::Kind::kUnsigned:
        out = n.u;
        break;
      case JsonNumber::Kind::kSigned:
        // The cast wraps modulo 2^64: -1 becomes 18446744073709551615, and to_json_value later
        // writes that unsigned number, not -1.
        out = static_cast<uint64_t>(n.i);
        break;
      case JsonNumber::Kind::kFloat: {
        const double t = std::trunc(n.d);
        // The test is negated so that NaN, which fails every comparison, lands in this branch too.
        // Truncation comes first, so 1.9 gives 1 while 0.7 and -0.5 both give 0.
        if (!(t > 0)) {
          out = 0;  // negatives and NaN
        } else if (t >= 18446744073709551616.0) {
          // The bound above is 2^64, which a double holds exactly, while the largest uint64_t is
          // not representable as one. Casting a double at or beyond that bound would be undefined,
          // hence the fixed maximum.
          out = std::numeric_limits<uint64_t>::max();
        } else {
          out = static_cast<uint64_t>(t);
        }
        break;
      }
    }
    return JsonStatus::Ok();
  }
};

// The record as read; "time" must be present even though null is allowed.
struct StoredRecord {
  bool value = false;
  std::optional<specs::DynamicReturnable> json_value;
  std::optional<InternedString> rule_id;
  std::optional<InternedString> group_name;
  std::vector<SecondaryExposure> secondary_exposures;
  std::optional<std::vector<SecondaryExposure>> undelegated_secondary_exposures;
  std::optional<InternedString> config_delegate;
  // A null pointer means no list was given, which differs from a pointer to an empty list.
  std::shared_ptr<const specs::InternedList> explicit_parameters;
  std::optional<uint64_t> time;
  std::optional<uint32_t> config_version;

  static constexpr std::string_view kJsonName = "StickyValues";
  static constexpr auto json_fields() {
    using R = StoredRecord;
    // These keys must match the ones to_json_value writes, or stored records no longer read back.
    // The last argument of the two spelled-out fields says whether the key is required: true for
    // "time", false for "explicit_parameters".
    return std::tuple{
        json::field("value", &R::value),
        json::field("json_value", &R::json_value),
        json::field("rule_id", &R::rule_id),
        json::field("group_name", &R::group_name),
        json::field("secondary_exposures", &R::secondary_exposures, ReadExposures{}),
        json::field("undelegated_secondary_exposures", &R::undelegated_secondary_exposures, ReadExposures{}),
        json::field("config_delegate", &R::config_delegate),
        json::Field<R, std::shared_ptr<const specs::InternedList>, specs::ReadSharedList>{
            "explicit_parameters", &R::explicit_parameters, specs::ReadSharedList{}, false},
        json::Field<R, std::optional<uint64_t>, ReadTime>{"time", &R::time, ReadTime{}, true},
        json::field("config_version", &R::config_version)};
  }

  // Moves the strings and lists out, so call it once, after the read has succeeded; the record is
  // spent afterwards.
  StickyValues take() {
    StickyValues s;
    s.value = value;
    s.json_value = std::move(json_value);
    s.rule_id = std::move(rule_id);
    s.group_name = std::move(group_name);
    s.secondary_exposures = std::move(secondary_exposures);
    s.undelegated_secondary_exposures = std::move(undelegated_secondary_exposures);
    s.config_delegate = std::move(config_delegate);
    s.explicit_parameters = std::move(explicit_parameters);
    s.time = time;
    s.config_version = config_version;
    return s;
  }
};

// Both readers report through here, so a failure inside a map of records carries the same
// "StickyValues" label as one in a single record.
TavriloErr read_failure(const JsonStatus& st) {
  return TavriloErr::JsonParseError("StickyValues", st.error().message);
}

// None becomes JSON null, while an empty string stays "".
ordered_json optional_text(const std::optional<InternedString>& s) {
  return s ? ordered_json(std::string(s->as_str())) : ordered_json();
}

// An empty list gives [], never null; callers handle the absent list themselves. The three keys
// are the ones StoredExposure requires on the way back.
ordered_json exposures_value(const std::vector<SecondaryExposure>& list) {
  ordered_json out = ordered_json::array();
  for (const SecondaryExposure& e : list) {
    ordered_json o = ordered_json::object();
    o["gate"] = std::string(e.gate.as_str());
    o["gateValue"] = std::string(e.gate_value.as_str());
    o["ruleID"] = std::string(e.rule_id.as_str());
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

Result<StickyValues> StickyValues::from_json(const ordered_json& value) {
  StoredRecord record;
  JsonStatus st = json::read_json_tree(value, record);
  if (!st.ok()) return read_failure(st);
  return record.take();
}

// Each map entry is read as a full record. One bad entry fails the whole call, and the entries
// read before it are dropped with the local map.
Result<UserPersistedValues> StickyValues::map_from_json(const ordered_json& value) {
  UserPersistedValues out;
  JsonStatus st = json::read_json_tree(value, [&](JsonIn& in) -> JsonStatus {
    return json::read_map(in, [&](std::string_view key, JsonIn& entry) -> JsonStatus {
      StoredRecord record;
      TAVRILO_JSON_TRY(json::read_value(entry, record));
      out.insert_or_assign(std::string(key), record.take());
      return JsonStatus::Ok();
    });
  });
  if (!st.ok()) return read_failure(st);
  return out;
}

// Writes every key even when its value is absent, using null for that. This matters most for
// "time", whose key the reader insists on. The key order is the order of the assignments, as
// ordered_json keeps insertion order.
ordered_json StickyValues::to_json_value() const {
  ordered_json o = ordered_json::object();
  o["value"] = value;
  o["json_value"] = json_value ? specs::returnable_value(*json_value) : ordered_json();
  o["rule_id"] = optional_text(rule_id);
  o["group_name"] = optional_text(group_name);
  o["secondary_exposures"] = exposures_value(secondary_exposures);
  o["undelegated_secondary_exposures"] =
      undelegated_secondary_exposures ? exposures_value(*undelegated_secondary_exposures) : ordered_json();
  o["config_delegate"] = optional_text(config_delegate);
  // An empty list is written as [] and a null pointer as null, so the two remain distinguishable.
  if (explicit_parameters) {
    ordered_json list = ordered_json::array();
    for (const InternedString& p : *explicit_parameters) list.push_back(std::string(p.as_str()));
    o["explicit_parameters"] = std::move(list);
  } else {
    o["explicit_parameters"] = nullptr;
  }
  o["time"] = time ? ordered_json(*time) : ordered_json();
  o["config_version"] = config_version ? ordered_json(*config_version) : ordered_json();
  return o;
}

}  // namespace tavrilo::eval
