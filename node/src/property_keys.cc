/*
 * Serves JavaScript property names from one array per environment, so that hot paths reuse
 * existing strings. `table` builds the array on the first request and keeps a reference, `get`
 * reads one element, and `object_from` uses those keys to define a whole object in one call.
 */
#include "property_keys.h"

#include <string>

#include "module_data.h"

namespace tavrilo::napi {

namespace {
// Expanded from the list that also makes the enum, so a key's number is its index here: `userID`
// is 0, `customIDs` is 1.
constexpr const char* kTexts[kKeyCount] = {
#define TAVRILO_KEY_TEXT(k) #k,
    TAVRILO_PROPERTY_KEYS(TAVRILO_KEY_TEXT)
#undef TAVRILO_KEY_TEXT
};
}  // namespace

const char* key_text(Key key) { return kTexts[static_cast<size_t>(key)]; }

Outcome<napi_value> PropertyKeys::table(napi_env env) {
  napi_value out = nullptr;
  if (table_ != nullptr && napi_get_reference_value(env, table_, &out) == napi_ok && out != nullptr) return out;
  NAPI_TRY(check(napi_create_array_with_length(env, kKeyCount, &out)));
  for (size_t i = 0; i < kKeyCount; ++i) {
    napi_value key = nullptr;
    NAPI_TRY(check(napi_create_string_utf8(env, kTexts[i], NAPI_AUTO_LENGTH, &key)));
    NAPI_TRY(check(napi_set_element(env, out, static_cast<uint32_t>(i), key)));
  }
  // Stored only when the array is full, so a failure halfway leaves `table_` null and the next
  // call starts again.
  if (table_ == nullptr) NAPI_TRY(check(napi_create_reference(env, out, 1, &table_)));
  return out;
}

Outcome<napi_value> PropertyKeys::get(napi_env env, Key key) {
  NAPI_ASSIGN(napi_value keys, table(env));
  napi_value out = nullptr;
  NAPI_TRY(check(napi_get_element(env, keys, static_cast<uint32_t>(key), &out),
                 std::string("Failed to get property key `") + key_text(key) + "`"));
  return out;
}

void PropertyKeys::release(napi_env env) {
  if (table_ != nullptr) napi_delete_reference(env, table_);
  // Cleared so that a second release does not delete the reference twice.
  table_ = nullptr;
}

Outcome<napi_value> property_key(napi_env env, Key key) {
  if (ModuleData* data = module_data(env)) return data->keys.get(env, key);
  // Without module data the key is made afresh for this one use.
  napi_value out = nullptr;
  NAPI_TRY(check(napi_create_string_utf8(env, key_text(key), NAPI_AUTO_LENGTH, &out)));
  return out;
}

Outcome<napi_value> object_from(napi_env env, const Key* keys, const napi_value* values, size_t count) {
  constexpr size_t kMax = 16;
  if (count > kMax) return BindingError::invalid_arg("Too many properties for one result object");
  napi_property_descriptor descriptors[kMax] = {};
  for (size_t i = 0; i < count; ++i) {
    NAPI_ASSIGN(napi_value key, property_key(env, keys[i]));
    descriptors[i].name = key;
    descriptors[i].value = values[i];
    descriptors[i].attributes = napi_default_jsproperty;
  }
  napi_value object = nullptr;
  NAPI_TRY(check(napi_create_object(env, &object)));
  NAPI_TRY(check(napi_define_properties(env, object, count, descriptors)));
  return object;
}

}  // namespace tavrilo::napi
