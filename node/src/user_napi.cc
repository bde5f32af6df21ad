/*
 * Implements the user class JavaScript sees, along with the direct calls that build, read and free
 * users without an instance. Each native user sits in a box of the module's UserRegistry, reached
 * through an object that wraps it or, for a held user, through its box number. The class
 * constructor, the two static factories and newUser each build a TavriloUser and end in box_user.
 * Accessors and both toJSON forms find the box first and then work on its record. Members are read
 * in one fixed order on every path, so the first bad member is the one reported.
 */
#include "user_napi.h"

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "module_data.h"
#include "user_maps.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kTag = "TavriloUserNapi";
// Put into a member's error together with the field's name, as in the calls of args_from.
constexpr const char* kArgs = "TavriloUserArgs";
constexpr const char* kMissingIdWarning =
    "Must pass a valid user with a userID or customID for the server SDK to work. "
    "See https://docs.tavrilo.com/sdks/server/node#user-identifiers for more details.";

// Set while the binding itself instantiates the class, so the constructor stays empty.
thread_local bool constructing_from_native = false;

// The finalise hint is the registry itself, so the registry must still exist when the last wrapped
// object is finalised.
void finalize_user(napi_env, void* data, void* registry) {
  static_cast<UserRegistry*>(registry)->remove(static_cast<TavriloUser*>(data));
}

// Boxes `user` for `object` and gives the box's number. Unless `script_held`, the box is wrapped
// and a finalizer frees it; a held box is named only by its number, which node/hot_paths.js
// stamps on the object, and is freed when that object is collected (free_user) or when the
// environment ends.
Outcome<uint32_t> box_user(napi_env env, napi_value object, TavriloUser user, const char* failure, bool script_held) {
  ModuleData* module = module_data(env);
  if (module == nullptr) return BindingError(napi_generic_failure, failure);
  // Made with the first user; the lookups in this code therefore take a null `users` to mean that
  // there is no user to find.
  if (module->users == nullptr) module->users = UserRegistry::create();
  TavriloUser* boxed = module->users->add(std::move(user));
  // A held box leaves `object` untouched, which is why new_user can pass null for it.
  if (script_held) {
    module->users->hold(boxed);
  } else if (napi_status st = napi_wrap(env, object, boxed, finalize_user, module->users, nullptr); st != napi_ok) {
    // The wrap failed, so no finalizer will ever free this box; it has to go here.
    module->users->remove(boxed);
    return BindingError(st, failure);
  }
  const uint32_t index = UserRegistry::index_of(boxed);
  // Wrapped and held boxes alike leave their number in this slot when one is set.
  if (module->user_slot != nullptr) *module->user_slot = static_cast<int32_t>(index);
  return index;
}

// The held box stamped on `value`, or null; a proxy, or anything not stamped, has none.
TavriloUser* held_user(napi_env env, ModuleData* module, napi_value value) {
  // Calls the function stored by hold_users with `value` as its only argument and takes the int32
  // it returns as the box number: 5 looks up box 5, while -1 or any failed step gives null.
  // `module->users` must not be null here; tagged_user checks that first.
  napi_value slot_of = nullptr, receiver = nullptr, slot = nullptr;
  int32_t index = -1;
  if (module->user_slot_of == nullptr || napi_get_reference_value(env, module->user_slot_of, &slot_of) != napi_ok ||
      slot_of == nullptr || napi_get_undefined(env, &receiver) != napi_ok ||
      napi_call_function(env, receiver, slot_of, 1, &value, &slot) != napi_ok ||
      napi_get_value_int32(env, slot, &index) != napi_ok || index < 0) {
    return nullptr;
  }
  return module->users->at(static_cast<uint32_t>(index));
}

// A wrapped box of ours, else a held one; anything else is refused.
Outcome<TavriloUser*> tagged_user(napi_env env, napi_value value) {
  ModuleData* module = module_data(env);
  if (module == nullptr || module->users == nullptr) return BindingError(napi_invalid_arg, "");
  void* native = nullptr;
  // A successful unwrap only says that the object wraps something, so the pointer goes through the
  // registry's find before it is used as a user. The stamped number is tried only when the object
  // wraps nothing.
  TavriloUser* user = napi_unwrap(env, value, &native) == napi_ok ? module->users->find(native)
                                                                  : held_user(env, module, value);
  // The text is left empty because recover_tavrilo_user and unwrap_tavrilo_user keep the status
  // and put in their own.
  if (user == nullptr) return BindingError(napi_invalid_arg, "");
  return user;
}

// --- accessors -----------------------------------------------------------------------
// Each accessor also has a copy, made with &kByNumber as its data, that node/hot_paths.js calls
// with a held user's box number before the accessor's own arguments.

const char kByNumber = 0;

// What an accessor works on, whether it was called on an object or with a box number. The user is
// borrowed from the registry, not owned.
struct AccessorCall {
  TavriloUser* user = nullptr;
  napi_value value = nullptr;  // a setter's argument
};

Outcome<AccessorCall> accessor_call(napi_env env, napi_callback_info info, size_t values) {
  // Two is the longest form: a box number followed by a setter's value.
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  napi_value self = nullptr;
  void* data = nullptr;
  NAPI_TRY(check(napi_get_cb_info(env, info, &argc, argv, &self, &data), "Failed to read the call's arguments"));
  // Only the address of kByNumber marks the copy; its value plays no part.
  const bool by_number = data == &kByNumber;
  AccessorCall call;
  if (by_number) {
    ModuleData* module = module_data(env);
    uint32_t index = 0;
    if (module != nullptr && module->users != nullptr && napi_get_value_uint32(env, argv[0], &index) == napi_ok) {
      call.user = module->users->at(index);
    }
    if (call.user == nullptr) {
      return BindingError::invalid_arg("Failed to unwrap exclusive reference of `TavriloUser` type from napi value");
    }
  } else {
    NAPI_ASSIGN(call.user, unwrap_tavrilo_user(env, self));
  }
  if (values > 0) {
    // The number shifts the argument by one: `set(7, "x")` has its value in argv[1], while
    // `user.email = "x"` has it in argv[0].
    call.value = argv[by_number ? 1 : 0];
    if (call.value == nullptr) NAPI_TRY(check(napi_get_undefined(env, &call.value)));
  }
  return call;
}

