// How the value types of the specs model are read from JSON, on top of the
// toolkit's record reader (one procedure for text, byte streams and trees).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "json/json_reader.h"
#include "specs/dynamic_returnable.h"
#include "specs/evaluator_value.h"
#include "specs/model_types.h"

namespace tavrilo::json {

// Every interned text of the specs is read as a CowString: a string, else
// the untagged-choice failure naming CowString.
template <>
struct JsonRead<tavrilo::InternedString> {
  static JsonStatus read(JsonIn& in, tavrilo::InternedString& out);
};

template <>
struct JsonRead<tavrilo::DynamicString> {
  static JsonStatus read(JsonIn& in, tavrilo::DynamicString& out);
};

// Any JSON value, interned from its raw text (null gives the shared null).
template <>
struct JsonRead<tavrilo::specs::DynamicReturnable> {
  static JsonStatus read(JsonIn& in, tavrilo::specs::DynamicReturnable& out);
};

}  // namespace tavrilo::json

namespace tavrilo::specs {

// Any JSON value as a DynamicValue.
struct ReadDynamicValue {
  json::JsonStatus operator()(json::JsonIn& in, DynamicValue& out) const;
  json::JsonStatus operator()(json::JsonIn& in, std::optional<DynamicValue>& out) const;
};

// A condition's target: null gives none, anything else its memoized value.
// While a DeferredTargets is active on this thread, a target read from text
// is only captured (its raw slice stays valid for the whole read) and
// converted later, possibly on several threads.
struct ReadTargetValue {
  json::JsonStatus operator()(json::JsonIn& in, std::optional<EvaluatorValue>& out) const;
};

// A text that appears once per response (a salt, a rule ID, a checksum),
// read as an interned text is but kept apart from the store: a lookup of a
// text the store has not seen this read would only miss.
struct ReadOwnText {
  json::JsonStatus operator()(json::JsonIn& in, InternedString& out) const;
  json::JsonStatus operator()(json::JsonIn& in, std::optional<InternedString>& out) const;
};

// While alive on a thread, texts read as interned or dynamic strings are
// remembered, so a text repeated across the response (types, ID types,
// operators, field names) is hashed and interned once per read. The cache is
// direct-mapped by the text's hash, and a text is kept only from its second
// sighting on: texts seen once (IDs, salts, keys) are not copied, and leave
// no handle to release when the cache goes. A kept text is compared with the
// cache's own copy and handed out from references taken in batches, so
// helper threads reading the same texts do not share a written cache line.
class ReadCache {
 public:
  ReadCache();
  ~ReadCache();
  ReadCache(const ReadCache&) = delete;
  ReadCache& operator=(const ReadCache&) = delete;

  static ReadCache* active();
  InternedString intern(std::string_view text);
  DynamicString dynamic(std::string_view text);

 private:
  static constexpr size_t kSlots = 512;
  static constexpr int64_t kReserveBatch = 64;
  template <class V>
  struct Slot {
    uint64_t seen = 0;  // hash of the last text seen here
    uint64_t kept = 0;  // hash of `value`, when `full`
    bool full = false;
    int64_t reserved = 0;  // references of `value` taken and not handed out
    std::string text;      // of `value`, when `full`
    V value;
  };
  template <class V>
  struct Slots {
    std::unique_ptr<Slot<V>[]> slots;  // made on first use
    Slot<V>& at(uint64_t hash) {
      if (!slots) slots = std::make_unique<Slot<V>[]>(kSlots);
      return slots[(hash >> 32) & (kSlots - 1)];
    }
  };
  template <class V, class Make>
  V remembered(Slots<V>& slots, std::string_view text, Make&& make);
  template <class V>
  static void release_reserved(Slots<V>& slots);
  Slots<InternedString> interned_;
  Slots<DynamicString> dynamic_;
  ReadCache* outer_;
};

struct DeferredTargets {
  DeferredTargets();
  ~DeferredTargets();
  DeferredTargets(const DeferredTargets&) = delete;
  DeferredTargets& operator=(const DeferredTargets&) = delete;

  // The raw target captured since the last take(), if any.
  std::optional<std::string_view> take() { return std::exchange(captured_, std::nullopt); }

  static DeferredTargets* active();
  std::optional<std::string_view> captured_;

 private:
  DeferredTargets* outer_;
};

// null gives none; else an array of interned texts held in a shared list.
struct ReadSharedList {
  json::JsonStatus operator()(json::JsonIn& in, std::shared_ptr<const InternedList>& out) const;
};

namespace detail {
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class H>
struct IsMap<std::unordered_map<K, V, H>> : std::true_type {};

template <class T>
json::JsonStatus read_element(json::JsonIn& in, T& out);

// A JSON object into a hash map keyed by text; a later duplicate key
// replaces the earlier entry.
template <class K, class V, class H>
json::JsonStatus read_map_into(json::JsonIn& in, std::unordered_map<K, V, H>& out) {
  out.clear();
  return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
    V element{};
    TAVRILO_JSON_TRY(read_element(value, element));
    if constexpr (std::is_same_v<K, InternedString>) {
      out.insert_or_assign(InternedString::intern_str(key), std::move(element));
    } else {
      out.insert_or_assign(K(key), std::move(element));
    }
    return json::JsonStatus::Ok();
  });
}

template <class T>
json::JsonStatus read_element(json::JsonIn& in, T& out) {
  if constexpr (IsMap<T>::value) {
    return read_map_into(in, out);
  } else if constexpr (std::is_same_v<T, DynamicValue>) {
    return ReadDynamicValue{}(in, out);
  } else {
    return json::read_value(in, out);
  }
}
}  // namespace detail

// Field reader of a map (or an optional map: null gives none).
struct ReadMap {
  template <class M>
  json::JsonStatus operator()(json::JsonIn& in, M& out) const {
    if constexpr (json::IsOptional<M>::value) {
      bool was_null = false;
      TAVRILO_JSON_TRY(in.read_null(&was_null));
      if (was_null) {
        out.reset();
        return json::JsonStatus::Ok();
      }
      typename M::value_type map;
      TAVRILO_JSON_TRY(detail::read_map_into(in, map));
      out = std::move(map);
      return json::JsonStatus::Ok();
    } else {
      return detail::read_map_into(in, out);
    }
  }
};

}  // namespace tavrilo::specs
