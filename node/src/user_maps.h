// The user's maps (customIDs, tavriloEnvironment, custom, privateAttributes) made from the
// members listed from a JavaScript object.
#pragma once

#include <node_api.h>

#include <span>
#include <string>

#include "binding_error.h"
#include "js_values.h"
#include "tavrilo/user.h"

namespace tavrilo::napi {

enum class UserMapKind {
  kCustomIds,    // texts and numbers
  kEnvironment,  // texts
  kAttributes,   // null, texts, numbers, booleans, arrays and objects
};

// A custom or private attribute's value as the user keeps it.
DynamicValue dynamic_value_of(AttributeValue attribute);

// A text value of the user, converted from a JavaScript string with the texts of string_from_js.
Outcome<DynamicValue> text_value_from_js(napi_env env, napi_value value);

// Member i is keys[i] (moved from) with values[i]. Converts the values as if in order, so the
// first that does not convert is the one reported and nested members are read in turn, and keeps
// the keys in the order the user's maps have always had: that of the unordered map each was once
// built through (hash_order.h).
Outcome<OrderedDynamicValueMap> user_map_from_members(napi_env env, std::span<std::string> keys,
                                                      std::span<const napi_value> values, UserMapKind kind);
// The same into `out`, an empty map, with its entries in `room` while it has space.
Status user_map_from_members(napi_env env, std::span<std::string> keys, std::span<const napi_value> values,
                             UserMapKind kind, PlacedRoom& room, OrderedDynamicValueMap& out);
// The same of members listed by object_members.
Outcome<OrderedDynamicValueMap> user_map_from_members(napi_env env, JsMembers members, UserMapKind kind);

}  // namespace tavrilo::napi