// --- getters -------------------------------------------------------------------------

using ScalarField = UserValue UserData::*;
using MapField = UserMap UserData::*;

// With `text_only`, an entry whose value has no string view is left out, not given as null.
// Otherwise each entry goes through its JSON value. The first failure drops the half-filled
// object.
Outcome<napi_value> dynamic_map_to_js(napi_env env, const OrderedDynamicValueMap& map, bool text_only) {
  napi_value object = nullptr;
  if (napi_status st = napi_create_object(env, &object); st != napi_ok) return BindingError(st, "");
  for (const auto& [hash, key, value] : map) {
    if (text_only) {
      std::optional<std::string_view> text = value.string_view();
      if (!text) continue;
      NAPI_ASSIGN(napi_value v, js_string(env, *text));
      NAPI_TRY(set_keyed_value(env, object, key, v));
    } else {
      NAPI_ASSIGN(napi_value v, json_to_js(env, value.json_value()));
      NAPI_TRY(set_keyed_value(env, object, key, v));
    }
  }
  return object;
}

// The member pointer picks the field when compiling, so one body serves all the text fields. An
// unset field and a value without a string view both read as null.
template <ScalarField F>
napi_value get_scalar(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(AccessorCall call, accessor_call(env, info, 0));
    TavriloUser* user = call.user;
    const UserValue& field = user->data().*F;
    std::optional<std::string_view> text = field ? field->string_view() : std::nullopt;
    if (!text) return js_null(env);
    return js_string(env, *text);
  });
}

// An unset map reads as null, whereas a map that is set but empty reads as an empty object. The
// object is built anew on each read, so changing it does not change the user.
template <MapField F, bool kTextOnly>
napi_value get_map(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(AccessorCall call, accessor_call(env, info, 0));
    TavriloUser* user = call.user;
    const UserMap& field = user->data().*F;
    if (!field) return js_null(env);
    return dynamic_map_to_js(env, *field, kTextOnly);
  });
}

// --- setters -------------------------------------------------------------------------

template <ScalarField F>
napi_value set_scalar(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(AccessorCall call, accessor_call(env, info, 1));
    TavriloUser* user = call.user;
    // Converted before the record is touched, so a value that fails to convert leaves the old one
    // in place.
    NAPI_ASSIGN(Json json, json_from_js(env, call.value));
    std::optional<DynamicValue> value;
    // A JSON null empties the field. Any other kind is stored as it is, texts or not.
    if (!json.is_null()) value = DynamicValue::from_json_value(std::move(json));
    user->data_mut().*F = std::move(value);
    return js_undefined(env);
  });
}

// `customIDs` keeps strings and, after a warning, numbers; other kinds are warned about and dropped.
OrderedDynamicValueMap custom_ids_from_json(JsonEntries entries) {
  // For {a: "x", b: 5, c: true}: a is stored silently, b is stored after a warning, c is only
  // warned about, so two entries remain.
  OrderedDynamicValueMap out;
  for (auto& [key, json] : entries) {
    if (!json.is_string()) {
      if (log_level_enabled(LogLevel::Warn)) {
        // Key and value are only read for the message; the insert below still needs both.
        log_message(kTag, LogLevel::Warn, "Custom ID '" + key + "' is not a string: " + json.dump());
      }
      if (!json.is_number()) continue;
    }
    out.insert(std::move(key), DynamicValue::from_json_value(std::move(json)));
  }
  return out;
}

// Assigning replaces the whole map and never merges; null or undefined unsets it. `kCustomIds`
// selects the filter of custom_ids_from_json, while the other maps take every kind of JSON value.
template <MapField F, bool kCustomIds>
napi_value set_map(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(AccessorCall call, accessor_call(env, info, 1));
    TavriloUser* user = call.user;
    NAPI_ASSIGN(bool absent, is_nullish(env, call.value));
    std::optional<OrderedDynamicValueMap> value;
    if (!absent) {
      NAPI_ASSIGN(JsonEntries entries, json_entries_from_js(env, call.value));
      if constexpr (kCustomIds) {
        value = custom_ids_from_json(std::move(entries));
      } else {
        OrderedDynamicValueMap map;
        map.reserve(entries.size());
        for (auto& [key, json] : entries) map.insert(std::move(key), DynamicValue::from_json_value(std::move(json)));
        value = std::move(map);
      }
    }
    // Reached only once every entry was converted, so a failed assignment leaves the previous map.
    user->data_mut().*F = std::move(value);
    return js_undefined(env);
  });
}

// --- toJSON --------------------------------------------------------------------------

Outcome<napi_value> user_to_json(napi_env env, const TavriloUser& user) {
  // A failed conversion is not reported to the caller, who gets an empty object in its place.
  Outcome<napi_value> object = json_to_js(env, user.data().to_json_tree());
  if (object.ok()) return object;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // A pending exception would make the creation below fail and would be thrown when the callback
  // returns, so it is cleared first.
  if (pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  napi_value empty = nullptr;
  if (napi_status st = napi_create_object(env, &empty); st != napi_ok) return BindingError(st, "");
  return empty;
}

// Takes wrapped and held users alike, as the unwrapping tries both; held_user_to_json is the way
// in by number.
napi_value to_json(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    NAPI_ASSIGN(TavriloUser * user, unwrap_tavrilo_user(env, args.this_arg));
    return user_to_json(env, *user);
  });
}

