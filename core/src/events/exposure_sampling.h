// De-duplication and server-driven sampling of exposures, decided on the
// caller's thread before any event is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_set>
#include <vector>

#include "events/queued_exposure.h"
#include "events/zeroed_block.h"
#include "specs/global_configs.h"
#include "base/timed_lock.h"

namespace tavrilo::events {

// One server-sent SDK setting, with its number and text views.
struct SdkConfigValue {
  std::optional<double> number;
  std::optional<std::string> text;
};
// Reads the client's server-sent SDK configs ("sampling_mode" and the like).
using SdkConfigLookup = std::function<std::optional<SdkConfigValue>(std::string_view key)>;
// The lookup over a client's registry of server-sent settings.
[[nodiscard]] SdkConfigLookup global_configs_lookup(std::shared_ptr<GlobalConfigs> configs);

struct ExposureSamplingKeyHash {
  size_t operator()(const ExposureSamplingKey& k) const;
};

enum class SamplingMode { None, On, Shadow };

// 64-bit hash of a text, stable for the process's life.
[[nodiscard]] uint64_t text_hash(std::string_view s);
// Keyed hash of words with keys fixed for the process.
[[nodiscard]] uint64_t hash_words(const uint64_t* words, size_t n);

// The user word of a key: userID, stableID, the unit ID of `id_type` (when
// given) and the sum of all custom ID hashes.
[[nodiscard]] uint64_t user_hash(const TavriloUser* user, std::optional<std::string_view> id_type);
[[nodiscard]] uint64_t user_hash(const TavriloUserLoggable& user, std::optional<std::string_view> id_type);
// Key of an exposure as its kind defines it.
[[nodiscard]] ExposureSamplingKey exposure_key(const QueuedExposure& e);
// What the decision reads of an exposure.
[[nodiscard]] ExposureFacts exposure_facts(const QueuedExposure& e);
// The facts of new_gate_exposure's or new_config_exposure's exposure for
// this evaluation, read from it without building the exposure.
[[nodiscard]] ExposureFacts evaluation_exposure_facts(const TavriloUser& user, std::string_view name,
                                                      const eval::EvaluatorResult* result);

// An exact LRU set of sampling keys, flat and sized once. Its slots are
// linear-probing (key, birth, stamp): `stamp` is the clock reading of the
// key's last touch, `birth` that of its insert, which names the entry while it
// lives. The eviction order is rebuilt when an eviction needs it (see
// evict_least_recent).
//
// Once a second thread uses the cache, a repeat found without the lock
// writes nothing shared: it is logged in the calling thread's lane of this
// cache, and the lanes are folded into the stamps before the next insert or
// eviction (see the constructor). A cache used by one thread, and threads
// beyond kLanes, write the entry's stamp instead. A lookup allocates nothing
// once the thread's lane is made.
//
// touch() and clear() need the caller's exclusion; touch_if_present() may run
// on any number of threads alongside them.
class ExposureDedupeCache {
 public:
  explicit ExposureDedupeCache(size_t capacity);
  // A cache whose slots are `slots`: slot_bytes(capacity) zeroed bytes,
  // 64-byte aligned, that outlive the cache.
  ExposureDedupeCache(size_t capacity, void* slots);
  [[nodiscard]] static size_t slot_bytes(size_t capacity);
  ~ExposureDedupeCache();
  ExposureDedupeCache(const ExposureDedupeCache&) = delete;
  ExposureDedupeCache& operator=(const ExposureDedupeCache&) = delete;

  // True when `key` was present (it is now the most recent); otherwise it is
  // inserted as the most recent, evicting the least recent at capacity.
  // `hash` is ExposureSamplingKeyHash of the key.
  [[nodiscard]] bool touch(const ExposureSamplingKey& key, uint64_t hash);
  // True when `key` was present and is now the most recent, as touch() would
  // have made it. False when it is absent or an eviction or clear() is under
  // way: the caller then decides with touch().
  [[nodiscard]] bool touch_if_present(const ExposureSamplingKey& key, uint64_t hash);
  void clear();
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] size_t capacity() const { return capacity_; }

