// The order in which a std::unordered_map of text keys lists its keys.
//
// The user's maps have always been built by walking such a map, so that order is what toJSON and
// the logged user show. hash_order gives it without making the map's nodes: for keys inserted in
// turn by insert_or_assign into a std::unordered_map<std::string, T> (reserved for keys.size()
// first when `reserved`), it writes to `out`, in the map's iteration order, the index of each
// distinct key's first sighting and of its last (whose value the map keeps), and gives their
// count. `out` holds keys.size() slots.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrilo::napi {

struct HashSlot {
  uint32_t first = 0;
  uint32_t last = 0;
};

size_t hash_order(std::span<const std::string_view> keys, bool reserved, HashSlot* out);

}  // namespace tavrilo::napi
