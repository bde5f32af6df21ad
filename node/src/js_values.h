// Conversions between JavaScript values and the binding's native values.
//
// Rules every reader follows: a named property that is `undefined` or missing is absent;
// any other value (null included) must convert with the reader of its kind, nothing is
// coerced. Optional arguments of methods are absent when undefined or null. Absent native
// values become null in JavaScript. Every failure is a BindingError; callers decide whether
// to throw it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "binding_error.h"
#include "property_keys.h"
#include "tavrilo/json.h"
#include "tavrilo/options.h"

namespace tavrilo::napi {

using Json = json::JsonTree;
using JsonMap = Json::object_t;

using ProxyConfig = tavrilo::ProxyConfig;

// Value of the user's `custom` and `privateAttributes` maps; monostate is JavaScript null.
using AttributeValue = std::variant<std::monostate, std::string, double, bool, Json::array_t, JsonMap>;
using AttributeMap = std::unordered_map<std::string, AttributeValue>;

// "Undefined", "Null", "Boolean", "Number", "String", "Symbol", "Object", "Function",
// "External", "BigInt".
std::string_view kind_name(napi_valuetype type);
Outcome<napi_valuetype> type_of(napi_env env, napi_value value);
// "Expect value to be {expected}, but received {kind}".
std::string kind_mismatch(std::string_view expected, napi_valuetype received);

// Property lookup: nullopt when the value is undefined.
Outcome<std::optional<napi_value>> get_property(napi_env env, napi_value object, std::string_view name);
// The same by a kept key (see property_keys.h).
Outcome<std::optional<napi_value>> get_property(napi_env env, napi_value object, Key name);
// Own enumerable string keys of an object. Inherited keys are left out, so that a polluted
// Object.prototype reaches no map; a primitive is refused, as null and undefined are.
Outcome<std::vector<std::string>> property_names(napi_env env, napi_value object);
// The members under those keys, each fetched by its own key (a key holding a lone surrogate
// reads as U+FFFD but still finds its member); undefined members are left out.
// `keys`, when given, is the array Object.keys(object) gave for an ordinary object.
using JsMembers = std::vector<std::pair<std::string, napi_value>>;
Outcome<JsMembers> object_members(napi_env env, napi_value object, napi_value keys = nullptr);

// Strict scalar conversions of a present value.
Outcome<std::string> string_from_js(napi_env env, napi_value value);
// A text as far as one call into a stack buffer reads it. Most texts fit whole; when one may not
// have (only whole characters, at most 4 bytes each, are written), whole_string_from_js reads it.
struct BufferedText {
  char data[256];
  size_t length = 0;
  [[nodiscard]] bool fits() const { return length + 4 < sizeof data - 1; }
  [[nodiscard]] std::string_view view() const { return {data, length}; }
};
Status read_buffered_text(napi_env env, napi_value value, BufferedText& out);
Outcome<std::string> whole_string_from_js(napi_env env, napi_value value);
Outcome<bool> bool_from_js(napi_env env, napi_value value);
Outcome<int32_t> i32_from_js(napi_env env, napi_value value);
Outcome<int64_t> i64_from_js(napi_env env, napi_value value);
Outcome<double> f64_from_js(napi_env env, napi_value value);

// Counts and durations. Both refuse NaN and infinities (Node-API would read them as 0), cut
// fractions, and clamp before converting so that no value wraps or overflows a later product.
inline constexpr double kMaxCountOrMs = 4294967295.0;  // about 49.7 days in milliseconds
// At least 0 (a negative value is refused rather than wrapped); above kMaxCountOrMs reads as it.
Outcome<uint32_t> u32_from_js(napi_env env, napi_value value);
// For options where a negative value has a meaning of its own (the default); clamped to
// [-kMaxCountOrMs, kMaxCountOrMs].
Outcome<int64_t> bounded_i64_from_js(napi_env env, napi_value value);

// Named-property readers.
Outcome<std::optional<std::string>> read_optional_string_property(napi_env env, napi_value object,
                                                                  std::string_view name);
Outcome<std::optional<bool>> read_optional_bool_property(napi_env env, napi_value object, std::string_view name);
Outcome<std::optional<std::string>> read_optional_string_property(napi_env env, napi_value object, Key name);
Outcome<std::optional<bool>> read_optional_bool_property(napi_env env, napi_value object, Key name);
Outcome<std::optional<uint32_t>> read_optional_u32_property(napi_env env, napi_value object,
                                                            std::string_view name);
Outcome<std::optional<int64_t>> read_optional_i64_property(napi_env env, napi_value object,
                                                           std::string_view name);
// Reads the property `proxyConfig` of `object`.
Outcome<std::optional<ProxyConfig>> read_proxy_config(napi_env env, napi_value object);
Outcome<std::optional<AttributeMap>> js_value_to_typed_value(napi_env env, napi_value object, std::string_view name);
// The same of a value already read (present: not undefined).
Outcome<std::optional<AttributeMap>> typed_value_from_js(napi_env env, napi_value value, napi_value keys = nullptr);
// One value of such a map.
Outcome<AttributeValue> attribute_value_from_js(napi_env env, napi_value value);
Outcome<std::optional<std::unordered_set<std::string>>> read_js_iterable_strings(napi_env env, napi_value object,
                                                                                std::string_view name);

// JSON. Values nested deeper than kMaxJsonDepth (cyclic ones included) are refused.
inline constexpr size_t kMaxJsonDepth = 128;
Outcome<Json> json_from_js(napi_env env, napi_value value);
Outcome<JsonMap> json_map_from_js(napi_env env, napi_value object);
// The same, keeping property order (for-in order).
using JsonEntries = std::vector<std::pair<std::string, Json>>;
Outcome<JsonEntries> json_entries_from_js(napi_env env, napi_value object);
Outcome<napi_value> json_to_js(napi_env env, const Json& json);

// Optional arguments: undefined and null are absent.
Outcome<bool> is_nullish(napi_env env, napi_value value);
Outcome<std::optional<std::string>> option_string_from_napi(napi_env env, napi_value value);
Outcome<std::optional<JsonMap>> option_json_map_from_napi(napi_env env, napi_value value);
Outcome<std::optional<Json>> option_json_value_from_napi(napi_env env, napi_value value);
Outcome<std::optional<uint32_t>> option_u32_from_napi(napi_env env, napi_value value);

// Writers.
Outcome<napi_value> js_null(napi_env env);
Outcome<napi_value> js_string(napi_env env, std::string_view text);
Outcome<napi_value> option_string_to_napi(napi_env env, const std::optional<std::string>& text);
Outcome<napi_value> option_bool_to_napi(napi_env env, std::optional<bool> value);
Outcome<napi_value> option_i64_to_napi(napi_env env, std::optional<int64_t> value);
Status set_named_value(napi_env env, napi_value object, const char* name, napi_value value);
Status set_named_string(napi_env env, napi_value object, const char* name, std::string_view text);
// Sets a property under a key that may hold any byte, NUL included.
Status set_keyed_value(napi_env env, napi_value object, std::string_view key, napi_value value);

// An array with a tracked length: setting index i makes the length max(length, i + 1).
struct ArrayWriter {
  napi_value array = nullptr;
  uint32_t length = 0;
};
Status set_array_element(napi_env env, ArrayWriter& array, uint32_t index, napi_value value);
Outcome<napi_value> strings_to_js_array(napi_env env, const std::vector<std::string>& texts);

}  // namespace tavrilo::napi
