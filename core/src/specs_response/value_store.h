// A sharded, process-wide store of shared immutable values keyed by the hash
// of their raw JSON text. A hit is confirmed by comparing the raw text, so a
// hash collision can never hand one value out for another. Entries that
// only the store still holds are swept every 65,536 releases.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrilo::specs {

template <class Entry>  // Entry has a std::string `raw`
class ValueStore {
 public:
  static constexpr uint64_t kSweepEvery = 65536;

  std::shared_ptr<const Entry> find(uint64_t hash, std::string_view raw) {
    Shard& s = shard(hash);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(hash);
    if (it == s.map.end() || it->second->raw != raw) return nullptr;
    return it->second;
  }

  // Stores `fresh` unless an entry with the same text got there first, and
  // gives back the stored entry. A colliding entry of another text keeps
  // its place; `fresh` is then returned unstored.
  std::shared_ptr<const Entry> insert(uint64_t hash, std::shared_ptr<const Entry> fresh) {
    Shard& s = shard(hash);
    std::unique_lock lock(s.mu);
    auto [it, inserted] = s.map.try_emplace(hash, fresh);
    if (inserted || it->second->raw != fresh->raw) return fresh;
    return it->second;
  }

  // Makes `entry` the stored entry for its hash (replacing an older one of
  // the same text); the replaced entry is released outside the lock.
  void replace(uint64_t hash, std::shared_ptr<const Entry> entry) {
    std::shared_ptr<const Entry> old;
    {
      Shard& s = shard(hash);
      std::unique_lock lock(s.mu);
      auto [it, inserted] = s.map.try_emplace(hash, entry);
      if (!inserted && it->second->raw == entry->raw) {
        old = std::move(it->second);
        it->second = std::move(entry);
      }
    }
  }

  // Called after a handle dropped its reference.
  void note_release() {
    if (releases_.fetch_add(1, std::memory_order_relaxed) + 1 < kSweepEvery) return;
    sweep();
  }

  size_t size_for_tests() {
    size_t n = 0;
    for (auto& s : shards_) {
      std::shared_lock lock(s.mu);
      n += s.map.size();
    }
    return n;
  }

 private:
  struct alignas(64) Shard {
    std::shared_mutex mu;
    std::unordered_map<uint64_t, std::shared_ptr<const Entry>> map;
  };
  static constexpr size_t kShards = 64;

  Shard& shard(uint64_t hash) { return shards_[(hash >> 57) & (kShards - 1)]; }

  void sweep() {
    for (;;) {
      uint8_t idle = 0;
      if (!sweeping_.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
      releases_.store(0, std::memory_order_relaxed);
      std::vector<std::shared_ptr<const Entry>> dead;
      for (auto& s : shards_) {
        std::unique_lock lock(s.mu);
        for (auto it = s.map.begin(); it != s.map.end();) {
          if (it->second.use_count() == 1) {
            dead.push_back(std::move(it->second));
            it = s.map.erase(it);
          } else {
            ++it;
          }
        }
      }
      sweeping_.store(0, std::memory_order_release);
      dead.clear();
      if (releases_.load(std::memory_order_relaxed) < kSweepEvery) return;
    }
  }

  Shard shards_[kShards];
  std::atomic<uint64_t> releases_{0};
  std::atomic<uint8_t> sweeping_{0};
};

}  // namespace tavrilo::specs
