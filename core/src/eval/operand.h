// The one place that reads the typed views of a DynamicValue for the
// operators, so that the comparisons never depend on its layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "specs/model_types.h"

namespace tavrilo::eval {

using tavrilo::DynamicString;
using tavrilo::DynamicValue;

// A value type that carries typed views (the full DynamicValue).
template <class V>
concept HasViews = requires(const V& v) {
  v.string_value();
  v.float_value();
  v.int_value();
  v.timestamp_value();
  v.bool_value();
  v.array_value();
  v.object_value();
};

inline const DynamicString* dv_string(const DynamicValue& v) {
  return v.string_value() ? &*v.string_value() : nullptr;
}
// The string view's text and its lower-cased form, without interning.
inline std::optional<std::string_view> dv_text(const DynamicValue& v) { return v.string_view(); }
inline std::optional<std::string_view> dv_lower(const DynamicValue& v) { return v.lowercase_view(); }
// The lower-cased text as a handle that keeps its hash (null without a text).
inline const InternedString* dv_lower_key(const DynamicValue& v) { return v.lowercase_key(); }
inline std::optional<double> dv_float(const DynamicValue& v) { return v.float_value(); }
inline std::optional<int64_t> dv_int(const DynamicValue& v) { return v.int_value(); }
inline std::optional<int64_t> dv_time(const DynamicValue& v) { return v.timestamp_value(); }
inline std::optional<bool> dv_bool(const DynamicValue& v) { return v.bool_value(); }
inline bool dv_is_null(const DynamicValue& v) { return v.null(); }
inline bool dv_is_json_string(const DynamicValue& v) { return v.is_string(); }
inline std::string dv_json_text(const DynamicValue& v) { return v.json_value().dump(); }
inline const std::vector<DynamicValue>* dv_array(const DynamicValue& v) {
  return v.array_value() ? &*v.array_value() : nullptr;
}
inline bool dv_has_object(const DynamicValue& v) { return v.object_value().has_value(); }
inline size_t dv_object_size(const DynamicValue& v) { return v.object_value() ? v.object_value()->size() : 0; }
inline const DynamicValue* dv_object_get(const DynamicValue& v, std::string_view key) {
  if (!v.object_value()) return nullptr;
  auto it = v.object_value()->find(key);
  return it == v.object_value()->end() ? nullptr : &it->second;
}

// A string value built from a text.
inline DynamicValue dv_from_text(std::string_view text) {
  return DynamicValue::from_json_value(nlohmann::ordered_json(std::string(text)));
}

}  // namespace tavrilo::eval
