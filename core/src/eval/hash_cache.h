// Pass-percentage and bucket hashes: SHA-256 of parts joined by ".", first
// eight digest bytes read big-endian. Shared by every evaluation of a client.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrilo::eval {

// One part of a hashed text and a 64-bit hash of its bytes. The hash only
// picks the cache slot; entries are confirmed by their text, so any stable
// hash serves (interned names bring theirs precomputed).
struct HashPart {
  std::string_view text;
  uint64_t hash;
};

// First eight bytes of SHA-256(text), big-endian.
[[nodiscard]] uint64_t sha256_prefix_u64(std::string_view text);

// A quick hash for parts that carry none.
[[nodiscard]] uint64_t quick_text_hash(std::string_view text);

class EvaluatorHashCache {
 public:
  // Every shard is cleared once this many hashes were added since the last clearing.
  static constexpr uint64_t kClearAfter = 10000;

  EvaluatorHashCache() = default;
  EvaluatorHashCache(const EvaluatorHashCache&) = delete;
  EvaluatorHashCache& operator=(const EvaluatorHashCache&) = delete;

  // sha256_prefix_u64 of "a.b" / "a.b.c", cached.
  [[nodiscard]] uint64_t hash2(HashPart a, HashPart b);
  [[nodiscard]] uint64_t hash3(HashPart a, HashPart b, HashPart c);

  // Entries currently held (tests).
  [[nodiscard]] size_t size_for_test();

 private:
  struct Entry {
    std::string text;  // the joined input, so a key collision is never taken as a hit
    uint64_t value;
  };
  struct alignas(64) Shard {
    std::mutex mu;
    std::unordered_map<uint64_t, Entry> map;
  };
  static constexpr size_t kShards = 64;

  uint64_t lookup(const HashPart* parts, size_t n);
  void clear_all();

  std::array<Shard, kShards> shards_;
  std::atomic<uint64_t> added_{0};
};

}  // namespace tavrilo::eval
