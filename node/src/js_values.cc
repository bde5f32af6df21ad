/*
 * Converts values between JavaScript and native types, returning failures as BindingError. Reading
 * a record starts with a property lookup that turns undefined into an empty optional; a value that
 * is present then goes to a converter for its type, which does not coerce between types. Objects
 * are walked over their own enumerable string keys, and nested data recurses between json_from_js
 * and the array and map readers, under a depth count kept per thread. The writing half builds
 * JavaScript values from native ones, with null standing for an empty optional.
 */
#include "js_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>

#include "property_keys.h"

namespace tavrilo::napi {

namespace {

std::string quoted(std::string_view prefix, std::string_view name) {
  std::string s(prefix);
  s.append(" `").append(name).append("`");
  return s;
}

// Only undefined counts as absent. A null comes back as a present value, so a reader that takes
// null as "not set" has to test for it, as typed_value_from_js does.
Outcome<std::optional<napi_value>> present_or_absent(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_status st = napi_typeof(env, value, &type); st != napi_ok) return BindingError(st, "");
  if (type == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

// Node-API would raise a TypeError reading properties of undefined or null; report ours instead.
Status check_coercible(napi_env env, napi_value value, napi_status status, std::string_view reason) {
  // Numbers, strings and booleans pass, since JavaScript can read properties of them; a caller
  // that needs a real object tests for that itself, as own_keys does.
  NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
  if (type == napi_undefined || type == napi_null) return BindingError(status, std::string(reason));
  return ok_status();
}

Outcome<napi_value> named_member(napi_env env, napi_value object, const char* name, const char* failure) {
  NAPI_TRY(check_coercible(env, object, napi_object_expected, failure));
  napi_value v = nullptr;
  if (napi_status st = napi_get_named_property(env, object, name, &v); st != napi_ok) return BindingError(st, failure);
  return v;
}

// A member of an iterator protocol object that must be a function.
Outcome<napi_value> function_member(napi_env env, napi_value object, const char* name) {
  NAPI_ASSIGN(napi_value fn, named_member(env, object, name, "get_named_property error"));
  // A missing member arrives as undefined and is refused here as a wrong type.
  NAPI_ASSIGN(napi_valuetype type, type_of(env, fn));
  if (type != napi_function) {
    return BindingError::invalid_arg(std::string("Object property '") + name + "' type mismatch. " +
                                     kind_mismatch("Function", type));
  }
  return fn;
}

// Picks the JSON number kind by value, as JavaScript does not tell 3 from 3.0: both become
// unsigned 3, -2 becomes a signed integer and 0.5 stays a double. Whole numbers outside
// -2147483648 to 4294967295 stay doubles too, so 4294967296 is stored as a float.
Outcome<Json> number_to_json(napi_env env, napi_value value) {
  NAPI_ASSIGN(double d, f64_from_js(env, value));
  if (!std::isfinite(d)) return BindingError::invalid_arg("A non-finite number cannot be represented as a JSON value");
  if (std::trunc(d) == d) {
    // Negative zero compares equal to 0, so it lands here and loses its sign.
    if (d >= 0 && d <= 4294967295.0) return Json(static_cast<uint64_t>(d));
    if (d >= -2147483648.0 && d <= -1) return Json(static_cast<int64_t>(d));
  }
  return Json(d);
}

// An undefined element fails the whole array, because json_from_js refuses undefined, while
// object_members merely leaves an undefined member out. So [1, undefined] is an error and {a:
// undefined} gives an empty map.
Outcome<Json::array_t> array_to_json(napi_env env, napi_value array) {
  uint32_t length = 0;
  if (napi_status st = napi_get_array_length(env, array, &length); st != napi_ok) return BindingError(st, "");
  Json::array_t out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (napi_status st = napi_get_element(env, array, i, &element); st != napi_ok) {
      return BindingError(st, "Failed to get element with index `" + std::to_string(i) + "`");
    }
    NAPI_ASSIGN(Json j, json_from_js(env, element));
    out.push_back(std::move(j));
  }
  return out;
}

// napi_typeof reports arrays as napi_object, so the callers need this test to choose between a
// list and a map.
Outcome<bool> is_array(napi_env env, napi_value value) {
  bool result = false;
  if (napi_status st = napi_is_array(env, value, &result); st != napi_ok) return BindingError(st, "");
  return result;
}

// The top level keeps its own types and only nested content becomes JSON. The number 3 is
// therefore stored as a double here, but as an integer inside an array, where number_to_json
// handles it.
Outcome<AttributeValue> attribute_from_js(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_status st = napi_typeof(env, value, &type); st != napi_ok) {
    return BindingError(st, "Failed to detect napi value type");
  }
  switch (type) {
    case napi_null:
      return AttributeValue(std::monostate{});
    case napi_string: {
      NAPI_ASSIGN(std::string s, string_from_js(env, value));
      return AttributeValue(std::move(s));
    }
    case napi_number: {
      NAPI_ASSIGN(double d, f64_from_js(env, value));
      return AttributeValue(d);
    }
    case napi_boolean: {
      NAPI_ASSIGN(bool b, bool_from_js(env, value));
      return AttributeValue(b);
    }
    case napi_object: {
      NAPI_ASSIGN(bool array, is_array(env, value));
      if (array) {
        NAPI_ASSIGN(Json::array_t a, array_to_json(env, value));
        return AttributeValue(std::move(a));
      }
      NAPI_ASSIGN(JsonMap m, json_map_from_js(env, value));
      return AttributeValue(std::move(m));
    }
    // Undefined, functions, symbols and BigInts end here. An undefined member of an attribute map
    // does not get this far, since object_members drops it first.
    default:
      return BindingError::invalid_arg(kind_mismatch("one of String, Number, Boolean, Array or Object", type));
  }
}

}  // namespace

