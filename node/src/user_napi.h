// The JavaScript class `TavriloUser` and the reader of the object that describes a user.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "binding_error.h"
#include "tavrilo/user.h"
#include "js_values.h"
#include "napi_class.h"

namespace tavrilo::napi {

using CustomIdValue = std::variant<std::string, double>;
using CustomIdMap = std::unordered_map<std::string, CustomIdValue>;
using StringMap = std::unordered_map<std::string, std::string>;

// The plain object given to the `TavriloUser` constructor.
struct TavriloUserArgs {
  std::optional<std::string> user_id;
  std::optional<CustomIdMap> custom_ids;
  std::optional<std::string> email, ip, user_agent, country, locale, app_version;
  std::optional<StringMap> tavrilo_environment;
  std::optional<AttributeMap> custom, private_attributes;

  static Outcome<TavriloUserArgs> from_js(napi_env env, napi_value object);
};

// `keys`: as for object_members.
Outcome<CustomIdMap> custom_id_map_from_js_object(napi_env env, napi_value object, napi_value keys = nullptr);
Outcome<StringMap> string_map_from_js_object(napi_env env, napi_value object, napi_value keys = nullptr);
OrderedDynamicValueMap custom_ids_to_dynamic_map(CustomIdMap ids);
OrderedDynamicValueMap typed_attributes_to_dynamic_map(AttributeMap attributes);

// Builds the native user; warns when it has neither userID nor customIDs.
TavriloUser user_from_args(TavriloUserArgs args);

// The native user behind a `TavriloUser` instance passed as an argument.
Outcome<TavriloUser*> recover_tavrilo_user(napi_env env, napi_value value);
// The native user behind `this` of a `TavriloUser` member.
Outcome<TavriloUser*> unwrap_tavrilo_user(napi_env env, napi_value this_arg);
// A new JavaScript instance owning `user`.
Outcome<napi_value> tavrilo_user_to_napi_instance(napi_env env, TavriloUser user);

ClassEntry tavrilo_user_class_entry();

// Puts on `calls` (the module's `__fastCalls`) what node/hot_paths.js needs to hold users by
// their box numbers: holdUsers(slotOf) and freeUser(number).
Status define_user_fast_calls(napi_env env, napi_value calls);

}  // namespace tavrilo::napi