// --- constructor and factories -------------------------------------------------------

napi_value with_user_id(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    NAPI_ASSIGN(std::string id, string_from_js(env, args.argv[0]));
    // The record is filled directly, without the argument reader, so the missing-ID warning has no
    // part here.
    UserData data;
    data.user_id = DynamicValue::from_owned_string(std::move(id));
    return tavrilo_user_to_napi_instance(env, TavriloUser::from_user_data(std::move(data)));
  });
}

napi_value with_custom_ids(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    NAPI_ASSIGN(CustomIdMap ids, custom_id_map_from_js_object(env, args.argv[0]));
    // Only the custom IDs are filled in. An empty object is accepted and gives an empty map,
    // without a warning.
    UserData data;
    data.custom_ids = custom_ids_to_dynamic_map(std::move(ids));
    return tavrilo_user_to_napi_instance(env, TavriloUser::from_user_data(std::move(data)));
  });
}


}  // namespace

namespace {

// The members of a user's object in reading order.
constexpr Key kUserKeys[] = {Key::userID,  Key::customIDs,  Key::email,
                             Key::ip,      Key::userAgent,  Key::country,
                             Key::locale,  Key::appVersion, Key::tavriloEnvironment,
                             Key::custom,  Key::privateAttributes};
// Eleven keys. Their order is also the bit order of newUser's mask and the order of its member
// arguments: userID is bit 0, customIDs bit 1, privateAttributes bit 10. Moving or adding a key
// changes that layout, so the JavaScript side must change with it.
constexpr size_t kUserKeyCount = sizeof(kUserKeys) / sizeof(kUserKeys[0]);

// Converts the members `fetch` gives, in reading order; each failure names its field.
// `keys_of` gives a map member's keys when they were read already, else null.
template <class Fetch, class KeysOf>
Outcome<TavriloUserArgs> args_from(napi_env env, Fetch&& fetch, KeysOf&& keys_of) {
  // Stops at the first failure. When `fetch` reads from the object itself, the getters of later
  // members then do not run.
  TavriloUserArgs a;
  auto text = [&](Key k) -> Outcome<std::optional<std::string>> {
    NAPI_ASSIGN(std::optional<napi_value> v, fetch(k));
    if (!v) return std::optional<std::string>();
    NAPI_ASSIGN(std::string s, string_from_js(env, *v));
    return std::optional<std::string>(std::move(s));
  };
  // T appears in no parameter, so the calls must spell it out with `template operator()`. `read`
  // also gets the member's listed keys, or null when it has to list them itself.
  auto member = [&]<class T, class Read>(Key k, Read read) -> Outcome<std::optional<T>> {
    NAPI_ASSIGN(std::optional<napi_value> v, fetch(k));
    if (!v) return std::optional<T>();
    NAPI_ASSIGN(T out, read(env, *v, keys_of(k)));
    return std::optional<T>(std::move(out));
  };
  // The reads follow kUserKeys. If both email and custom are bad, the error names email, and
  // user_from_members must give the same answer.
  NAPI_ASSIGN_ON(a.user_id, text(Key::userID), kArgs, "userID");
  NAPI_ASSIGN_ON(a.custom_ids, member.template operator()<CustomIdMap>(Key::customIDs, custom_id_map_from_js_object),
                 kArgs, "customIDs");
  NAPI_ASSIGN_ON(a.email, text(Key::email), kArgs, "email");
  NAPI_ASSIGN_ON(a.ip, text(Key::ip), kArgs, "ip");
  NAPI_ASSIGN_ON(a.user_agent, text(Key::userAgent), kArgs, "userAgent");
  NAPI_ASSIGN_ON(a.country, text(Key::country), kArgs, "country");
  NAPI_ASSIGN_ON(a.locale, text(Key::locale), kArgs, "locale");
  NAPI_ASSIGN_ON(a.app_version, text(Key::appVersion), kArgs, "appVersion");
  NAPI_ASSIGN_ON(a.tavrilo_environment,
                 member.template operator()<StringMap>(Key::tavriloEnvironment, string_map_from_js_object), kArgs,
                 "tavriloEnvironment");
  // null reads as absent here, so these go straight to the reader of a present value.
  auto typed = [&](Key k) -> Outcome<std::optional<AttributeMap>> {
    NAPI_ASSIGN(std::optional<napi_value> v, fetch(k));
    if (!v) return std::optional<AttributeMap>();
    return typed_value_from_js(env, *v, keys_of(k));
  };
  NAPI_ASSIGN_ON(a.custom, typed(Key::custom), kArgs, "custom");
  NAPI_ASSIGN_ON(a.private_attributes, typed(Key::privateAttributes), kArgs, "privateAttributes");
  return a;
}

// All members read by one call of the environment's reader; none when the reader threw (the
// exception is cleared: the member-by-member path then meets the same getter in its order).
std::optional<std::array<napi_value, kUserKeyCount>> read_all_members(napi_env env, napi_value o) {
  ModuleData* data = module_data(env);
  if (data == nullptr) return std::nullopt;
  // The factories supply one JavaScript function for this list of keys; it takes the object and
  // returns an array of the members.
  Outcome<napi_value> reader = data->factories.reader(env, kUserKeys, kUserKeyCount);
  if (!reader.ok()) return std::nullopt;
  napi_value receiver = nullptr, array = nullptr;
  if (napi_get_undefined(env, &receiver) != napi_ok ||
      napi_call_function(env, receiver, reader.value(), 1, &o, &array) != napi_ok) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return std::nullopt;
  }
  std::array<napi_value, kUserKeyCount> out{};
  // Elements must come in the order of kUserKeys. A missing member arrives as undefined, and
  // from_js turns that into absent.
  for (uint32_t i = 0; i < kUserKeyCount; ++i) {
    if (napi_get_element(env, array, i, &out[i]) != napi_ok) return std::nullopt;
  }
  return out;
}

