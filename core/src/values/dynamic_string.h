#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "values/interned_string.h"
#include "json/json_writer.h"

namespace tavrilo {

// Full Unicode lower-casing (context rules such as the final sigma
// included); ASCII text takes a fast path. Invalid UTF-8 is returned as is.
std::string unicode_lowercase(std::string_view text);

// A text with its lower-cased form and its dynamic-value hash; both texts
// are interned.
struct DynamicString {
  InternedString value;
  InternedString lowercase_value;
  uint64_t hash_value = text_hash::dynamic_value_hash("");

  static DynamicString from_string(std::string text);
  static DynamicString from_str(std::string_view text);
  static std::optional<DynamicString> from_option_string(std::optional<std::string> text);

  std::string_view as_str() const { return value.as_str(); }
  // Writes the text as a JSON string.
  void serialize_value(json::JsonWriter& w) const { w.string(value.as_str()); }

  friend bool operator==(const DynamicString& a, const DynamicString& b) {
    return a.value == b.value;
  }
};

}  // namespace tavrilo
