#include "hash_order.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrilo::napi {
namespace {

// The slots a real map gives: each key's first index, as it iterates, with the last index stored.
std::vector<std::pair<uint32_t, uint32_t>> map_order(const std::vector<std::string>& keys, bool reserved) {
  std::unordered_map<std::string, uint32_t> map, first;
  if (reserved) map.reserve(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    map.insert_or_assign(keys[i], i);
    first.try_emplace(keys[i], i);
  }
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& [key, last] : map) out.emplace_back(first[key], last);
  return out;
}

TEST(HashOrder, ListsKeysAsTheMapDoesAtEverySizeWithRepeatsReservedOrGrown) {
  std::mt19937 random(15);
  for (size_t size = 0; size <= 300; size += size < 40 ? 1 : 37) {
    for (bool reserved : {false, true}) {
      for (int round = 0; round < 4; ++round) {
        // Short keys from a small alphabet repeat; some hold NUL or high bytes.
        std::vector<std::string> keys;
        for (size_t i = 0; i < size; ++i) {
          std::string key(1 + random() % (round + 2), 'a');
          for (char& c : key) c = "ab\0\xff_k"[random() % 6];
          keys.push_back(key);
        }
        std::vector<HashSlot> slots(size);
        const size_t count = hash_order(keys, reserved, slots.data());
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (size_t i = 0; i < count; ++i) got.emplace_back(slots[i].first, slots[i].last);
        ASSERT_EQ(got, map_order(keys, reserved)) << "size " << size << (reserved ? " reserved" : " grown");
      }
    }
  }
}

}  // namespace
}  // namespace tavrilo::napi