// A key outside the list gives kUserKeyCount, one past the last index, which callers can tell from
// a real place.
size_t user_key_index(Key k) {
  for (size_t i = 0; i < kUserKeyCount; ++i) {
    if (kUserKeys[i] == k) return i;
  }
  return kUserKeyCount;
}

// The same where the key is known when compiling.
consteval size_t at(Key k) {
  // at(Key::custom) becomes the constant 9, which is both the index of the member and its bit in
  // the mask.
  for (size_t i = 0; i < kUserKeyCount; ++i) {
    if (kUserKeys[i] == k) return i;
  }
  return kUserKeyCount;
}

// newUser's arguments, members already read (see node/index.js): a mask of the members that are
// not undefined, the members in reading order, then for each of the four maps its keys (an
// array, or undefined when they are to be listed here) or the number of [key, value] pairs its
// values were read as, which follow, map after map.
constexpr Key kMapKeys[] = {Key::customIDs, Key::tavriloEnvironment, Key::custom, Key::privateAttributes};
constexpr size_t kMapCount = sizeof(kMapKeys) / sizeof(kMapKeys[0]);
// 1 + 11 + 4 = 16. In new_user's array the mask is argv[0], the members are argv[1] to argv[11],
// the map slots argv[12] to argv[15], and the pairs start at argv[16].
constexpr size_t kNewUserArgc = 1 + kUserKeyCount + kMapCount;
// Must agree with the JavaScript side: a map sent with a larger count is refused by map_of.
constexpr size_t kMostPairs = 32;  // as node/index.js's MOST_PAIRS

napi_value no_keys(Key) { return nullptr; }

// Up to kMostPairs texts made in place, without first making every one empty.
class Names {
 public:
  Names() = default;
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  // Destroys just the strings that were made; the rest of the storage never held any.
  ~Names() { std::destroy_n(at(0), size_); }

  void add(std::string text) {
    // Does not check for room: the caller must add at most kMostPairs texts, which map_of ensures
    // by testing the count first.
    std::construct_at(at(size_), std::move(text));
    ++size_;
  }
  // The span points into this object and ends with it. Strings moved out through it stay valid
  // objects, so the destructor still applies to them.
  std::span<std::string> all() { return {at(0), size_}; }

 private:
  // Gives the address of place i whether or not a string lives there yet; only places below size_
  // may be read.
  std::string* at(size_t i) { return std::launder(reinterpret_cast<std::string*>(storage_)) + i; }

  alignas(std::string) std::byte storage_[kMostPairs * sizeof(std::string)];
  size_t size_ = 0;
};