std::string_view kind_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

Outcome<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_status st = napi_typeof(env, value, &type); st != napi_ok) return BindingError(st, "");
  return type;
}

// For example, "String" with napi_number gives "Expect value to be String, but received Number".
std::string kind_mismatch(std::string_view expected, napi_valuetype received) {
  std::string s("Expect value to be ");
  s.append(expected).append(", but received ").append(kind_name(received));
  return s;
}

namespace {
// Failure texts are built only on failure: this runs for every field of every user.
Outcome<std::optional<napi_value>> get_property_at(napi_env env, napi_value object, napi_value key,
                                                   std::string_view name) {
  // check_coercible would need the finished text up front; testing the type here keeps the string
  // building on the failing paths.
  NAPI_ASSIGN(napi_valuetype type, type_of(env, object));
  if (type == napi_undefined || type == napi_null) {
    return BindingError(napi_object_expected, quoted("Failed to get property with field", name));
  }
  napi_value value = nullptr;
  if (napi_status st = napi_get_property(env, object, key, &value); st != napi_ok) {
    return BindingError(st, quoted("Failed to get property with field", name));
  }
  return present_or_absent(env, value);
}
}  // namespace

// Creates a new JavaScript string for the name on each call; the Key overload gets its handle from
// property_key instead.
Outcome<std::optional<napi_value>> get_property(napi_env env, napi_value object, std::string_view name) {
  napi_value key = nullptr;
  if (napi_status st = napi_create_string_utf8(env, name.data(), name.size(), &key); st != napi_ok) {
    return BindingError(st, quoted("Feild to create property key with", name));
  }
  return get_property_at(env, object, key, name);
}

Outcome<std::optional<napi_value>> get_property(napi_env env, napi_value object, Key name) {
  NAPI_ASSIGN(napi_value key, property_key(env, name));
  return get_property_at(env, object, key, key_text(name));
}

