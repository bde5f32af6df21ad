/*
 * Turns parallel lists of keys and JavaScript values into the ordered maps a user keeps.
 * hash_order fills slots that say which member gives an entry its key and which its value, and the
 * entries are inserted in slot order. Plain values are converted during that insertion; if a
 * single one is not plain, all are converted in member order first.
 */
#include "user_maps.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "hash_order.h"

namespace tavrilo::napi {

namespace {

// Maps up to this size need no heap for their bookkeeping.
constexpr size_t kInline = 32;

// A value of a kind whose conversion cannot fail and reads nothing more.
bool plain(napi_valuetype type, UserMapKind kind) {
  // An object or array is never plain, as reading it can run script. A type the kind refuses is
  // not plain either, so its error comes up in member order.
  switch (kind) {
    case UserMapKind::kEnvironment:
      return type == napi_string;
    case UserMapKind::kCustomIds:
      return type == napi_string || type == napi_number;
    case UserMapKind::kAttributes:
      return type == napi_string || type == napi_number || type == napi_boolean || type == napi_null;
  }
  return false;
}

Outcome<DynamicValue> value_of(napi_env env, napi_value value, napi_valuetype type, UserMapKind kind) {
  // An environment value goes to the text reader whatever its type, so that reader words the error
  // for a non-string.
  if (type == napi_string || kind == UserMapKind::kEnvironment) return text_value_from_js(env, value);
  if (type == napi_number) {
    NAPI_ASSIGN(double number, f64_from_js(env, value));
    return DynamicValue::from_f64(number);
  }
  // Texts and numbers are done by now, so customIDs have nothing left to accept; below this line
  // only attributes remain.
  if (kind == UserMapKind::kCustomIds) return BindingError::invalid_arg(kind_mismatch("a String or a Number", type));
  if (type == napi_null) return DynamicValue();
  NAPI_ASSIGN(AttributeValue attribute, attribute_value_from_js(env, value));
  return dynamic_value_of(std::move(attribute));
}

}  // namespace

DynamicValue dynamic_value_of(AttributeValue attribute) {
  // The visitor takes the held value by reference, so long texts and nested JSON are moved out,
  // not copied.
  return std::visit(
      [](auto& x) -> DynamicValue {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          return DynamicValue();
        } else if constexpr (std::is_same_v<X, std::string>) {
          return DynamicValue::from_owned_string(std::move(x));
        } else if constexpr (std::is_same_v<X, double>) {
          return DynamicValue::from_f64(x);
        } else {
          return DynamicValue::from_json_value(Json(std::move(x)));
        }
      },
      attribute);
}

Outcome<DynamicValue> text_value_from_js(napi_env env, napi_value value) {
  BufferedText text;
  NAPI_TRY(read_buffered_text(env, value, text));
  // A text that fits is taken from the buffer; a longer one is read a second time, whole, and its
  // string is moved into the value.
  if (text.fits()) return DynamicValue::from_str(text.view());
  NAPI_ASSIGN(std::string whole, whole_string_from_js(env, value));
  return DynamicValue::from_owned_string(std::move(whole));
}

Outcome<OrderedDynamicValueMap> user_map_from_members(napi_env env, std::span<std::string> keys,
                                                      std::span<const napi_value> values, UserMapKind kind) {
  PlacedRoom none;
  OrderedDynamicValueMap out;
  NAPI_TRY(user_map_from_members(env, keys, values, kind, none, out));
  return out;
}

Status user_map_from_members(napi_env env, std::span<std::string> keys, std::span<const napi_value> values,
                             UserMapKind kind, PlacedRoom& room, OrderedDynamicValueMap& out) {
  // The count comes from `keys` alone, so `values` must have at least as many elements.
  const size_t n = keys.size();
  HashSlot slots_inline[kInline];
  napi_valuetype types_inline[kInline];
  std::unique_ptr<HashSlot[]> slots_heap;
  std::unique_ptr<napi_valuetype[]> types_heap;
  HashSlot* slots = slots_inline;
  napi_valuetype* types = types_inline;
  // With 32 members both arrays stay on the stack; with 33 both come from the heap.
  if (n > kInline) {
    slots = (slots_heap = std::make_unique<HashSlot[]>(n)).get();
    types = (types_heap = std::make_unique<napi_valuetype[]>(n)).get();
  }
  bool all_plain = true;
  for (size_t i = 0; i < n; ++i) {
    NAPI_ASSIGN(types[i], type_of(env, values[i]));
    all_plain = all_plain && plain(types[i], kind);
  }
  // Only the attribute maps were reserved for their size.
  const size_t count = hash_order(keys, kind == UserMapKind::kAttributes, slots);
  out.reserve_in(room, count);
  if (all_plain) {
    // Nothing to report and nothing read on the way: the order of conversion shows nowhere.
    for (size_t i = 0; i < count; ++i) {
      const HashSlot& slot = slots[i];
      NAPI_ASSIGN(DynamicValue value, value_of(env, values[slot.last], types[slot.last], kind));
      out.insert(std::move(keys[slot.first]), std::move(value));
    }
    return ok_status();
  }
  // Every member is converted, even one that no slot picks, so its failure still counts. For
  // customIDs {a: "x", b: true}, `true` is not plain, a converts, b fails with the kind error, and
  // nothing has been inserted yet.
  std::vector<DynamicValue> converted;
  converted.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    NAPI_ASSIGN(DynamicValue value, value_of(env, values[i], types[i], kind));
    converted.push_back(std::move(value));
  }
  for (size_t i = 0; i < count; ++i) {
    out.insert(std::move(keys[slots[i].first]), std::move(converted[slots[i].last]));
  }
  return ok_status();
}

Outcome<OrderedDynamicValueMap> user_map_from_members(napi_env env, JsMembers members, UserMapKind kind) {
  // Splits the pairs into the parallel lists the main form takes; keys are moved, values are only
  // handles.
  std::vector<std::string> keys;
  std::vector<napi_value> values;
  keys.reserve(members.size());
  values.reserve(members.size());
  for (auto& [key, value] : members) {
    keys.push_back(std::move(key));
    values.push_back(value);
  }
  return user_map_from_members(env, keys, values, kind);
}

}  // namespace tavrilo::napi