// The members form read straight into the record, in reading order and with args_from's texts:
// the same user as user_from_args(args_from(...)) without the intermediate copy of each field.
Outcome<TavriloUser> user_from_members(napi_env env, napi_value mask, const napi_value* members,
                                       const napi_value* pairs, const napi_value* pairs_end) {
  uint32_t present = 0;
  NAPI_TRY(check(napi_get_value_uint32(env, mask, &present), "Failed to read the members' mask"));
  // The four map slots directly follow the eleven members.
  const napi_value* keys = members + kUserKeyCount;
  // keys[i] is the listed keys of the i-th of kMapKeys, or undefined, or a count of pairs.
  auto keys_of = [&](size_t i) -> napi_value {
    // Only an object counts as a list of keys. For undefined or a number the answer is null, and
    // object_members then lists the keys itself.
    napi_valuetype t = napi_undefined;
    return napi_typeof(env, keys[i], &t) == napi_ok && t == napi_object ? keys[i] : nullptr;
  };
  // `i`: the member's place in kUserKeys.
  auto given = [&](size_t i) { return (present & (1u << i)) != 0; };
  // The record's block has room for every given member (and the empty userID a user with no
  // ID gets), so the fields go with it in one free.
  size_t texts = 0, maps = 0;
  // With userID, email and custom given, the mask is 1 + 4 + 512 = 517, which counts as two texts
  // and one map.
  for (size_t i = 0; i < kUserKeyCount; ++i) {
    if (!given(i)) continue;
    const bool is_map = kUserKeys[i] == Key::customIDs || kUserKeys[i] == Key::tavriloEnvironment ||
                        kUserKeys[i] == Key::custom || kUserKeys[i] == Key::privateAttributes;
    ++(is_map ? maps : texts);
  }
  // The empty userID set at the end needs a place too: a user with just an email counts two texts.
  if (!given(at(Key::userID)) && !given(at(Key::customIDs))) ++texts;
  // A map whose values were read already also has room for its entries.
  size_t entries = 0;
  for (size_t m = 0; m < kMapCount; ++m) {
    // Reading a number fails for an array or undefined, so only maps sent as pairs add entries. An
    // oversized count adds nothing here and is refused later by map_of.
    uint32_t count = 0;
    if (given(user_key_index(kMapKeys[m])) && napi_get_value_uint32(env, keys[m], &count) == napi_ok &&
        count <= kMostPairs) {
      entries += count;
    }
  }
  PlacedRoom room;
  // One block is sized from the three counts. For mask 517 with custom sent as 3 pairs, that is
  // room for two texts, one map and three entries.
  TavriloUser user = TavriloUser::with_room(PlacedRoom::bytes_for<DynamicValue>(texts) +
                                                PlacedRoom::bytes_for<OrderedDynamicValueMap>(maps) +
                                                PlacedRoom::bytes_for<OrderedDynamicValueMap::Entry>(entries),
                                            &room);
  UserData& d = user.data_mut();
  auto text = [&](size_t i, UserValue& field) -> Status {
    if (!given(i)) return ok_status();
    // The error carries no field name yet; the macro below adds it.
    NAPI_ASSIGN(DynamicValue value, text_value_from_js(env, members[i]));
    field.emplace_in(room, std::move(value));
    return ok_status();
  };
  // The map at `map` (of kMapKeys): its [key, value] pairs taken from the tail when its values
  // were read already, else its members listed now.
  auto map_of = [&](size_t i, size_t map, UserMapKind kind, UserMap& field) -> Status {
    // `pairs` is not advanced for a map the mask leaves out, so no pairs may be sent for such a
    // map.
    if (!given(i)) return ok_status();
    // Zero is a count as well: a map sent with 0 pairs becomes an empty map, not an absent one.
    if (uint32_t count = 0; napi_get_value_uint32(env, keys[map], &count) == napi_ok) {
      // The first test keeps `names` and `values` within their 32 places. The second keeps the
      // reads within the arguments: 3 pairs need 6 handles still left before `pairs_end`.
      if (count > kMostPairs || static_cast<size_t>(pairs_end - pairs) < 2 * size_t{count}) {
        return BindingError::invalid_arg("Failed to read the call's arguments");
      }
      Names names;
      napi_value values[kMostPairs];
      // `pairs` is shared by all four maps and moves two handles per member, so the next map
      // starts where this one stopped. The maps must therefore be read in the order of kMapKeys.
      for (uint32_t n = 0; n < count; ++n, pairs += 2) {
        NAPI_ASSIGN(std::string name, string_from_js(env, pairs[0]));
        names.add(std::move(name));
        values[n] = pairs[1];
      }
      // Built in place: moving a map whose entries sit in the room would move them out of it.
      OrderedDynamicValueMap& map = field.emplace_in(room);
      // A failure can leave this field partly filled; the whole user is then dropped, so nobody
      // sees it.
      return user_map_from_members(env, names.all(), std::span(values, count), kind, room, map);
    }
    // A null custom or privateAttributes is none.
    if (kind == UserMapKind::kAttributes) {
      NAPI_ASSIGN(napi_valuetype type, type_of(env, members[i]));
      if (type == napi_null) return ok_status();
    }
    // `map` is the index again here; the reference of the same name lived only in the branch
    // above.
    NAPI_ASSIGN(JsMembers listed, object_members(env, members[i], keys_of(map)));
    NAPI_ASSIGN(OrderedDynamicValueMap built, user_map_from_members(env, std::move(listed), kind));
    // The room was counted for the map itself but not for these entries, whose number was not
    // known then.
    field.emplace_in(room, std::move(built));
    return ok_status();
  };
// A failure names its member; success moves nothing.
#define TAVRILO_USER_MEMBER(expr, key)                                          \
  do {                                                                          \
    if (Status member_status_ = (expr); !member_status_.ok()) {                 \
      return std::move(member_status_).error().on(kArgs, key);                  \
    }                                                                           \
  } while (0)
  // These calls keep the order of args_from, so both paths report the same first failure. The
  // numbers 0 to 3 passed to map_of are places in kMapKeys and must match it.
  TAVRILO_USER_MEMBER(text(at(Key::userID), d.user_id), "userID");
  TAVRILO_USER_MEMBER(map_of(at(Key::customIDs), 0, UserMapKind::kCustomIds, d.custom_ids), "customIDs");
  TAVRILO_USER_MEMBER(text(at(Key::email), d.email), "email");
  TAVRILO_USER_MEMBER(text(at(Key::ip), d.ip), "ip");
  TAVRILO_USER_MEMBER(text(at(Key::userAgent), d.user_agent), "userAgent");
  TAVRILO_USER_MEMBER(text(at(Key::country), d.country), "country");
  TAVRILO_USER_MEMBER(text(at(Key::locale), d.locale), "locale");
  TAVRILO_USER_MEMBER(text(at(Key::appVersion), d.app_version), "appVersion");
  TAVRILO_USER_MEMBER(map_of(at(Key::tavriloEnvironment), 1, UserMapKind::kEnvironment, d.tavrilo_environment),
                      "tavriloEnvironment");
  TAVRILO_USER_MEMBER(map_of(at(Key::custom), 2, UserMapKind::kAttributes, d.custom), "custom");
  TAVRILO_USER_MEMBER(map_of(at(Key::privateAttributes), 3, UserMapKind::kAttributes, d.private_attributes),
                      "privateAttributes");
#undef TAVRILO_USER_MEMBER
  // Being given is what counts: an empty userID or an empty customIDs map brings no warning.
  // user_from_args applies the same rule.
  if (!given(at(Key::userID)) && !given(at(Key::customIDs))) {
    if (log_level_enabled(LogLevel::Warn)) log_message(kTag, LogLevel::Warn, kMissingIdWarning);
    d.user_id.emplace_in(room, DynamicValue::from_owned_string(""));
  }
  return user;
}