 private:
  // Every member is read and written through std::atomic_ref where
  // touch_if_present() may meet a writer.
  struct Slot {
    uint64_t spec, rule, user, value;
    uint64_t birth;
    uint64_t stamp;  // 0: empty; kBusy: being moved or evicted
  };
  // An insert, in birth order.
  struct Born {
    uint64_t hash;
    uint64_t birth;
  };
  // An entry found touched since it was last recorded, with the stamp it had then.
  struct Restamped {
    uint64_t stamp;
    uint64_t hash;
    uint64_t birth;
  };
  // A repeat logged by one thread, naming its entry.
  struct Touched {
    uint64_t hash;
    uint64_t birth;
  };
  // One thread's log of repeats, in its own order. Only its thread appends,
  // and only with the lock does anyone else read it or its thread reshape it.
  struct alignas(64) Lane {
    std::atomic<uint64_t> busy{0};    // odd while a lookup of its thread runs
    std::atomic<uint32_t> count{0};   // logged up to here
    std::atomic<uint32_t> folded{0};  // folded into the stamps up to here
    uint32_t cap = 0;
    std::unique_ptr<Touched[]> log;
  };
  static constexpr size_t kNone = ~size_t{0};
  static constexpr uint64_t kBusy = ~uint64_t{0};
  static constexpr size_t kLanes = 64;
  static constexpr size_t kBornAhead = 8;  // ring entries fetched ahead of the eviction that reads them

  [[nodiscard]] bool same_key(const Slot& slot, const ExposureSamplingKey& key) const;
  void restamp(Slot& slot);
  [[nodiscard]] size_t find_entry(uint64_t hash, uint64_t birth) const;
  void erase_at(size_t i);
  void evict_least_recent();
  void prefetch_next_victim() const;
  [[nodiscard]] bool restamp_if_present(const ExposureSamplingKey& key, uint64_t hash);
  [[nodiscard]] Lane* own_lane();
  [[nodiscard]] Lane* lane_if_shared();
  void fold_lanes();
  void wait_for_lanes() const;
  void log_with_room(Lane& lane, uint64_t hash, uint64_t birth);

  // Read-only after construction.
  const size_t capacity_;
  size_t mask_ = 0;
  Slot* slots_ = nullptr;  // mask_ + 1 slots, zeroed pages come lazily
  bool owns_slots_ = true;
  // The number of the one thread that has used the cache, until a second
  // comes (kNone: none yet; kLanes: several). Written at most twice.
  std::atomic<size_t> sole_{kNone};
  // Written by every touch: a line of its own.
  alignas(64) std::atomic<uint64_t> clock_{1};
  // Odd while entries move; readers that see it change retry under the lock.
  alignas(64) std::atomic<uint64_t> version_{0};
  // Lanes by thread number; a lane is made by its thread and kept.
  std::atomic<Lane*> lanes_[kLanes] = {};
  std::atomic<size_t> lanes_used_{0};
  // The writer's own state.
  alignas(64) std::unique_ptr<Born[]> born_;  // ring of capacity_ inserts
  size_t born_head_ = 0;
  size_t born_count_ = 0;
  std::vector<Restamped> restamped_;  // min-heap by stamp
  std::vector<uint64_t> seen_births_;  // scratch for squeezing a lane
  size_t size_ = 0;
};

class ExposureSampling {
 public:
  ExposureSampling(size_t dedupe_capacity, SdkConfigLookup configs);

  [[nodiscard]] bool seen_recently(const ExposureSamplingKey& key);
  [[nodiscard]] SamplingMode get_sampling_mode() const;
  // True when the (spec, rule) pair is new.
  [[nodiscard]] bool check_spec_sampling_set(uint64_t spec, uint64_t rule);
  [[nodiscard]] std::optional<uint64_t> get_special_case_sampling_rate() const;

  using Decision = SamplingVerdict;
  // Steps 3-8 of the decision for one exposure.
  [[nodiscard]] Decision decide(const QueuedExposure& e, const ExposureSamplingKey& key, bool expand,
                                bool delivery_configured);
  [[nodiscard]] Decision decide(const ExposureFacts& facts, bool expand, bool delivery_configured);

  // TTL resets, run once per loop round.
  void try_reset(uint64_t now_ms);

  [[nodiscard]] std::optional<SdkConfigValue> config(std::string_view key) const {
    return configs_ ? configs_(key) : std::nullopt;
  }

 private:
  uint64_t ttl(std::string_view key) const;

  const size_t capacity_;
  SdkConfigLookup configs_;

  // Large caches are split by key hash so that callers on different threads
  // rarely meet on one lock; each part is an exact LRU of its share.
  struct alignas(64) DedupeShard {
    DedupeShard(size_t capacity, void* slots) : cache(capacity, slots) {}
    TimedMutex lock;  // taken by inserts, evictions and clears
    ExposureDedupeCache cache;
  };
  unsigned dedupe_shift_ = 64;  // shard = hash >> shift; 64: one shard
  // Every shard's slots in one block, so that the table can sit on large
  // pages: declared before the shards, which use it until they go.
  ZeroedBlock dedupe_slots_;
  std::vector<std::unique_ptr<DedupeShard>> dedupe_;
  std::atomic<uint64_t> dedupe_reset_ms_;

  struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const { return p.first * 31 + p.second; }
  };
  TimedRwLock spec_mu_;
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> spec_set_;
  std::atomic<uint64_t> spec_reset_ms_;
};

}  // namespace tavrilo::events
