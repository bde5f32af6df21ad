// Value types and small helpers shared by every record of the specs model.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "values/dynamic_value.h"
#include "values/interned_string.h"
#include "json/json_tree.h"
#include "base/output_logger.h"

namespace tavrilo {
// The value tree of the specs model (objects keep member order).
using ordered_json = nlohmann::ordered_json;
}  // namespace tavrilo

namespace tavrilo::specs {

using tavrilo::DynamicString;
using tavrilo::DynamicValue;
using tavrilo::InternedString;
using tavrilo::ordered_json;

// Hashes an interned handle by the hash it already carries; the text is
// never read.
struct StoredHash {
  size_t operator()(const InternedString& s) const { return size_t(s.hash()); }
};

template <class V>
using InternedMap = std::unordered_map<InternedString, V, StoredHash>;

using InternedList = std::vector<InternedString>;

// Inserts or replaces; gives back the value the key held before.
template <class Map, class K, class V>
std::optional<typename Map::mapped_type> map_insert(Map& map, K&& key, V&& value) {
  auto [it, inserted] = map.try_emplace(std::forward<K>(key), std::forward<V>(value));
  if (inserted) return std::nullopt;
  // try_emplace left `value` untouched when the key existed.
  std::optional<typename Map::mapped_type> old(std::move(it->second));
  it->second = std::forward<V>(value);
  return old;
}

}  // namespace tavrilo::specs