napi_value construct(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    napi_value argv[1];
    size_t argc = 1;
    napi_value self = nullptr, new_target = nullptr;
    NAPI_TRY(check(napi_get_cb_info(env, info, &argc, argv, &self, nullptr), "Failed to read the call's arguments"));
    NAPI_TRY(check(napi_get_new_target(env, info, &new_target)));
    if (new_target == nullptr) {
      return BindingError::invalid_arg("Class constructor TavriloUser cannot be invoked without 'new'");
    }
    // The object is left without a box because tavrilo_user_to_napi_instance wraps the ready user
    // right after; going on would read arguments that were not passed and box a second user.
    if (constructing_from_native) return self;
    // With no argument Node-API sets argv[0] to undefined, which from_js reads member by member.
    // All conversion is finished before a box is made, so a bad argument leaves none behind.
    NAPI_ASSIGN(TavriloUserArgs user_args, TavriloUserArgs::from_js(env, argv[0]));
    NAPI_TRY(box_user(env, self, user_from_args(std::move(user_args)), "Failed to initialize class `TavriloUser`",
                      false));
    return self;
  });
}

// newUser(mask, members..., map keys...): a user from members already read, without an
// instance. Boxes a held user and gives its number; node/hot_paths.js stamps it on
// the object JavaScript's `new` made.
napi_value new_user(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    // Room for the 16 fixed arguments and 64 handles for pairs, 80 in all. The four maps share
    // those 64, so together they can bring 32 pairs.
    napi_value argv[kNewUserArgc + 2 * kMostPairs];
    size_t argc = sizeof argv / sizeof argv[0];
    NAPI_TRY(check(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), "Failed to read the call's arguments"));
    // Node-API stores no more than the array holds but sets argc to the number really passed: with
    // 81 arguments argc is 81 and one was not stored. Such a call is refused, since `argv + argc`
    // would point past the array.
    if (argc < kNewUserArgc || argc > sizeof argv / sizeof argv[0]) {
      return BindingError::invalid_arg("Failed to read the call's arguments");
    }
    NAPI_ASSIGN(TavriloUser user, user_from_members(env, argv[0], argv + 1, argv + kNewUserArgc, argv + argc));
    NAPI_ASSIGN(uint32_t index, box_user(env, nullptr, std::move(user), "Failed to initialize class `TavriloUser`", true));
    napi_value number = nullptr;
    NAPI_TRY(check(napi_create_uint32(env, index, &number)));
    return number;
  });
}

// userToJSON(number): toJSON of the held user of that number.
napi_value held_user_to_json(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    ModuleData* module = module_data(env);
    uint32_t index = 0;
    TavriloUser* user = nullptr;
    // Without a registry, or with an argument that is not a number, `user` stays null and the
    // error below is given.
    if (module != nullptr && module->users != nullptr && napi_get_value_uint32(env, args.argv[0], &index) == napi_ok) {
      user = module->users->at(index);
    }
    if (user == nullptr) {
      return BindingError::invalid_arg("Failed to unwrap exclusive reference of `TavriloUser` type from napi value");
    }
    return user_to_json(env, *user);
  });
}

}  // namespace

Outcome<TavriloUserArgs> TavriloUserArgs::from_js(napi_env env, napi_value o) {
  napi_valuetype type = napi_undefined;
  // Only type object takes the single-call way; a function, for one, is read member by member.
  if (napi_typeof(env, o, &type) == napi_ok && type == napi_object) {
    if (std::optional<std::array<napi_value, kUserKeyCount>> members = read_all_members(env, o)) {
      return args_from(env, [&](Key k) -> Outcome<std::optional<napi_value>> {
        const size_t i = user_key_index(k);
        // args_from asks only for keys in kUserKeys, so this serves a key added there but not to
        // the list.
        if (i == kUserKeyCount) return get_property(env, o, k);
        napi_valuetype t;
        NAPI_TRY(check(napi_typeof(env, (*members)[i], &t)));
        // Undefined means absent, but null is passed on, and the reader of that member decides
        // what it means.
        if (t == napi_undefined) return std::optional<napi_value>();
        return std::optional<napi_value>((*members)[i]);
      }, no_keys);
    }
  }
  // Anything else (undefined, null, a primitive, a throwing getter) reads member by member.
  return args_from(env, [&](Key k) { return get_property(env, o, k); }, no_keys);
}

// A null `keys` has the members listed here. The first value that is neither a text nor a number
// ends the reading, and the error gets its field name from args_from.
Outcome<CustomIdMap> custom_id_map_from_js_object(napi_env env, napi_value object, napi_value keys) {
  NAPI_ASSIGN(JsMembers members, object_members(env, object, keys));
  CustomIdMap out;
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(napi_valuetype type, type_of(env, member));
    if (type == napi_string) {
      NAPI_ASSIGN(std::string s, string_from_js(env, member));
      // A repeated key keeps the value that came last.
      out.insert_or_assign(std::move(key), std::move(s));
    } else if (type == napi_number) {
      NAPI_ASSIGN(double d, f64_from_js(env, member));
      out.insert_or_assign(std::move(key), d);
    } else {
      return BindingError::invalid_arg(kind_mismatch("a String or a Number", type));
    }
  }
  return out;
}

