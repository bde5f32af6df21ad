#include "events/exposure_sampling.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "base/output_logger.h"
#include "base/thread_number.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "ExposureSampling";
constexpr uint64_t kDefaultTtlMs = 60000;
constexpr size_t kSpecSetMax = 100000;
// Dedupe caches of at least this many keys are split into kDedupeShards parts.
constexpr size_t kShardedDedupeMin = 65536;
constexpr unsigned kDedupeShardBits = 4;

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

struct ProcessKeys {
  uint64_t k0, k1;
  ProcessKeys() {
    std::random_device rd;
    k0 = (uint64_t{rd()} << 32) | rd();
    k1 = (uint64_t{rd()} << 32) | rd();
  }
};
const ProcessKeys& process_keys() {
  static const ProcessKeys keys;
  return keys;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

constexpr uint32_t kLaneFirst = 64;
constexpr uint32_t kLaneMax = 1024;

uint64_t to_u64(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

}  // namespace

uint64_t text_hash(std::string_view s) { return mix(std::hash<std::string_view>{}(s)); }

uint64_t hash_words(const uint64_t* words, size_t n) {
  // Each word is mixed on its own, keyed by its place, so the mixes overlap
  // instead of waiting on each other.
  const ProcessKeys& k = process_keys();
  uint64_t h = k.k0 ^ n;
  for (size_t i = 0; i < n; ++i) h ^= std::rotl(mix(words[i] + k.k1 * (2 * i + 1)), static_cast<int>(i * 17 % 64));
  return mix(h);
}

SdkConfigLookup global_configs_lookup(std::shared_ptr<GlobalConfigs> configs) {
  // Asked on every decision: read the views, never copy the stored value.
  // The text is only read when there is no number (sampling_mode is the one
  // text setting; a number's text never equals its words).
  return [configs = std::move(configs)](std::string_view key) -> std::optional<SdkConfigValue> {
    if (!configs) return std::nullopt;
    SdkConfigValue out;
    out.number = configs->get_sdk_config_number(key);
    if (out.number) return out;
    out.text = configs->get_sdk_config_str(key);
    if (!out.text) return std::nullopt;
    return out;
  };
}

size_t ExposureSamplingKeyHash::operator()(const ExposureSamplingKey& k) const {
  // The words are hashes already (the user's keyed, the value a text's hash
  // or a boolean): one mix of their rotated sum spreads them.
  return static_cast<size_t>(
      mix(k.spec ^ std::rotl(k.rule, 21) ^ std::rotl(k.user, 42) ^ (k.value * 0x9e3779b97f4a7c15ull)));
}

namespace {
// The record's words of a user key; w[2], the unit ID's, is left alone.
void record_words(const UserData& d, uint64_t w[4]) {
  if (d.user_id) w[0] = d.user_id->hash_value();
  if (d.custom_ids) {
    if (const DynamicValue* s = d.custom_ids->get("stableID")) w[1] = s->hash_value();
    for (const auto& e : *d.custom_ids) w[3] += e.value.hash_value();
  }
}
uint64_t record_hash(const UserData& d) {
  uint64_t w[4] = {0, 0, 0, 0};
  record_words(d, w);
  return hash_words(w, 4);
}
}  // namespace

uint64_t user_hash(const TavriloUser* user, std::optional<std::string_view> id_type) {
  // Without a unit ID the hash is the record's alone: kept by the user handle.
  if (user && !id_type) return user->key_hash(record_hash);
  uint64_t w[4] = {0, 0, 0, 0};
  if (user) {
    record_words(user->data(), w);
    if (const DynamicValue* u = user->get_unit_id(*id_type)) w[2] = u->hash_value();
  }
  return hash_words(w, 4);
}

uint64_t user_hash(const TavriloUserLoggable& user, std::optional<std::string_view> id_type) {
  return user_hash(user.user(), id_type);
}

ExposureSamplingKey exposure_key(const QueuedExposure& e) {
  ExposureSamplingKey k;
  k.spec = e.spec_name.hash();
  k.rule = e.rule_id ? e.rule_id->hash() : 0;
  std::optional<std::string_view> id_type;
  switch (e.kind) {
    case ExposureKind::Gate:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = e.gate_value.value_or(false);
      break;
    case ExposureKind::Config:
    case ExposureKind::Experiment:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = e.rule_passed.value_or(false);
      break;
    case ExposureKind::Layer:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = text_hash(e.parameter_name ? std::string_view(*e.parameter_name) : std::string_view());
      break;
    case ExposureKind::Secondary:
      k.value = e.gate_value.value_or(false);
      break;
    case ExposureKind::Raw:
    case ExposureKind::RawNoRule:
    case ExposureKind::Ready:
      if (e.gate_value) {
        k.value = *e.gate_value;
      } else if (e.rule_passed) {
        k.value = *e.rule_passed;
      } else if (e.third_flag) {
        k.value = *e.third_flag;
      } else if (e.parameter_name) {
        k.value = text_hash(*e.parameter_name);
      }
      break;
  }
  if (id_type && id_type->empty()) id_type.reset();
  k.user = user_hash(e.user, id_type);
  return k;
}

namespace {
bool is_special_rule(std::string_view rule) { return rule.empty() || rule == "default" || rule == "disabled"; }
}  // namespace

ExposureFacts exposure_facts(const QueuedExposure& e) {
  ExposureFacts f;
  f.key = exposure_key(e);
  f.special_rule = is_special_rule(e.rule_id ? e.rule_id->as_str() : std::string_view());
  f.info = e.exposure_info;
  return f;
}

// Mirrors build_exposure_event and exposure_key for the raw kinds those
// builders make: the rule with its suffix, the result's boolean as the value,
// no unit ID.
ExposureFacts evaluation_exposure_facts(const TavriloUser& user, std::string_view name,
                                        const eval::EvaluatorResult* result) {
  ExposureFacts f;
  // The spec's own handle of the name carries its hash: no need to hash the text again.
  const bool named = result && result->name && result->name->as_str() == name;
  f.key.spec = named ? result->name->hash() : InternedStore::hash_str(name);
  if (result) {
    if (result->rule_id) {
      if (result->rule_id_suffix) {
        const std::string rule = std::string(result->rule_id->as_str()) + ":" + result->rule_id_suffix;
        f.key.rule = InternedStore::hash_str(rule);
        f.special_rule = false;  // a joined rule is never one of the special texts
      } else {
        f.key.rule = result->rule_id->hash();
        f.special_rule = is_special_rule(result->rule_id->as_str());
      }
    }
    f.key.value = result->bool_value;
    // Field by field: a whole temporary's narrow stores were read back as one wide load.
    ExposureInfo& info = f.info.emplace();
    info.sampling_rate = result->sampling_rate;
    info.forward_all_exposures = result->forward_all_exposures;
    info.has_seen_analytical_gates = result->has_seen_analytical_gates;
  }
  f.key.user = user.key_hash(record_hash);
  return f;
}

namespace {
uint64_t load(const uint64_t& word, std::memory_order order = std::memory_order_acquire) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(order);
}
void store(uint64_t& word, uint64_t value) {
  std::atomic_ref<uint64_t>(word).store(value, std::memory_order_release);
}
bool swap_if(uint64_t& word, uint64_t& expected, uint64_t value) {
  return std::atomic_ref<uint64_t>(word).compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}
constexpr auto later_stamp = [](const auto& a, const auto& b) { return a.stamp > b.stamp; };
}  // namespace

