// The value a spec or rule returns: a small handle to an interned, parsed
// JSON object shared process-wide (or one of the literals true/false/null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/interned_store.h"
#include "specs/model_types.h"

namespace tavrilo::specs {

// One interned return value: its raw JSON text (the identity, compared on a
// hash hit) and the parsed object (members in document order).
struct ReturnableEntry : InternEntry {
  std::string raw;
  ordered_json object = ordered_json::object();
  std::string_view intern_text() const { return raw; }
};

class DynamicReturnable {
 public:
  enum class Kind : uint8_t { Null = 0, Bool = 1, SharedObject = 2 };

  // The shared null returnable.
  DynamicReturnable() = default;
  static DynamicReturnable null() { return DynamicReturnable(); }
  static DynamicReturnable from_bool(bool b);
  // Interns the raw text of one JSON value. Never fails: a text that is not
  // an object (nor a literal) becomes an empty object with an error line.
  static DynamicReturnable from_raw_json(std::string_view raw);


  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  std::optional<bool> as_bool() const {
    return kind_ == Kind::Bool ? std::optional<bool>(bool_) : std::nullopt;
  }
  // The parsed object, or nullptr for null and booleans.
  const ordered_json* object() const { return entry_ ? &entry_->object : nullptr; }
  // The raw text of an object kind; "true", "false" or "null" otherwise.
  std::string_view raw_json() const;
  uint64_t hash() const { return hash_; }

  // Members of the object; an empty object for null and booleans.
  ordered_json to_json_map() const;
  // The value as JSON: null, true/false or the object.
  ordered_json to_json_value() const;

  // Same value: same kind and, for objects, the same entry or raw text.
  friend bool operator==(const DynamicReturnable& a, const DynamicReturnable& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  InternRef<ReturnableEntry> entry_;  // object kinds only
  uint64_t hash_ = 0;
};

}  // namespace tavrilo::specs