// Each value must convert as a text; one that does not fails the whole map.
Outcome<StringMap> string_map_from_js_object(napi_env env, napi_value object, napi_value keys) {
  NAPI_ASSIGN(JsMembers members, object_members(env, object, keys));
  StringMap out;
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(std::string value, string_from_js(env, member));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

OrderedDynamicValueMap custom_ids_to_dynamic_map(CustomIdMap ids) {
  OrderedDynamicValueMap out;
  out.reserve(ids.size());
  for (auto& [key, value] : ids) {
    if (auto* s = std::get_if<std::string>(&value)) {
      // Only the text is moved out; the key is passed on as it stands.
      out.insert(key, DynamicValue::from_owned_string(std::move(*s)));
    } else {
      // Relies on custom_id_map_from_js_object storing nothing but strings and doubles.
      out.insert(key, DynamicValue::from_f64(std::get<double>(value)));
    }
  }
  return out;
}

// Takes the map by value so that texts and nested values can be moved into the result, which
// follows the iteration order of `attributes`.
OrderedDynamicValueMap typed_attributes_to_dynamic_map(AttributeMap attributes) {
  OrderedDynamicValueMap out;
  out.reserve(attributes.size());
  for (auto& [key, value] : attributes) out.insert(key, dynamic_value_of(std::move(value)));
  return out;
}

// The counterpart of user_from_members for arguments already converted to native values. Both must
// give the same user for the same members, so a change to a default or a rule here belongs there
// too.
TavriloUser user_from_args(TavriloUserArgs args) {
  // Filled in place: the record is not moved once set.
  TavriloUser user = TavriloUser::new_empty();
  UserData& d = user.data_mut();
  if (args.user_id) d.user_id = DynamicValue::from_owned_string(std::move(*args.user_id));
  // Tests presence, not content. The optionals stay engaged after their contents are moved, so the
  // moves around this line do not affect it.
  const bool identified = args.user_id || args.custom_ids;
  if (args.custom_ids) d.custom_ids = custom_ids_to_dynamic_map(std::move(*args.custom_ids));
  if (!identified) {
    if (log_level_enabled(LogLevel::Warn)) log_message(kTag, LogLevel::Warn, kMissingIdWarning);
    d.user_id = DynamicValue::from_owned_string("");
  }
  // An absent text stays unset; only userID gets an empty text in place of a missing one.
  auto text = [](std::optional<std::string>& s) -> std::optional<DynamicValue> {
    if (!s) return std::nullopt;
    return DynamicValue::from_owned_string(std::move(*s));
  };
  d.email = text(args.email);
  d.ip = text(args.ip);
  d.user_agent = text(args.user_agent);
  d.country = text(args.country);
  d.locale = text(args.locale);
  d.app_version = text(args.app_version);
  if (args.custom) d.custom = typed_attributes_to_dynamic_map(std::move(*args.custom));
  if (args.private_attributes) d.private_attributes = typed_attributes_to_dynamic_map(std::move(*args.private_attributes));
  if (args.tavrilo_environment) {
    OrderedDynamicValueMap env;
    for (auto& [key, value] : *args.tavrilo_environment) env.insert(key, DynamicValue::from_owned_string(std::move(value)));
    d.tavrilo_environment = std::move(env);
  }
  return user;
}

Outcome<TavriloUser*> recover_tavrilo_user(napi_env env, napi_value value) {
  // Keeps the status of tagged_user and differs from unwrap_tavrilo_user only in the error's text.
  Outcome<TavriloUser*> user = tagged_user(env, value);
  if (user.ok()) return user;
  return BindingError(user.error().status(), "Failed to recover `TavriloUser` type from napi value");
}

// The pointer is borrowed: the registry owns the box, and the pointer is good only until that box
// is removed.
Outcome<TavriloUser*> unwrap_tavrilo_user(napi_env env, napi_value this_arg) {
  Outcome<TavriloUser*> user = tagged_user(env, this_arg);
  if (user.ok()) return user;
  return BindingError(user.error().status(), "Failed to unwrap exclusive reference of `TavriloUser` type from napi value");
}

Outcome<napi_value> tavrilo_user_to_napi_instance(napi_env env, TavriloUser user) {
  ModuleData* data = module_data(env);
  if (data == nullptr || data->tavrilo_user_constructor == nullptr) {
    return BindingError::invalid_arg("Class `TavriloUser` has no constructor available to convert a native value");
  }
  napi_value constructor = nullptr;
  if (napi_status st = napi_get_reference_value(env, data->tavrilo_user_constructor, &constructor);
      st != napi_ok || constructor == nullptr) {
    // The lookup can succeed and still give no constructor. A generic failure then stands in, so
    // the error never carries napi_ok.
    return BindingError(st == napi_ok ? napi_generic_failure : st,
                        "Failed to get constructor reference of class `TavriloUser`");
  }
  napi_value instance = nullptr;
  // The constructor runs inside napi_new_instance on this thread, so the flag covers just that
  // call. It is cleared before the status is looked at; left set after a failure, it would make
  // the next `new` from JavaScript return an object without a user.
  constructing_from_native = true;
  napi_status st = napi_new_instance(env, constructor, 0, nullptr, &instance);
  constructing_from_native = false;
  if (st != napi_ok) return BindingError(st, "Failed to construct class `TavriloUser`");
  // Not held by script: the object wraps the box, and finalize_user frees it after the object is
  // collected.
  NAPI_TRY(box_user(env, instance, std::move(user), "Failed to wrap native object of class `TavriloUser`", false));
  return instance;
}

namespace {

// holdUsers(slotOf): how the user reader finds the users newUser held (held_user).
napi_value hold_users(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    ModuleData* module = module_data(env);
    if (module == nullptr) return BindingError(napi_generic_failure, "The module has no data in this environment");
    // Only the first call stores its function; later calls succeed and change nothing. The
    // reference count of 1 keeps the function alive.
    if (module->user_slot_of == nullptr) {
      NAPI_TRY(check(napi_create_reference(env, args.argv[0], 1, &module->user_slot_of)));
    }
    return js_undefined(env);
  });
}