// Why the order is exact. Stamps come from one clock, so in a single-threaded
// sequence the least recent live key is the one with the least stamp. Every
// live entry has exactly one record, either in the ring of inserts (recorded
// stamp: its birth; the ring is in birth order) or in the heap (recorded
// stamp: the one it had when found touched), and a record never exceeds the
// entry's stamp, which only grows. Take the record with the least recorded
// stamp r. If its entry's stamp is still r, every other entry's stamp is at
// least its own record, which exceeds r (stamps are never shared): the entry
// is the least recent. Otherwise the entry is recorded again with its stamp
// and the search goes on; it ends within one pass, and each re-recording is
// paid for by a touch.
//
// Lanes: a repeat found by a thread with a lane is appended to that lane
// instead of stamping its entry, and every lane is folded (its repeats
// restamped in its order) before an insert takes its birth and before an
// eviction picks. So in a single-threaded sequence each repeat gets its stamp
// after every earlier touch's and before every later insert's, which is the
// order the stamps would have had, and the argument above stands. Squeezing
// a lane to each entry's last repeat keeps that order, since only the last
// stamp of an entry counts. With threads, the stamps order every thread's
// touches as that thread made them and order the locked calls as the lock
// did: the cache is an exact LRU of one interleaving of all calls, in which
// repeats on different threads between two locked calls may take either order.
//
// Threads: an eviction or clear makes the version odd, then waits out every
// lane's lookup in flight. A lookup marks its lane busy before it reads the
// version (both sequentially consistent), so it either sees the odd version
// and gives up, or is waited for: entries never move under it, and its repeat
// is logged before the eviction folds the lanes. A thread that stamps (the
// cache's only one so far, or one past kLanes) finds its key while the
// version holds even and still, then swaps the stamp it saw for a new one. A writer takes an entry's stamp (kBusy) before it moves or
// evicts it, so that touch either lands before and is carried along, or fails
// and is decided again under the lock.
namespace {
size_t slot_count(size_t capacity) {
  size_t slots = 8;
  while (slots < capacity + capacity / 3 + 1) slots <<= 1;  // load at most 3/4
  return slots;
}
}  // namespace