namespace {
constexpr const char* kNamesFailure = "Failed to get property names of given object";

// Null and undefined get the general failure text; other non-objects, functions included, get a
// kind mismatch.
Outcome<napi_value> own_keys(napi_env env, napi_value object) {
  NAPI_TRY(check_coercible(env, object, napi_object_expected, kNamesFailure));
  NAPI_ASSIGN(napi_valuetype type, type_of(env, object));
  if (type != napi_object) return BindingError(napi_object_expected, kind_mismatch("Object", type));
  napi_value keys = nullptr;
  // Numeric keys are asked for as strings because the visitors read each key with string_from_js,
  // which would refuse a Number. For {1: "x"} the key arrives as "1".
  if (napi_status st = napi_get_all_property_names(
          env, object, napi_key_own_only, static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
          napi_key_numbers_to_strings, &keys);
      st != napi_ok) {
    return BindingError(st, kNamesFailure);
  }
  return keys;
}

// Calls visit(key, length) for each key in order and stops at the first error it returns; `length`
// is the total key count, passed so that the visitor can reserve space. A `given` key array is
// used as it is, and then the object check in own_keys does not run.
template <class Visit>
Status for_each_own_key(napi_env env, napi_value object, Visit visit, napi_value given = nullptr) {
  napi_value keys = given;
  if (keys == nullptr) {
    NAPI_ASSIGN(keys, own_keys(env, object));
  }
  uint32_t length = 0;
  if (napi_status st = napi_get_array_length(env, keys, &length); st != napi_ok) return BindingError(st, "");
  for (uint32_t i = 0; i < length; ++i) {
    napi_value key = nullptr;
    if (napi_status st = napi_get_element(env, keys, i, &key); st != napi_ok) {
      return BindingError(st, "Failed to get element with index `" + std::to_string(i) + "`");
    }
    NAPI_TRY(visit(key, length));
  }
  return ok_status();
}
}  // namespace

Outcome<std::vector<std::string>> property_names(napi_env env, napi_value object) {
  std::vector<std::string> out;
  NAPI_TRY(for_each_own_key(env, object, [&](napi_value key, uint32_t length) -> Status {
    // Only the first visit allocates here; on later ones the capacity already suffices.
    out.reserve(length);
    NAPI_ASSIGN(std::string s, string_from_js(env, key));
    out.push_back(std::move(s));
    return ok_status();
  }));
  return out;
}

// Pairs keys with values in key order and leaves out undefined ones: {a: 1, b: undefined, c: null}
// gives a and c. The values are handles, not copies, so they must be used while the current handle
// scope is open.
Outcome<JsMembers> object_members(napi_env env, napi_value object, napi_value keys) {
  JsMembers out;
  NAPI_TRY(for_each_own_key(env, object, [&](napi_value key, uint32_t length) -> Status {
    out.reserve(length);
    NAPI_ASSIGN(std::string name, string_from_js(env, key));
    napi_value member = nullptr;
    // Reads with the original key handle, not with `name`: a lone surrogate turns into a
    // replacement character in UTF-8, and looking that text up would ask for a different property.
    if (napi_status st = napi_get_property(env, object, key, &member); st != napi_ok) {
      return BindingError(st, quoted("Failed to get property with field", name));
    }
    NAPI_ASSIGN(std::optional<napi_value> present, present_or_absent(env, member));
    if (present) out.emplace_back(std::move(name), *present);
    return ok_status();
  }, keys));
  return out;
}

// Success does not mean that the whole text arrived: Node-API cuts a long string to the buffer and
// still returns napi_ok. Callers must ask fits() before they rely on the view.
Status read_buffered_text(napi_env env, napi_value value, BufferedText& out) {
  if (napi_status st = napi_get_value_string_utf8(env, value, out.data, sizeof out.data, &out.length); st != napi_ok) {
    // The type is needed only for the error text; if this lookup fails as well, the text says
    // Undefined.
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return BindingError(st, kind_mismatch("String", type));
  }
  return ok_status();
}

// Works in two passes: a null buffer asks for the length in bytes, without the terminator, and the
// second call copies.
Outcome<std::string> whole_string_from_js(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_status st = napi_get_value_string_utf8(env, value, nullptr, 0, &length); st != napi_ok) {
    return BindingError(st, "");
  }
  std::string out(length, '\0');
  // Node-API counts its terminating NUL in the buffer size, hence length + 1; the NUL falls on the
  // string's own terminator. Passing only `length` would cut off the last character.
  if (napi_status st = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length); st != napi_ok) {
    return BindingError(st, "");
  }
  out.resize(length);
  return out;
}

