#include "eval/hash_cache.h"

#include <openssl/sha.h>

#include <cstring>

namespace tavrilo::eval {

namespace {

constexpr uint64_t kFoldMul = 0x5851f42d4c957f2dULL;

inline uint64_t fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

uint64_t digest_prefix(const unsigned char* data, size_t len) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  // The one-shot low-level call uses the CPU's SHA extensions without the
  // per-call context allocation of the EVP interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256(data, len, md);
#pragma GCC diagnostic pop
  uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h = (h << 8) | md[i];
  return h;
}

// Joins the parts with "." into `out` (capacity at least the joined length).
size_t join_into(char* out, const HashPart* parts, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out[pos++] = '.';
    // An absent part (a user without the rule's ID type) has no bytes at all.
    if (!parts[i].text.empty()) std::memcpy(out + pos, parts[i].text.data(), parts[i].text.size());
    pos += parts[i].text.size();
  }
  return pos;
}

// Whether `joined` (of `total` bytes, the parts' sizes plus the dots) is the parts joined by ".".
bool same_joined(const char* joined, const HashPart* parts, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && *joined++ != '.') return false;
    const size_t len = parts[i].text.size();
    if (len != 0 && std::memcmp(joined, parts[i].text.data(), len) != 0) return false;
    joined += len;
  }
  return true;
}

bool same_text(std::string_view joined, const HashPart* parts, size_t n) {
  size_t total = n - 1;
  for (size_t i = 0; i < n; ++i) total += parts[i].text.size();
  return joined.size() == total && same_joined(joined.data(), parts, n);
}

// A per-thread front of the shared cache. A digest depends on its text
// alone, so the front serves every cache instance and never goes stale;
// entries are confirmed by their text like the shared ones. Texts live in
// an arena that is dropped whole, with every slot, when it fills up.
class ThreadFront {
 public:
  bool find(uint64_t key, const HashPart* parts, size_t n, size_t total, uint64_t& value) const {
    const Slot& s = slots_[key & (kSlots - 1)];
    if (s.len != total + 1 || s.key != key) return false;  // len 0 marks an empty slot
    if (!same_joined(arena_.data() + s.offset, parts, n)) return false;
    value = s.value;
    return true;
  }
  void put(uint64_t key, const HashPart* parts, size_t n, size_t total, uint64_t value) {
    if (total > kArenaBytes / 16) return;
    if (used_ + total > kArenaBytes) {
      for (Slot& s : slots_) s.len = 0;
      used_ = 0;
    }
    if (arena_.size() < kArenaBytes) arena_.resize(kArenaBytes);
    join_into(arena_.data() + used_, parts, n);
    slots_[key & (kSlots - 1)] = Slot{key, value, static_cast<uint32_t>(used_), static_cast<uint32_t>(total + 1)};
    used_ += total;
  }

 private:
  static constexpr size_t kSlots = 4096;
  static constexpr size_t kArenaBytes = 256 * 1024;
  struct Slot {
    uint64_t key = 0;
    uint64_t value = 0;
    uint32_t offset = 0;
    uint32_t len = 0;  // text length plus one
  };
  Slot slots_[kSlots];
  std::string arena_;
  size_t used_ = 0;
};

ThreadFront& thread_front() {
  thread_local ThreadFront front;
  return front;
}

}  // namespace

uint64_t sha256_prefix_u64(std::string_view text) {
  return digest_prefix(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

uint64_t quick_text_hash(std::string_view text) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = fold(h ^ w, kFoldMul);
  }
  uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  return fold(h ^ tail, kFoldMul);
}

uint64_t EvaluatorHashCache::hash2(HashPart a, HashPart b) {
  const HashPart parts[2] = {a, b};
  return lookup(parts, 2);
}

uint64_t EvaluatorHashCache::hash3(HashPart a, HashPart b, HashPart c) {
  const HashPart parts[3] = {a, b, c};
  return lookup(parts, 3);
}

uint64_t EvaluatorHashCache::lookup(const HashPart* parts, size_t n) {
  uint64_t key = 0x243f6a8885a308d3ULL;
  size_t total = n - 1;
  for (size_t i = 0; i < n; ++i) {
    key = fold(key ^ parts[i].hash ^ (parts[i].text.size() << 48), kFoldMul);
    total += parts[i].text.size();
  }
  ThreadFront& front = thread_front();
  uint64_t found = 0;
  if (front.find(key, parts, n, total, found)) return found;

  Shard& shard = shards_[(key >> 58) & (kShards - 1)];
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    auto it = shard.map.find(key);
    if (it != shard.map.end() && same_text(it->second.text, parts, n)) {
      found = it->second.value;
      front.put(key, parts, n, total, found);
      return found;
    }
  }

  std::string joined(total, '\0');
  join_into(joined.data(), parts, n);
  const uint64_t value = sha256_prefix_u64(joined);

  front.put(key, parts, n, total, value);
  bool inserted = false;
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    // A colliding key keeps its first text; the other input is just not cached.
    inserted = shard.map.try_emplace(key, Entry{std::move(joined), value}).second;
  }
  if (inserted && added_.fetch_add(1, std::memory_order_relaxed) + 1 > kClearAfter) {
    added_.store(0, std::memory_order_relaxed);
    clear_all();
  }
  return value;
}

void EvaluatorHashCache::clear_all() {
  for (Shard& shard : shards_) {
    std::unordered_map<uint64_t, Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(shard.mu);
      dropped.swap(shard.map);
    }
  }
}

size_t EvaluatorHashCache::size_for_test() {
  size_t n = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mu);
    n += shard.map.size();
  }
  return n;
}

}  // namespace tavrilo::eval