size_t ExposureDedupeCache::slot_bytes(size_t capacity) {
  return slot_count(capacity == 0 ? 1 : capacity) * sizeof(Slot);
}

ExposureDedupeCache::ExposureDedupeCache(size_t capacity) : ExposureDedupeCache(capacity, nullptr) {}

ExposureDedupeCache::ExposureDedupeCache(size_t capacity, void* slots) : capacity_(capacity == 0 ? 1 : capacity) {
  mask_ = slot_count(capacity_) - 1;
  if (slots != nullptr) {
    slots_ = static_cast<Slot*>(slots);
    owns_slots_ = false;
  } else {
    // calloc: large tables come as untouched zero pages, filled as keys arrive.
    slots_ = static_cast<Slot*>(std::calloc(mask_ + 1, sizeof(Slot)));
    if (slots_ == nullptr) throw std::bad_alloc();
  }
  born_.reset(new Born[capacity_]);  // left unwritten: pages come as keys are inserted
}

ExposureDedupeCache::~ExposureDedupeCache() {
  for (auto& lane : lanes_) delete lane.load();
  if (owns_slots_) std::free(slots_);
}

ExposureDedupeCache::Lane* ExposureDedupeCache::own_lane() {
  const size_t n = thread_number();
  if (n >= kLanes) return nullptr;
  Lane* lane = lanes_[n].load(std::memory_order_acquire);
  if (lane != nullptr) return lane;
  lane = new Lane;
  lane->cap = kLaneFirst;
  lane->log.reset(new Touched[kLaneFirst]);
  lanes_[n].store(lane);
  size_t used = lanes_used_.load();
  while (used < n + 1 && !lanes_used_.compare_exchange_weak(used, n + 1)) {
  }
  return lane;
}

ExposureDedupeCache::Lane* ExposureDedupeCache::lane_if_shared() {
  // Lanes only pay when threads meet on the slots; alone, a thread stamps.
  const size_t me = thread_number();
  size_t sole = sole_.load(std::memory_order_relaxed);
  if (sole == me) return nullptr;
  if (sole == kNone && sole_.compare_exchange_strong(sole, me, std::memory_order_relaxed)) return nullptr;
  if (sole != kLanes) sole_.store(kLanes, std::memory_order_relaxed);
  return own_lane();
}

void ExposureDedupeCache::wait_for_lanes() const {
  const size_t used = lanes_used_.load();
  for (size_t t = 0; t < used; ++t) {
    const Lane* lane = lanes_[t].load();
    if (lane == nullptr) continue;
    const uint64_t busy = lane->busy.load();
    if ((busy & 1) == 0) continue;
    for (int spins = 0; lane->busy.load() == busy; ++spins) {
      if (spins < 256) {
        cpu_relax();
      } else {
        std::this_thread::yield();
      }
    }
  }
}

void ExposureDedupeCache::fold_lanes() {
  const size_t used = lanes_used_.load();
  for (size_t t = 0; t < used; ++t) {
    Lane* lane = lanes_[t].load();
    if (lane == nullptr) continue;
    const uint32_t n = lane->count.load(std::memory_order_acquire);
    uint32_t f = lane->folded.load(std::memory_order_relaxed);
    if (f == n) continue;
    for (; f < n; ++f) {
      const Touched& r = lane->log[f];
      const size_t i = find_entry(r.hash, r.birth);
      if (i != kNone) restamp(slots_[i]);
    }
    lane->folded.store(n, std::memory_order_release);
  }
}

