#include "hash_order.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrilo::napi {

namespace {

// Up to this many keys, the map's placement of nodes is replayed on the stack.
constexpr size_t kReplayed = 32;
constexpr size_t kMostBuckets = 128;

// A map's bucket counts depend on its element counts alone: after reserve(n) on an empty map,
// and after each of n inserts into a fresh one. Taken once from the map itself.
struct BucketCounts {
  std::array<size_t, kReplayed + 1> reserved{};
  std::array<size_t, kReplayed + 1> grown{};
  bool fit = true;  // every count within kMostBuckets
};

const BucketCounts& bucket_counts() {
  static const BucketCounts counts = [] {
    BucketCounts c;
    std::unordered_map<std::string, int> grown;
    c.grown[0] = grown.bucket_count();
    for (size_t n = 0; n <= kReplayed; ++n) {
      std::unordered_map<std::string, int> reserved;
      reserved.reserve(n);
      c.reserved[n] = reserved.bucket_count();
      if (n > 0) {
        grown.emplace(std::to_string(n), 0);
        c.grown[n] = grown.bucket_count();
      }
      c.fit = c.fit && c.reserved[n] <= kMostBuckets && c.grown[n] <= kMostBuckets;
    }
    return c;
  }();
  return counts;
}

// The map's own walk, with the nodes on the stack.
size_t through_a_map(std::span<const std::string> keys, bool reserved, HashSlot* out) {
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

}  // namespace

size_t hash_order(std::span<const std::string> keys, bool reserved, HashSlot* out) {
  const size_t n = keys.size();
  if (n < 2) {
    if (n == 1) out[0] = HashSlot{};
    return n;
  }
  const BucketCounts& counts = bucket_counts();
  if (n > kReplayed || !counts.fit) return through_a_map(keys, reserved, out);
  // Replays the map's singly linked list of nodes: a new node goes first in its bucket, or, in
  // an empty bucket, first in the list; a rehash walks the list and places each node in turn.
  // before[b] is the node before bucket b's first (kHead: the list's head), or kNone.
  constexpr int kNone = -2, kHead = -1;
  uint32_t first[kReplayed], last[kReplayed];
  size_t hashes[kReplayed];
  size_t bucket_of[kReplayed];
  int next[kReplayed];
  int before[kMostBuckets];
  int head = -1;
  size_t nodes = 0;
  size_t buckets = reserved ? counts.reserved[n] : counts.grown[0];
  std::fill(before, before + buckets, kNone);
  auto link_after = [&](int node, int prior) {
    if (prior == kHead) {
      next[node] = head;
      head = node;
    } else {
      next[node] = next[prior];
      next[prior] = node;
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    const size_t hash = std::hash<std::string_view>{}(keys[i]);
    size_t node = 0;
    while (node < nodes && !(hashes[node] == hash && keys[first[node]] == keys[i])) ++node;
    if (node < nodes) {
      last[node] = i;
      continue;
    }
    if (!reserved && counts.grown[nodes + 1] != buckets) {
      buckets = counts.grown[nodes + 1];
      std::fill(before, before + buckets, kNone);
      int walk = head;
      head = -1;
      size_t first_bucket = 0;
      while (walk != -1) {
        const int following = next[walk];
        const size_t b = bucket_of[walk] = hashes[walk] % buckets;
        if (before[b] == kNone) {
          link_after(walk, kHead);
          before[b] = kHead;
          if (next[walk] != -1) before[first_bucket] = walk;
          first_bucket = b;
        } else {
          link_after(walk, before[b]);
        }
        walk = following;
      }
    }
    first[nodes] = last[nodes] = i;
    hashes[nodes] = hash;
    const int fresh = static_cast<int>(nodes++);
    const size_t b = bucket_of[fresh] = hash % buckets;
    if (before[b] != kNone) {
      link_after(fresh, before[b]);
    } else {
      link_after(fresh, kHead);
      if (next[fresh] != -1) before[bucket_of[next[fresh]]] = fresh;
      before[b] = kHead;
    }
  }
  size_t count = 0;
  for (int walk = head; walk != -1; walk = next[walk]) out[count++] = HashSlot{first[walk], last[walk]};
  return count;
}

}  // namespace tavrilo::napi