// freeUser(number): the held box of a collected user goes.
napi_value free_user(napi_env env, napi_callback_info info) {
  // Runs without `guarded` and reports nothing: a wrong argument count, a value that is not a
  // number or a missing registry makes the call do nothing. The null returned reaches JavaScript
  // as undefined.
  size_t argc = 1;
  napi_value number = nullptr;
  uint32_t index = 0;
  ModuleData* module = module_data(env);
  if (napi_get_cb_info(env, info, &argc, &number, nullptr, nullptr) == napi_ok && argc == 1 && module != nullptr &&
      module->users != nullptr && napi_get_value_uint32(env, number, &index) == napi_ok) {
    module->users->remove_held(index);
  }
  return nullptr;
}

}  // namespace

Status define_user_fast_calls(napi_env env, napi_value calls) {
  constexpr const char* kFailure = "Failed to export `__fastCalls`";
  const std::pair<const char*, napi_callback> functions[] = {{"holdUsers", hold_users},
                                                             {"freeUser", free_user},
                                                             {"newUser", new_user},
                                                             {"userToJSON", held_user_to_json}};
  // A failure part way leaves the functions set so far on `calls`; the caller learns of it from
  // the returned status.
  for (const auto& [name, callback] : functions) {
    napi_value fn = nullptr;
    NAPI_TRY(check(napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &fn), kFailure));
    NAPI_TRY(check(napi_set_named_property(env, calls, name, fn), kFailure));
  }
  // userAccessors: { name: [get(number), set(number, value)] } for every accessor of the class.
  napi_value accessors = nullptr;
  NAPI_TRY(check(napi_create_object(env, &accessors), kFailure));
  // Built from the class's own records, so an accessor added to tavrilo_user_class_entry gets its
  // by-number pair without a change here.
  for (const PropertyRecord& r : tavrilo_user_class_entry().records) {
    // Skips the constructor, the two factories and toJSON, which have no getter.
    if (r.getter == nullptr) continue;
    napi_value pair = nullptr, get = nullptr, set = nullptr;
    // The cast only fits Node-API's parameter type: accessor_call compares this address and
    // nothing writes through it.
    void* by_number = const_cast<char*>(&kByNumber);
    NAPI_TRY(check(napi_create_function(env, r.name.c_str(), NAPI_AUTO_LENGTH, r.getter, by_number, &get), kFailure));
    // Needs a setter wherever there is a getter, which holds for every accessor record of the
    // class.
    NAPI_TRY(check(napi_create_function(env, r.name.c_str(), NAPI_AUTO_LENGTH, r.setter, by_number, &set), kFailure));
    NAPI_TRY(check(napi_create_array_with_length(env, 2, &pair), kFailure));
    NAPI_TRY(check(napi_set_element(env, pair, 0, get), kFailure));
    NAPI_TRY(check(napi_set_element(env, pair, 1, set), kFailure));
    NAPI_TRY(check(napi_set_named_property(env, accessors, r.name.c_str(), pair), kFailure));
  }
  NAPI_TRY(check(napi_set_named_property(env, calls, "userAccessors", accessors), kFailure));
  return ok_status();
}

// The single table of the class's members, also read by define_user_fast_calls. Each record gives
// the name, a method, a getter, a setter, the property's attributes and a flag that is true only
// for the constructor.
ClassEntry tavrilo_user_class_entry() {
  constexpr auto kAccessor = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
  constexpr auto kMethod = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  ClassEntry e{"TavriloUser", "", {}};
  auto& r = e.records;
  r.push_back({"constructor", construct, nullptr, nullptr, napi_default, true});
  // napi_static puts the factories on the class itself, not on its instances.
  r.push_back({"withCustomIDs", with_custom_ids, nullptr, nullptr, napi_static, false});
  r.push_back({"withUserID", with_user_id, nullptr, nullptr, napi_static, false});
  // The first `true` makes the getter show only entries with a string view; the second sends
  // assigned values through custom_ids_from_json.
  r.push_back({"customIDs", nullptr, get_map<&UserData::custom_ids, true>, set_map<&UserData::custom_ids, true>,
               kAccessor, false});
  r.push_back({"custom", nullptr, get_map<&UserData::custom, false>, set_map<&UserData::custom, false>, kAccessor,
               false});
  r.push_back({"privateAttributes", nullptr, get_map<&UserData::private_attributes, false>,
               set_map<&UserData::private_attributes, false>, kAccessor, false});
  // The getter shows only entries with a string view, while the setter stores every kind of value.
  r.push_back({"tavriloEnvironment", nullptr, get_map<&UserData::tavrilo_environment, true>,
               set_map<&UserData::tavrilo_environment, false>, kAccessor, false});
  r.push_back({"userID", nullptr, get_scalar<&UserData::user_id>, set_scalar<&UserData::user_id>, kAccessor, false});
  r.push_back({"email", nullptr, get_scalar<&UserData::email>, set_scalar<&UserData::email>, kAccessor, false});
  r.push_back({"ip", nullptr, get_scalar<&UserData::ip>, set_scalar<&UserData::ip>, kAccessor, false});
  r.push_back({"userAgent", nullptr, get_scalar<&UserData::user_agent>, set_scalar<&UserData::user_agent>, kAccessor,
               false});
  r.push_back({"country", nullptr, get_scalar<&UserData::country>, set_scalar<&UserData::country>, kAccessor, false});
  r.push_back({"locale", nullptr, get_scalar<&UserData::locale>, set_scalar<&UserData::locale>, kAccessor, false});
  r.push_back({"appVersion", nullptr, get_scalar<&UserData::app_version>, set_scalar<&UserData::app_version>,
               kAccessor, false});
  // JSON.stringify calls a method of this name, so a user put into JSON text appears as its
  // record's tree.
  r.push_back({"toJSON", to_json, nullptr, nullptr, kMethod, false});
  return e;
}

}  // namespace tavrilo::napi