// A short text costs one Node-API call and goes through the local buffer. One that does not fit is
// read again from the start, which takes two more calls.
Outcome<std::string> string_from_js(napi_env env, napi_value value) {
  BufferedText text;
  NAPI_TRY(read_buffered_text(env, value, text));
  if (text.fits()) return std::string(text.view());
  return whole_string_from_js(env, value);
}

// There is no truthiness here: 0, "" and null are errors, not false.
Outcome<bool> bool_from_js(napi_env env, napi_value value) {
  bool b = false;
  if (napi_status st = napi_get_value_bool(env, value, &b); st != napi_ok) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return BindingError(st, kind_mismatch("Boolean", type));
  }
  return b;
}

namespace {
// The getter decides how a number is narrowed to T; this wrapper only adds the error text for a
// value that is not a Number.
template <class T, class Getter>
Outcome<T> number_from_js(napi_env env, napi_value value, Getter getter) {
  T out{};
  if (napi_status st = getter(env, value, &out); st != napi_ok) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return BindingError(st, kind_mismatch("Number", type));
  }
  return out;
}
}  // namespace

// Follows Node-API's own narrowing, which reports no error for odd numbers: NaN and the infinities
// read as 0, and larger values keep only their low 32 bits.
Outcome<int32_t> i32_from_js(napi_env env, napi_value value) {
  return number_from_js<int32_t>(env, value, napi_get_value_int32);
}
// NaN and the infinities read as 0 here as well; bounded_i64_from_js is the reader that refuses
// them.
Outcome<int64_t> i64_from_js(napi_env env, napi_value value) {
  return number_from_js<int64_t>(env, value, napi_get_value_int64);
}
Outcome<double> f64_from_js(napi_env env, napi_value value) {
  return number_from_js<double>(env, value, napi_get_value_double);
}

namespace {
// A number as JavaScript prints it, for error texts.
std::string number_text(double d) {
  // std::to_chars would write "nan" and "inf", so these are spelled the JavaScript way first.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string("a number");
}

// Refuses NaN, the infinities and values below `min`, then clamps and drops the fraction. With a
// minimum of 0, 2.9 gives 2, while -0.5 is refused because the range test comes before the
// truncation.
Outcome<double> bounded_number(napi_env env, napi_value value, double min, std::string_view expected) {
  NAPI_ASSIGN(double d, f64_from_js(env, value));
  if (!std::isfinite(d) || d < min) {
    return BindingError(napi_number_expected,
                        "Expect value to be " + std::string(expected) + ", but received " + number_text(d));
  }
  // Large values are clamped, not refused. The callers cast the result to an integer, and casting
  // a double outside the target's range is undefined, so kMaxCountOrMs has to fit the narrowest of
  // them, uint32_t.
  return std::trunc(std::min(std::max(d, -kMaxCountOrMs), kMaxCountOrMs));
}
}  // namespace

Outcome<uint32_t> u32_from_js(napi_env env, napi_value value) {
  NAPI_ASSIGN(double d, bounded_number(env, value, 0, "a finite Number of at least 0"));
  return static_cast<uint32_t>(d);
}

// A minimum of -INFINITY switches the lower test off, so very negative values are clamped to
// -kMaxCountOrMs. Truncation goes towards zero: -2.9 gives -2.
Outcome<int64_t> bounded_i64_from_js(napi_env env, napi_value value) {
  NAPI_ASSIGN(double d, bounded_number(env, value, -INFINITY, "a finite Number"));
  return static_cast<int64_t>(d);
}

namespace {
// A missing or undefined property gives an empty optional, and any other value must convert. Null
// is no exception: a null string property fails with "Expect value to be String, but received
// Null". The type of `name` selects the get_property overload.
template <class T, class Name, class Convert>
Outcome<std::optional<T>> read_optional(napi_env env, napi_value object, Name name, Convert convert) {
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, name));
  if (!v) return std::optional<T>();
  NAPI_ASSIGN(T out, convert(env, *v));
  return std::optional<T>(std::move(out));
}
}  // namespace