void ExposureDedupeCache::log_with_room(Lane& lane, uint64_t hash, uint64_t birth) {
  uint32_t n = lane.count.load(std::memory_order_relaxed);
  const uint32_t f = lane.folded.load(std::memory_order_relaxed);
  if (n > f && lane.log[n - 1].birth == birth) return;  // its latest repeat already
  if (n == lane.cap) {
    // Squeeze the unfolded repeats to each entry's last, in their order.
    size_t table = 16;
    while (table < 2 * size_t{n - f}) table <<= 1;
    seen_births_.assign(table, 0);
    uint32_t out = n;
    for (uint32_t k = n; k-- > f;) {
      const uint64_t b = lane.log[k].birth;  // never 0: the clock starts at 1
      size_t j = mix(b) & (table - 1);
      while (seen_births_[j] != 0 && seen_births_[j] != b) j = (j + 1) & (table - 1);
      if (seen_births_[j] == b) continue;
      seen_births_[j] = b;
      lane.log[--out] = lane.log[k];
    }
    uint32_t kept = n - out;
    if (kept * 2 <= lane.cap) {
      std::copy(lane.log.get() + out, lane.log.get() + n, lane.log.get());
    } else if (lane.cap < kLaneMax) {
      std::unique_ptr<Touched[]> grown(new Touched[lane.cap * 2]);
      std::copy(lane.log.get() + out, lane.log.get() + n, grown.get());
      lane.log = std::move(grown);
      lane.cap *= 2;
    } else {
      // Too many entries for the largest lane: stamp them now, in order.
      for (uint32_t k = out; k < n; ++k) {
        const size_t i = find_entry(lane.log[k].hash, lane.log[k].birth);
        if (i != kNone) restamp(slots_[i]);
      }
      kept = 0;
    }
    lane.folded.store(0, std::memory_order_relaxed);
    n = kept;
  }
  lane.log[n] = Touched{hash, birth};
  lane.count.store(n + 1, std::memory_order_release);
}

void ExposureDedupeCache::clear() {
  version_.fetch_add(1);
  wait_for_lanes();
  const size_t used = lanes_used_.load();
  for (size_t t = 0; t < used; ++t) {
    if (Lane* lane = lanes_[t].load()) lane->folded.store(lane->count.load(), std::memory_order_release);
  }
  if (size_ > 0) {
    for (size_t i = 0; i <= mask_; ++i) {
      if (load(slots_[i].stamp, std::memory_order_relaxed) != 0) store(slots_[i].stamp, 0);
    }
  }
  born_head_ = born_count_ = size_ = 0;
  restamped_.clear();
  version_.fetch_add(1);
}

bool ExposureDedupeCache::same_key(const Slot& slot, const ExposureSamplingKey& key) const {
  return load(slot.spec) == key.spec && load(slot.rule) == key.rule && load(slot.user) == key.user &&
         load(slot.value) == key.value;
}

size_t ExposureDedupeCache::find_entry(uint64_t hash, uint64_t birth) const {
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    if (load(slots_[i].stamp) == 0) return kNone;
    if (slots_[i].birth == birth) return i;
  }
}

void ExposureDedupeCache::restamp(Slot& slot) {
  uint64_t seen = load(slot.stamp);
  for (;;) {
    if (seen + 1 == clock_.load(std::memory_order_relaxed)) return;  // already the newest
    const uint64_t now = clock_.fetch_add(1, std::memory_order_relaxed);
    if (swap_if(slot.stamp, seen, now) || seen > now) return;  // or a later touch landed first
  }
}

void ExposureDedupeCache::prefetch_next_victim() const {
  // The next insert evicts the oldest insert's key, or a restamped one, and
  // its erase reads the slot after it: start fetching both now. A slot spans
  // two lines when it starts past a line's first 16 bytes, and the next
  // slot's stamp is always on a later line. The ring's later entries are read
  // by the evictions to come.
  const size_t home = born_[born_head_].hash & mask_;
  __builtin_prefetch(&slots_[home], 1);
  __builtin_prefetch(&slots_[home].stamp, 1);
  __builtin_prefetch(&slots_[(home + 1) & mask_].stamp, 1);
  size_t ahead = born_head_ + kBornAhead;
  if (ahead >= capacity_) ahead -= capacity_;
  if (ahead < capacity_) __builtin_prefetch(&born_[ahead]);
}

