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

// A value type that carries precomputed views (the full DynamicValue).
template <class V>
concept HasViews = requires(const V& v) {
  v.string_value;
  v.float_value;
  v.int_value;
  v.timestamp_value;
  v.bool_value;
  v.array_value;
  v.object_value;
};

template <class V = DynamicValue>
inline const DynamicString* dv_string(const V& v) {
  if constexpr (HasViews<V>) {
    return v.string_value ? &*v.string_value : nullptr;
  } else {
    return nullptr;
  }
}
template <class V = DynamicValue>
inline std::optional<double> dv_float(const V& v) {
  if constexpr (HasViews<V>) {
    return v.float_value;
  } else {
    return v.json_value.is_number() ? std::optional<double>(v.json_value.template get<double>()) : std::nullopt;
  }
}
template <class V = DynamicValue>
inline std::optional<int64_t> dv_int(const V& v) {
  if constexpr (HasViews<V>) {
    return v.int_value;
  } else {
    return v.json_value.is_number_integer() ? std::optional<int64_t>(v.json_value.template get<int64_t>())
                                            : std::nullopt;
  }
}
template <class V = DynamicValue>
inline std::optional<int64_t> dv_time(const V& v) {
  if constexpr (HasViews<V>) {
    return v.timestamp_value;
  } else {
    return std::nullopt;
  }
}
template <class V = DynamicValue>
inline std::optional<bool> dv_bool(const V& v) {
  if constexpr (HasViews<V>) {
    return v.bool_value;
  } else {
    return v.json_value.is_boolean() ? std::optional<bool>(v.json_value.template get<bool>()) : std::nullopt;
  }
}
template <class V = DynamicValue>
inline bool dv_is_null(const V& v) {
  return v.json_value.is_null();
}
template <class V = DynamicValue>
inline bool dv_is_json_string(const V& v) {
  return v.json_value.is_string();
}
template <class V = DynamicValue>
inline std::string dv_json_text(const V& v) {
  return v.json_value.dump();
}
template <class V = DynamicValue>
inline const std::vector<V>* dv_array(const V& v) {
  if constexpr (HasViews<V>) {
    return v.array_value ? &*v.array_value : nullptr;
  } else {
    return nullptr;
  }
}
template <class V = DynamicValue>
inline bool dv_has_object(const V& v) {
  if constexpr (HasViews<V>) {
    return v.object_value.has_value();
  } else {
    return false;
  }
}
template <class V = DynamicValue>
inline size_t dv_object_size(const V& v) {
  if constexpr (HasViews<V>) {
    return v.object_value ? v.object_value->size() : 0;
  } else {
    return 0;
  }
}
template <class V = DynamicValue>
inline const V* dv_object_get(const V& v, std::string_view key) {
  if constexpr (HasViews<V>) {
    if (!v.object_value) return nullptr;
    auto it = v.object_value->find(std::string(key));
    return it == v.object_value->end() ? nullptr : &it->second;
  } else {
    return nullptr;
  }
}

// A string value built from a text.
inline DynamicValue dv_from_text(std::string_view text) {
  return DynamicValue::from_json_value(nlohmann::ordered_json(std::string(text)));
}

}  // namespace tavrilo::eval