Outcome<std::optional<std::string>> read_optional_string_property(napi_env env, napi_value object,
                                                                  std::string_view name) {
  return read_optional<std::string>(env, object, name, string_from_js);
}
Outcome<std::optional<std::string>> read_optional_string_property(napi_env env, napi_value object, Key name) {
  return read_optional<std::string>(env, object, name, string_from_js);
}
Outcome<std::optional<bool>> read_optional_bool_property(napi_env env, napi_value object, std::string_view name) {
  return read_optional<bool>(env, object, name, bool_from_js);
}
Outcome<std::optional<bool>> read_optional_bool_property(napi_env env, napi_value object, Key name) {
  return read_optional<bool>(env, object, name, bool_from_js);
}
Outcome<std::optional<uint32_t>> read_optional_u32_property(napi_env env, napi_value object,
                                                            std::string_view name) {
  return read_optional<uint32_t>(env, object, name, u32_from_js);
}
// Goes through i64_from_js, so NaN reads as 0 here, while the u32 reader above reports an error.
Outcome<std::optional<int64_t>> read_optional_i64_property(napi_env env, napi_value object,
                                                           std::string_view name) {
  return read_optional<int64_t>(env, object, name, i64_from_js);
}

// A missing proxyConfig gives an empty optional, but null is an error at the first field read.
// Fields are read in order and the first bad one ends the conversion, so a partly filled config is
// never returned.
Outcome<std::optional<ProxyConfig>> read_proxy_config(napi_env env, napi_value object) {
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, "proxyConfig"));
  if (!v) return std::optional<ProxyConfig>();
  napi_value p = *v;
  ProxyConfig config;
  constexpr const char* kRecord = "ProxyConfig";
  NAPI_ASSIGN_ON(config.proxy_host, read_optional_string_property(env, p, "proxyHost"), kRecord, "proxyHost");
  NAPI_ASSIGN_ON(std::optional<uint32_t> port, read_optional_u32_property(env, p, "proxyPort"), kRecord, "proxyPort");
  if (port) {
    // u32_from_js has already refused negatives and dropped any fraction, so only the upper bound
    // is left to test: 8080.5 arrives as 8080, and 70000 fails here. Without the test the cast
    // would wrap 70000 to 4464.
    if (*port > 65535) return BindingError::from_reason("Failed to convert u32 to u16").on(kRecord, "proxyPort");
    config.proxy_port = static_cast<uint16_t>(*port);
  }
  NAPI_ASSIGN_ON(config.proxy_auth, read_optional_string_property(env, p, "proxyAuth"), kRecord, "proxyAuth");
  NAPI_ASSIGN_ON(config.proxy_protocol, read_optional_string_property(env, p, "proxyProtocol"), kRecord,
                 "proxyProtocol");
  NAPI_ASSIGN_ON(config.ca_cert_path, read_optional_string_property(env, p, "caCertPath"), kRecord, "caCertPath");
  return std::optional<ProxyConfig>(std::move(config));
}

// Undefined and null both come out as an empty optional, the first here and the second in
// typed_value_from_js. An empty object gives a present but empty map.
Outcome<std::optional<AttributeMap>> js_value_to_typed_value(napi_env env, napi_value object, std::string_view name) {
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, name));
  if (!v) return std::optional<AttributeMap>();
  return typed_value_from_js(env, *v);
}

// `keys` may be a ready key array for `v`; with nullptr the keys are read from the object. An
// undefined `v` is not treated like null: without ready keys it is an error.
Outcome<std::optional<AttributeMap>> typed_value_from_js(napi_env env, napi_value v, napi_value keys) {
  NAPI_ASSIGN(napi_valuetype type, type_of(env, v));
  if (type == napi_null) return std::optional<AttributeMap>();
  NAPI_ASSIGN(JsMembers members, object_members(env, v, keys));
  AttributeMap out;
  out.reserve(members.size());
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(AttributeValue value, attribute_from_js(env, member));
    // When two keys have the same UTF-8 text the later value wins, as in json_map_from_js.
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return std::optional<AttributeMap>(std::move(out));
}

Outcome<AttributeValue> attribute_value_from_js(napi_env env, napi_value value) { return attribute_from_js(env, value); }