void ExposureDedupeCache::erase_at(size_t i) {
  // Backward-shift deletion: pull later members of the probe run into the gap
  // when their home lies at or before it, so no tombstones are needed. Slot i's
  // stamp is already taken.
  for (size_t j = (i + 1) & mask_; load(slots_[j].stamp) != 0; j = (j + 1) & mask_) {
    Slot& from = slots_[j];
    const ExposureSamplingKey key{from.spec, from.rule, from.user, from.value};
    const size_t home = ExposureSamplingKeyHash{}(key) & mask_;
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      const uint64_t stamp = std::atomic_ref<uint64_t>(from.stamp).exchange(kBusy, std::memory_order_acq_rel);
      Slot& to = slots_[i];
      store(to.spec, key.spec);
      store(to.rule, key.rule);
      store(to.user, key.user);
      store(to.value, key.value);
      to.birth = from.birth;
      store(to.stamp, stamp);
      i = j;
    }
  }
  store(slots_[i].stamp, 0);
}

void ExposureDedupeCache::evict_least_recent() {
  version_.fetch_add(1);
  wait_for_lanes();
  fold_lanes();
  while (born_count_ > 0 || !restamped_.empty()) {
    Restamped r;
    if (born_count_ > 0 && (restamped_.empty() || born_[born_head_].birth < restamped_.front().stamp)) {
      const Born& b = born_[born_head_];
      r = Restamped{b.birth, b.hash, b.birth};
      born_head_ = born_head_ + 1 == capacity_ ? 0 : born_head_ + 1;
      --born_count_;
    } else {
      std::pop_heap(restamped_.begin(), restamped_.end(), later_stamp);
      r = restamped_.back();
      restamped_.pop_back();
    }
    const size_t i = find_entry(r.hash, r.birth);
    if (i == kNone) continue;  // cannot happen: every record names a live entry
    if (swap_if(slots_[i].stamp, r.stamp, kBusy)) {
      erase_at(i);
      --size_;
      break;
    }
    // Touched since: r.stamp now holds its present stamp.
    restamped_.push_back(r);
    std::push_heap(restamped_.begin(), restamped_.end(), later_stamp);
  }
  version_.fetch_add(1);
}

bool ExposureDedupeCache::touch(const ExposureSamplingKey& key, uint64_t hash) {
  size_t i = hash & mask_;
  for (; load(slots_[i].stamp) != 0; i = (i + 1) & mask_) {
    if (same_key(slots_[i], key)) {
      if (Lane* lane = lane_if_shared()) {
        log_with_room(*lane, hash, slots_[i].birth);
      } else {
        restamp(slots_[i]);
      }
      return true;
    }
  }
  if (size_ < capacity_) {
    fold_lanes();
  } else {
    evict_least_recent();
    // The eviction may have shifted the probe run: look for a free slot again.
    for (i = hash & mask_; load(slots_[i].stamp) != 0; i = (i + 1) & mask_) {
    }
  }
  // An empty slot is filled without a version change: readers take it for
  // the end of the run until its stamp is stored, after the key.
  Slot& slot = slots_[i];
  store(slot.spec, key.spec);
  store(slot.rule, key.rule);
  store(slot.user, key.user);
  store(slot.value, key.value);
  const uint64_t birth = clock_.fetch_add(1, std::memory_order_relaxed);
  slot.birth = birth;
  store(slot.stamp, birth);
  ++size_;
  size_t tail = born_head_ + born_count_;  // both below capacity_: no division needed
  if (tail >= capacity_) tail -= capacity_;
  born_[tail] = Born{hash, birth};
  ++born_count_;
  if (size_ >= capacity_ && born_count_ > 0) prefetch_next_victim();
  return false;
}

