#include "hash_order.h"

#include <cstddef>
#include <memory_resource>
#include <unordered_map>

namespace tavrilo::napi {

size_t hash_order(std::span<const std::string_view> keys, bool reserved, HashSlot* out) {
  if (keys.size() < 2) {
    if (keys.size() == 1) out[0] = HashSlot{};
    return keys.size();
  }
  // The same hash (std::hash of a string_view equals that of the string) and the same rehash
  // policy and node placement as the map itself; only the nodes live on the stack.
  alignas(std::max_align_t) std::byte stack[4096];
  std::pmr::monotonic_buffer_resource arena(stack, sizeof stack);
  std::pmr::unordered_map<std::string_view, HashSlot> map(&arena);
  if (reserved) map.reserve(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    auto [at, fresh] = map.try_emplace(keys[i], HashSlot{i, i});
    if (!fresh) at->second.last = i;
  }
  size_t count = 0;
  for (const auto& [key, slot] : map) out[count++] = slot;
  return count;
}

}  // namespace tavrilo::napi