// Drives the iterator by hand: calls values() once, then next() until a step says it is done.
// Whatever has a suitable `values` method will do, an array as well as a Set, and duplicates
// collapse in the result. A null property is an error, not an absent set.
Outcome<std::optional<std::unordered_set<std::string>>> read_js_iterable_strings(napi_env env, napi_value object,
                                                                                std::string_view name) {
  using Set = std::unordered_set<std::string>;
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, name));
  if (!v) return std::optional<Set>();
  NAPI_ASSIGN(napi_value values_fn, function_member(env, *v, "values"));
  napi_value iterator = nullptr;
  if (napi_status st = napi_call_function(env, *v, values_fn, 0, nullptr, &iterator); st != napi_ok) {
    return BindingError(st, "Call Function failed");
  }
  // `next` is looked up once and reused for all steps, as a for...of loop does.
  NAPI_ASSIGN(napi_value next_fn, function_member(env, iterator, "next"));
  Set out;
  for (;;) {
    napi_value step = nullptr;
    if (napi_status st = napi_call_function(env, iterator, next_fn, 0, nullptr, &step); st != napi_ok) {
      return BindingError(st, "Call Function failed");
    }
    NAPI_ASSIGN(napi_value done_value, named_member(env, step, "done", "get_named_property error"));
    NAPI_ASSIGN(napi_valuetype done_type, type_of(env, done_value));
    // This is stricter than a for...of loop: a step object that leaves `done` out is an error
    // here, where the language would take it as not finished.
    if (done_type != napi_boolean) {
      return BindingError::invalid_arg("Object property 'done' type mismatch. " + kind_mismatch("Boolean", done_type));
    }
    NAPI_ASSIGN(bool done, bool_from_js(env, done_value));
    // Must come before `value` is read: the closing step normally carries undefined there, which
    // string_from_js would refuse.
    if (done) break;
    NAPI_ASSIGN(napi_value item, named_member(env, step, "value", "get_named_property_unchecked error"));
    NAPI_ASSIGN(std::string text, string_from_js(env, item));
    out.insert(std::move(text));
  }
  return std::optional<Set>(std::move(out));
}

namespace {
// Nesting of the json_from_js calls under way on this thread; bounds the recursion so that
// a cyclic or very deep object is an error rather than a stack overflow.
thread_local size_t json_depth = 0;
// Tied to scope so that early returns on errors lower the count too. A count left raised would
// shrink the depth available to later conversions on the same thread.
struct JsonDepthGuard {
  JsonDepthGuard() { ++json_depth; }
  ~JsonDepthGuard() { --json_depth; }
};
}  // namespace

// Nested values come back here through array_to_json and json_map_from_js. Only own enumerable
// members are seen and toJSON is not called, so a Date becomes an empty object.
Outcome<Json> json_from_js(napi_env env, napi_value value) {
  JsonDepthGuard guard;
  // The guard has already counted this call, so a nesting of exactly kMaxJsonDepth passes. A
  // scalar is a level of its own: [[1]] uses three.
  if (json_depth > kMaxJsonDepth) {
    return BindingError::invalid_arg("A value nested deeper than " + std::to_string(kMaxJsonDepth) +
                                     " levels cannot be represented as a JSON value");
  }
  NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
  switch (type) {
    case napi_null:
      return Json(nullptr);
    case napi_boolean: {
      NAPI_ASSIGN(bool b, bool_from_js(env, value));
      return Json(b);
    }
    case napi_string: {
      NAPI_ASSIGN(std::string s, string_from_js(env, value));
      return Json(std::move(s));
    }
    case napi_number:
      return number_to_json(env, value);
    case napi_object: {
      NAPI_ASSIGN(bool array, is_array(env, value));
      if (array) {
        NAPI_ASSIGN(Json::array_t a, array_to_json(env, value));
        return Json(std::move(a));
      }
      NAPI_ASSIGN(JsonMap m, json_map_from_js(env, value));
      return Json(std::move(m));
    }
    default:
      return BindingError::invalid_arg("A value of kind " + std::string(kind_name(type)) +
                                       " cannot be represented as a JSON value");
  }
}

// Keeps the key order and any keys that read alike; json_map_from_js is the step that merges
// those.
Outcome<JsonEntries> json_entries_from_js(napi_env env, napi_value object) {
  NAPI_ASSIGN(JsMembers members, object_members(env, object));
  JsonEntries out;
  out.reserve(members.size());
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(Json j, json_from_js(env, member));
    out.emplace_back(std::move(key), std::move(j));
  }
  return out;
}

