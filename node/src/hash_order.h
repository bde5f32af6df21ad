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
#include <string>

namespace tavrilo::napi {

// Left unset when not initialised, so that arrays of slots cost nothing to make.
struct HashSlot {
  uint32_t first;
  uint32_t last;
};

size_t hash_order(std::span<const std::string> keys, bool reserved, HashSlot* out);

}  // namespace tavrilo::napi