bool ExposureDedupeCache::touch_if_present(const ExposureSamplingKey& key, uint64_t hash) {
  Lane* lane = lane_if_shared();
  if (lane == nullptr) return restamp_if_present(key, hash);
  const uint64_t busy = lane->busy.load(std::memory_order_relaxed);
  lane->busy.store(busy + 1);  // before the version's load: see the constructor
  bool found = false;
  uint64_t birth = 0;
  if ((version_.load() & 1) == 0) {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      const uint64_t stamp = load(slot.stamp);
      if (stamp == 0 || stamp == kBusy) break;
      if (same_key(slot, key)) {
        birth = slot.birth;
        found = true;
        break;
      }
    }
  }
  if (found) {
    const uint32_t n = lane->count.load(std::memory_order_relaxed);
    if (n > lane->folded.load(std::memory_order_acquire) && lane->log[n - 1].birth == birth) {
      // Its latest repeat already: nothing to log.
    } else if (n < lane->cap) {
      lane->log[n] = Touched{hash, birth};
      lane->count.store(n + 1, std::memory_order_release);
    } else {
      found = false;  // full: logged under the lock, which makes room
    }
  }
  lane->busy.store(busy + 2, std::memory_order_release);
  return found;
}

bool ExposureDedupeCache::restamp_if_present(const ExposureSamplingKey& key, uint64_t hash) {
  const uint64_t version = version_.load(std::memory_order_acquire);
  if (version & 1) return false;
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    uint64_t stamp = load(slot.stamp);
    if (stamp == 0 || stamp == kBusy) return false;
    if (!same_key(slot, key)) continue;
    // The loads above are acquires, so this reads the version after them.
    if (version_.load(std::memory_order_relaxed) != version) return false;
    if (stamp + 1 == clock_.load(std::memory_order_relaxed)) return true;  // already the newest
    return swap_if(slot.stamp, stamp, clock_.fetch_add(1, std::memory_order_relaxed));
  }
}

ExposureSampling::ExposureSampling(size_t dedupe_capacity, SdkConfigLookup configs)
    : capacity_(dedupe_capacity == 0 ? 1 : dedupe_capacity),
      configs_(std::move(configs)),
      dedupe_reset_ms_(unix_now_ms()),
      spec_reset_ms_(unix_now_ms()) {
  size_t shards = 1;
  if (capacity_ >= kShardedDedupeMin) {
    shards = size_t{1} << kDedupeShardBits;
    dedupe_shift_ = 64 - kDedupeShardBits;
  }
  const size_t per_shard = (capacity_ + shards - 1) / shards;
  const size_t shard_bytes = ExposureDedupeCache::slot_bytes(per_shard);
  dedupe_slots_ = ZeroedBlock(shards * shard_bytes);
  auto* base = static_cast<unsigned char*>(dedupe_slots_.data());
  for (size_t i = 0; i < shards; ++i) {
    dedupe_.push_back(std::make_unique<DedupeShard>(per_shard, base + i * shard_bytes));
  }
}

bool ExposureSampling::seen_recently(const ExposureSamplingKey& key) {
  const uint64_t hash = ExposureSamplingKeyHash{}(key);
  DedupeShard& shard = *dedupe_[dedupe_shift_ >= 64 ? 0 : hash >> dedupe_shift_];
  // A repeated key is found and made the newest without the lock.
  if (shard.cache.touch_if_present(key, hash)) return true;
  // Holders keep the lock for a cache miss or two: spin briefly before
  // sleeping on it.
  bool locked = shard.lock.try_lock();
  for (int i = 0; !locked && i < 128; ++i) {
    cpu_relax();
    locked = shard.lock.try_lock();
  }
  if (!locked && !shard.lock.try_lock_until(lock_deadline())) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock");
    return false;
  }
  MutexGuard guard(&shard.lock);
  return shard.cache.touch(key, hash);
}

SamplingMode ExposureSampling::get_sampling_mode() const {
  auto v = config("sampling_mode");
  if (!v || !v->text) return SamplingMode::None;
  if (*v->text == "on") return SamplingMode::On;
  if (*v->text == "shadow") return SamplingMode::Shadow;
  return SamplingMode::None;
}

bool ExposureSampling::check_spec_sampling_set(uint64_t spec, uint64_t rule) {
  const std::pair<uint64_t, uint64_t> p(spec, rule);
  if (auto r = read_lock_with_timeout(spec_mu_)) {
    if (spec_set_.count(p)) return false;
  }
  auto w = write_lock_with_timeout(spec_mu_);
  if (!w) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock for spec sampling set");
    return true;
  }
  return spec_set_.insert(p).second;
}