Outcome<JsonMap> json_map_from_js(napi_env env, napi_value object) {
  NAPI_ASSIGN(JsonEntries entries, json_entries_from_js(env, object));
  // Two own keys can read alike (lone surrogates): the later value wins, in the earlier place.
  // The map's own insert searches linearly, so it is filled through an index instead.
  std::unordered_map<std::string_view, size_t> last;
  // The index holds views into `entries`, so that vector must not grow or be reordered while the
  // index is in use.
  last.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) last[entries[i].first] = i;
  JsonMap out;
  out.reserve(last.size());
  // With entries a:1, b:2, a:3 the index maps a to 2 and b to 1. The first entry takes the value
  // 3, b takes 2, and the third finds its key gone and is skipped, which leaves a:3, b:2.
  for (auto& entry : entries) {
    auto it = last.find(entry.first);
    if (it == last.end()) continue;
    Json& value = entries[it->second].second;
    // Erasing has to come before the key is moved out below, because the index entry is a view of
    // that very string. `value` is bound first, since erasing invalidates `it`. The erasure also
    // marks the key as done for later duplicates.
    last.erase(it);
    out.emplace_back(std::move(entry.first), std::move(value));
  }
  return out;
}

// Integers and floats alike become JavaScript Numbers, so integers beyond 2^53 can lose their low
// digits. Discarded and binary values have no JSON form and become null.
Outcome<napi_value> json_to_js(napi_env env, const Json& json) {
  napi_value out = nullptr;
  napi_status st = napi_ok;
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return js_null(env);
    case Json::value_t::boolean:
      st = napi_get_boolean(env, json.get<bool>(), &out);
      break;
    case Json::value_t::number_unsigned:
      st = napi_create_double(env, static_cast<double>(json.get<uint64_t>()), &out);
      break;
    case Json::value_t::number_integer:
      st = napi_create_int64(env, json.get<int64_t>(), &out);
      break;
    case Json::value_t::number_float:
      st = napi_create_double(env, json.get<double>(), &out);
      break;
    case Json::value_t::string:
      return js_string(env, json.get_ref<const std::string&>());
    case Json::value_t::binary:
      return js_null(env);
    case Json::value_t::array: {
      // A `break` with a failed status is turned into an error by the check after the switch;
      // failures inside the loops return at once.
      if ((st = napi_create_array_with_length(env, json.size(), &out)) != napi_ok) break;
      uint32_t i = 0;
      for (const Json& element : json) {
        NAPI_ASSIGN(napi_value v, json_to_js(env, element));
        if ((st = napi_set_element(env, out, i++, v)) != napi_ok) return BindingError(st, "");
      }
      break;
    }
    case Json::value_t::object: {
      if ((st = napi_create_object(env, &out)) != napi_ok) break;
      for (const auto& [key, element] : json.items()) {
        NAPI_ASSIGN(napi_value v, json_to_js(env, element));
        NAPI_TRY(set_keyed_value(env, out, key, v));
      }
      break;
    }
  }
  if (st != napi_ok) return BindingError(st, "");
  return out;
}

Outcome<bool> is_nullish(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_status st = napi_typeof(env, value, &type); st != napi_ok) {
    return BindingError(st, "Failed to convert napi value into an optional value");
  }
  return type == napi_undefined || type == napi_null;
}

namespace {
// Null means absent here just as undefined does, unlike in read_optional, where a null has to
// convert and so fails.
template <class T, class Convert>
Outcome<std::optional<T>> option_from(napi_env env, napi_value value, Convert convert) {
  NAPI_ASSIGN(bool absent, is_nullish(env, value));
  if (absent) return std::optional<T>();
  NAPI_ASSIGN(T out, convert(env, value));
  return std::optional<T>(std::move(out));
}
}  // namespace

Outcome<std::optional<std::string>> option_string_from_napi(napi_env env, napi_value value) {
  return option_from<std::string>(env, value, string_from_js);
}
Outcome<std::optional<JsonMap>> option_json_map_from_napi(napi_env env, napi_value value) {
  return option_from<JsonMap>(env, value, json_map_from_js);
}
// A JavaScript null gives an empty optional, not a JSON null; nulls nested inside the value do
// become JSON nulls.
Outcome<std::optional<Json>> option_json_value_from_napi(napi_env env, napi_value value) {
  return option_from<Json>(env, value, json_from_js);
}
Outcome<std::optional<uint32_t>> option_u32_from_napi(napi_env env, napi_value value) {
  return option_from<uint32_t>(env, value, u32_from_js);
}

Outcome<napi_value> js_null(napi_env env) {
  napi_value out = nullptr;
  if (napi_status st = napi_get_null(env, &out); st != napi_ok) {
    return BindingError(st, "Failed to convert an optional value into a JavaScript value");
  }
  return out;
}

// The length comes from the view, so the text needs no terminator and may contain NUL characters.
Outcome<napi_value> js_string(napi_env env, std::string_view text) {
  napi_value out = nullptr;
  if (napi_status st = napi_create_string_utf8(env, text.data(), text.size(), &out); st != napi_ok) {
    return BindingError(st, "Failed to convert a native text into a JavaScript string");
  }
  return out;
}

Outcome<napi_value> option_string_to_napi(napi_env env, const std::optional<std::string>& text) {
  return text ? js_string(env, *text) : js_null(env);
}

Outcome<napi_value> option_bool_to_napi(napi_env env, std::optional<bool> value) {
  if (!value) return js_null(env);
  napi_value out = nullptr;
  if (napi_status st = napi_get_boolean(env, *value, &out); st != napi_ok) return BindingError(st, "");
  return out;
}

// The result is a Number, exact only up to 2^53: 9007199254740993 arrives as 9007199254740992.
Outcome<napi_value> option_i64_to_napi(napi_env env, std::optional<int64_t> value) {
  if (!value) return js_null(env);
  napi_value out = nullptr;
  if (napi_status st = napi_create_int64(env, *value, &out); st != napi_ok) return BindingError(st, "");
  return out;
}

// `name` must end in a NUL, as Node-API takes it without a length; use set_keyed_value for names
// that come from data.
Status set_named_value(napi_env env, napi_value object, const char* name, napi_value value) {
  return check(napi_set_named_property(env, object, name, value));
}

Status set_named_string(napi_env env, napi_value object, const char* name, std::string_view text) {
  NAPI_ASSIGN(napi_value v, js_string(env, text));
  return set_named_value(env, object, name, v);
}

// Passes the key with its length, so a key with a NUL inside it stays whole.
Status set_keyed_value(napi_env env, napi_value object, std::string_view key, napi_value value) {
  napi_value name = nullptr;
  if (napi_status st = napi_create_string_utf8(env, key.data(), key.size(), &name); st != napi_ok) {
    return BindingError(st, "");
  }
  return check(napi_set_property(env, object, name, value));
}

// `length` is raised only after a successful write and never shrinks: writing index 4 to an empty
// writer makes it 5, and a later write to index 1 leaves it at 5.
Status set_array_element(napi_env env, ArrayWriter& array, uint32_t index, napi_value value) {
  if (napi_status st = napi_set_element(env, array.array, index, value); st != napi_ok) {
    return BindingError(st, "Failed to set element with index `" + std::to_string(index) + "`");
  }
  if (index >= array.length) array.length = index + 1;
  return ok_status();
}

// An empty vector gives an empty array, not null. The first text that fails to convert ends the
// call with its error, and the half-filled array is not returned.
Outcome<napi_value> strings_to_js_array(napi_env env, const std::vector<std::string>& texts) {
  ArrayWriter writer;
  if (napi_status st = napi_create_array_with_length(env, texts.size(), &writer.array); st != napi_ok) {
    return BindingError(st, "");
  }
  for (uint32_t i = 0; i < texts.size(); ++i) {
    NAPI_ASSIGN(napi_value v, js_string(env, texts[i]));
    NAPI_TRY(set_array_element(env, writer, i, v));
  }
  return writer.array;
}

}  // namespace tavrilo::napi