std::optional<uint64_t> ExposureSampling::get_special_case_sampling_rate() const {
  auto v = config("special_case_sampling_rate");
  if (!v || !v->number) return std::nullopt;
  return to_u64(*v->number);
}

ExposureSampling::Decision ExposureSampling::decide(const QueuedExposure& e, const ExposureSamplingKey& key,
                                                    bool expand, bool delivery_configured) {
  ExposureFacts f;
  f.key = key;
  f.special_rule = is_special_rule(e.rule_id ? e.rule_id->as_str() : std::string_view());
  f.info = e.exposure_info;
  return decide(f, expand, delivery_configured);
}

ExposureSampling::Decision ExposureSampling::decide(const ExposureFacts& facts, bool expand,
                                                    bool delivery_configured) {
  const ExposureSamplingKey& key = facts.key;
  const std::optional<ExposureInfo>& info = facts.info;
  Decision d;
  if (delivery_configured) {
    d.decision = seen_recently(key) ? SamplingDecision::Duplicate : SamplingDecision::Exempt;
    return d;
  }
  if (seen_recently(key)) {
    d.decision = SamplingDecision::Duplicate;
    return d;
  }
  const SamplingMode mode = get_sampling_mode();
  if (mode == SamplingMode::None) return d;
  if (info && (info->forward_all_exposures.value_or(false) ||
               (!expand && info->has_seen_analytical_gates.value_or(false)))) {
    return d;
  }
  if (check_spec_sampling_set(key.spec, key.rule)) return d;

  std::optional<uint64_t> rate;
  if (facts.special_rule) rate = get_special_case_sampling_rate();
  if (!rate && info) rate = info->sampling_rate;

  if (!rate) {
    d.decision = SamplingDecision::NoRate;
    d.logged = 1;
    d.shadow = mode == SamplingMode::Shadow;
    return d;
  }
  uint64_t h = key.value ^ key.user ^ key.spec ^ key.rule;
  if (*rate != 0) h %= *rate;
  const bool passes = h == 0;
  d.rate = *rate;
  if (mode == SamplingMode::Shadow) {
    d.decision = SamplingDecision::Sampled;
    d.shadow = 1;
    d.logged = passes;
  } else if (passes) {
    d.decision = SamplingDecision::Sampled;
    d.logged = 1;
  } else {
    d.decision = SamplingDecision::SampledOut;
  }
  return d;
}

uint64_t ExposureSampling::ttl(std::string_view key) const {
  auto v = config(key);
  if (!v || !v->number || !std::isfinite(*v->number)) return kDefaultTtlMs;
  return to_u64(*v->number);
}

void ExposureSampling::try_reset(uint64_t now_ms) {
  const uint64_t dedupe_ttl = ttl("exposure_dedupe_ttl_ms");
  if (now_ms - dedupe_reset_ms_.load() > dedupe_ttl) {
    bool all = true;
    for (auto& shard : dedupe_) {
      auto w = lock_with_timeout(shard->lock);
      if (!w) {
        all = false;
        break;
      }
      shard->cache.clear();
    }
    if (!all) {
      log_message(kTag, LogLevel::Error, "Failed to acquire write lock for exposure dedupe set");
    } else {
      log_message(kTag, LogLevel::Debug, "Resetting exposure dedupe set (ttl expired)");
      dedupe_reset_ms_.store(now_ms);
    }
  }
  const uint64_t spec_ttl = ttl("exposure_spec_sampling_ttl_ms");
  bool expired = now_ms - spec_reset_ms_.load() > spec_ttl;
  bool full;
  {
    auto r = read_lock_with_timeout(spec_mu_);
    full = r && spec_set_.size() > kSpecSetMax;
  }
  if (expired || full) {
    if (auto w = write_lock_with_timeout(spec_mu_)) {
      log_message(kTag, LogLevel::Debug,
                  std::string("Resetting spec sampling set. has_expired: ") + (expired ? "true" : "false") +
                      ", is_full: " + (full ? "true" : "false"));
      spec_set_.clear();
      spec_reset_ms_.store(now_ms);
    }
  }
}

}  // namespace tavrilo::events
