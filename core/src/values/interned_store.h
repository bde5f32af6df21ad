#pragma once

// The machinery of the process-wide intern stores: a sharded map from a
// 64-bit text hash to one shared, reference-counted entry, and a sweep that
// frees entries only the store still holds. The sweep runs in slices: every
// 64th release of a thread walks the next 1/1000 of the store (at least 256
// slots), so no single release pays for a walk of the whole store, and an
// entry whose last handle went is freed within 65,536 releases of one thread.
//
// One store exists per entry type, created on first use:
//   InternStore<StringEntry>::global()      interned strings (this library)
//   InternStore<ReturnableEntry>::global()  return values (specs model)
//   InternStore<EvaluatorEntry>::global()   evaluator values (specs model)
//
// An entry type derives from InternEntry and names the text that identifies
// it:
//   struct ReturnableEntry : tavrilo::InternEntry {
//     std::string raw;                                  // identity text
//     std::string_view intern_text() const { return raw; }
//     ... payload ...
//   };
// A lookup by hash is always confirmed by comparing that text, so two texts
// whose hashes collide never share an entry. Handles are InternRef<Entry>.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrilo {

// Reference count of a shared entry. Starts at 1 (the creator's reference).
class InternEntry {
 public:
  InternEntry() = default;
  InternEntry(const InternEntry&) : refs_(1) {}
  InternEntry& operator=(const InternEntry&) { return *this; }

  void add_ref() const {
    // A count that would pass the largest signed 64-bit value aborts.
    if (refs_.fetch_add(1, std::memory_order_relaxed) == INT64_MAX) std::abort();
  }
  // True when this dropped the last reference.
  bool drop_ref() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) return true;
    return false;
  }
  int64_t ref_count() const { return refs_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<int64_t> refs_{1};
};

// How an entry is freed; specialise for entries with a custom allocation.
template <class Entry>
struct InternEntryTraits {
  static void destroy(const Entry* e) { delete e; }
};

namespace intern_detail {

// fold(a, b): low XOR high 64 bits of the 128-bit product.
inline uint64_t fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// Per-process random keys of the shard tables.
struct TableKeys {
  uint64_t k0;
  uint64_t k1;
};
TableKeys random_table_keys();
// Smallest power of two >= 4 x processor count (4 x 1 when unknown).
size_t shard_count();

}  // namespace intern_detail

template <class Entry>
class InternStore {
  static_assert(std::is_base_of_v<InternEntry, Entry>, "entries derive from InternEntry");

 public:
  static constexpr uint64_t kSweepThreshold = 65536;
  // Releases of one thread between two slices of the sweep.
  static constexpr uint32_t kSliceEvery = 64;
  // A pass over the whole store takes at most this many slices, a few fewer
  // than a thread makes in kSweepThreshold releases.
  static constexpr size_t kSlicesPerPass = 1000;
  static_assert(kSlicesPerPass + 2 <= kSweepThreshold / kSliceEvery);
  static constexpr size_t kMinSliceSlots = 256;

  // The process-wide store of this entry type, created on first use.
  static InternStore& global() {
    static InternStore* store = new InternStore();  // never destroyed
    return *store;
  }

  InternStore() : keys_(intern_detail::random_table_keys()) {
    const size_t n = intern_detail::shard_count();
    if (n < 2 || (n & (n - 1)) != 0) std::abort();  // fatal configuration error
    shard_bits_ = 0;
    while ((size_t{1} << shard_bits_) < n) ++shard_bits_;
    shards_ = std::make_unique<Shard[]>(n);
    shard_total_ = n;
  }
  InternStore(const InternStore&) = delete;
  InternStore& operator=(const InternStore&) = delete;

  // The entry stored under `hash` whose text equals `text`, with one more
  // reference for the caller; null when there is none.
  const Entry* get(uint64_t hash, std::string_view text) {
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    std::shared_lock lock(s.mu);
    const Entry* e = s.table.find(hash, h2);
    if (e == nullptr || e->intern_text() != text) return nullptr;
    e->add_ref();
    return e;
  }

  // The stored entry for (hash, text) with one more reference, creating it
  // with make() (which returns a new Entry* holding one reference) when
  // there is none. On a hash collision with another text the new entry is
  // returned without being stored.
  template <class Make>
  const Entry* get_or_insert(uint64_t hash, std::string_view text, Make&& make) {
    if (const Entry* e = get(hash, text)) return e;
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    const Entry* fresh = nullptr;
    {
      std::unique_lock lock(s.mu);
      const Entry* e = s.table.find(hash, h2);
      if (e != nullptr) {
        if (e->intern_text() == text) {
          e->add_ref();
          return e;
        }
      } else {
        fresh = make();
        fresh->add_ref();  // the map's reference
        store_in(s, hash, h2, fresh);
        return fresh;
      }
    }
    return make();  // collision: unstored
  }

  // Inserts an already built entry (one reference of the caller's stays with
  // the caller). An existing entry of the same text wins and is returned with
  // a new reference, `fresh` is then released; a colliding text leaves
  // `fresh` unstored.
  const Entry* insert(uint64_t hash, const Entry* fresh) {
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    const Entry* winner = fresh;
    {
      std::unique_lock lock(s.mu);
      const Entry* e = s.table.find(hash, h2);
      if (e == nullptr) {
        fresh->add_ref();
        store_in(s, hash, h2, fresh);
        return fresh;
      }
      if (e->intern_text() != fresh->intern_text()) return fresh;
      e->add_ref();
      winner = e;
    }
    release(fresh);
    return winner;
  }

  // Makes `entry` the stored entry for `hash` (adding the map's reference);
  // an entry it replaces is released outside the lock.
  void replace(uint64_t hash, const Entry* entry) {
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    const Entry* old = nullptr;
    {
      std::unique_lock lock(s.mu);
      entry->add_ref();
      const size_t before = s.table.capacity();
      old = s.table.put(hash, h2, entry);
      total_slots_.fetch_add(s.table.capacity() - before, std::memory_order_relaxed);
    }
    if (old != nullptr) release_quiet(old);
  }

  // Drops one reference held by a handle; every kSliceEvery releases of
  // this thread, sweeps the next slice of the store.
  void release(const Entry* e) {
    release_quiet(e);
    if (++t_releases_ >= kSliceEvery) {
      t_releases_ = 0;
      sweep_slice();
    }
  }

  // One whole pass now, after a slice another thread is sweeping (tests, and
  // callers off the hot path that want the memory back).
  void sweep() {
    uint8_t idle = 0;
    while (!sweeping_.compare_exchange_weak(idle, 1, std::memory_order_acquire)) {
      idle = 0;
      std::this_thread::yield();
    }
    std::vector<const Entry*> dead;
    for (size_t i = 0; i < shard_total_; ++i) {
      Shard& s = shards_[i];
      std::unique_lock lock(s.mu);
      size_t pos = 0;
      s.table.sweep_range(pos, SIZE_MAX, dead);
    }
    sweeping_.store(0, std::memory_order_release);
    for (const Entry* e : dead) release_quiet(e);
  }

  // Number of stored entries (for tests and diagnostics).
  size_t size() {
    size_t n = 0;
    for (size_t i = 0; i < shard_total_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      n += shards_[i].table.size();
    }
    return n;
  }
  bool sweeping() const { return sweeping_.load(std::memory_order_acquire) != 0; }

 private:
  static void release_quiet(const Entry* e) {
    if (e->drop_ref()) InternEntryTraits<Entry>::destroy(e);
  }

  // The next slice of the sweep, unless another thread is sweeping one.
  void sweep_slice() {
    uint8_t idle = 0;
    if (!sweeping_.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
    size_t budget = std::max(kMinSliceSlots, total_slots_.load(std::memory_order_relaxed) / kSlicesPerPass + 1);
    std::vector<const Entry*> dead;
    // Empty shards count one slot each, so the walk always ends.
    for (size_t shards = 0; budget > 0 && shards <= shard_total_; ++shards) {
      Shard& s = shards_[cursor_shard_];
      size_t visited = 0;
      {
        std::unique_lock lock(s.mu);
        visited = s.table.sweep_range(cursor_slot_, budget, dead);
        if (cursor_slot_ < s.table.capacity()) break;  // the budget ended inside this shard
      }
      budget -= std::min(budget, std::max<size_t>(visited, 1));
      cursor_slot_ = 0;
      cursor_shard_ = (cursor_shard_ + 1) & (shard_total_ - 1);
    }
    sweeping_.store(0, std::memory_order_release);
    for (const Entry* e : dead) release_quiet(e);
  }

  struct Shard;
  void store_in(Shard& s, uint64_t hash, uint64_t h2, const Entry* e) {
    const size_t before = s.table.capacity();
    s.table.insert(hash, h2, e);
    total_slots_.fetch_add(s.table.capacity() - before, std::memory_order_relaxed);
  }

  // Open addressing with linear probing; slots hold (hash, entry).
  class Table {
   public:
    const Entry* find(uint64_t key, uint64_t h2) const {
      if (slots_.empty()) return nullptr;
      const size_t mask = slots_.size() - 1;
      for (size_t i = h2 & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entry == nullptr) return nullptr;
        if (s.key == key) return s.entry;
      }
    }
    void insert(uint64_t key, uint64_t h2, const Entry* e) {
      if ((count_ + 1) * 4 > slots_.size() * 3) grow();
      place(key, h2, e);
      ++count_;
    }
    // Sets the entry of `key`; returns the one replaced, if any.
    const Entry* put(uint64_t key, uint64_t h2, const Entry* e) {
      if (!slots_.empty()) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = h2 & mask;; i = (i + 1) & mask) {
          Slot& s = slots_[i];
          if (s.entry == nullptr) break;
          if (s.key == key) return std::exchange(s.entry, e);
        }
      }
      insert(key, h2, e);
      return nullptr;
    }
    // Visits up to `budget` slots from `pos` (advanced past them), taking out
    // the entries only the store holds into `dead`; returns the slots visited.
    size_t sweep_range(size_t& pos, size_t budget, std::vector<const Entry*>& dead) {
      const size_t cap = slots_.size();
      if (pos >= cap) return 0;
      const size_t end = budget >= cap - pos ? cap : pos + budget;
      const size_t visited = end - pos;
      while (pos < end) {
        const Entry* e = slots_[pos].entry;
        if (e != nullptr && e->ref_count() == 1) {
          dead.push_back(e);
          erase_at(pos);  // a later member of the cluster may have moved in: look again
        } else {
          ++pos;
        }
      }
      return visited;
    }
    size_t size() const { return count_; }
    size_t capacity() const { return slots_.size(); }

   private:
    struct Slot {
      uint64_t key = 0;
      uint64_t h2 = 0;
      const Entry* entry = nullptr;
    };
    void place(uint64_t key, uint64_t h2, const Entry* e) {
      const size_t mask = slots_.size() - 1;
      size_t i = h2 & mask;
      while (slots_[i].entry != nullptr) i = (i + 1) & mask;
      slots_[i] = Slot{key, h2, e};
    }
    // Empties slot i, moving later members of its cluster back so that every
    // entry stays reachable from its home slot without tombstones.
    void erase_at(size_t i) {
      const size_t mask = slots_.size() - 1;
      for (size_t j = i;;) {
        j = (j + 1) & mask;
        if (slots_[j].entry == nullptr) break;
        const size_t home = slots_[j].h2 & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
          slots_[i] = slots_[j];
          i = j;
        }
      }
      slots_[i] = Slot{};
      --count_;
    }
    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }
    void rehash(size_t capacity) {
      std::vector<Slot> old(capacity);
      old.swap(slots_);
      for (const Slot& s : old) {
        if (s.entry != nullptr) place(s.key, s.h2, s.entry);
      }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
  };

  struct alignas(64) Shard {
    std::shared_mutex mu;
    Table table;
  };

  // The tables' own hash of a key word, keyed per process.
  uint64_t second_hash(uint64_t key) const {
    const uint64_t b = intern_detail::fold(keys_.k1 ^ key, 0x5851f42d4c957f2dULL);
    const uint64_t f = intern_detail::fold(b, keys_.k0);
    const unsigned r = static_cast<unsigned>(b & 63);
    return r == 0 ? f : (f << r) | (f >> (64 - r));
  }
  // The top bits below the 7 that a table would use for control bytes.
  Shard& shard_of(uint64_t h2) { return shards_[(h2 << 7) >> (64 - shard_bits_)]; }

  intern_detail::TableKeys keys_;
  unsigned shard_bits_ = 0;
  size_t shard_total_ = 0;
  std::unique_ptr<Shard[]> shards_;
  std::atomic<size_t> total_slots_{0};
  // The sweep's place; used only by the thread that set sweeping_.
  size_t cursor_shard_ = 0;
  size_t cursor_slot_ = 0;
  std::atomic<uint8_t> sweeping_{0};
  static inline thread_local uint32_t t_releases_ = 0;
};

// A counted handle to an entry of InternStore<Entry>: copying adds a
// reference, destruction releases it into the store (counting the release).
template <class Entry>
class InternRef {
 public:
  InternRef() = default;
  // Adopts one reference already held by the caller.
  static InternRef adopt(const Entry* e) {
    InternRef r;
    r.e_ = e;
    return r;
  }
  InternRef(const InternRef& o) : e_(o.e_) {
    if (e_ != nullptr) e_->add_ref();
  }
  InternRef(InternRef&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
  InternRef& operator=(InternRef o) noexcept {
    std::swap(e_, o.e_);
    return *this;
  }
  ~InternRef() { reset(); }

  void reset() {
    if (const Entry* e = std::exchange(e_, nullptr)) InternStore<Entry>::global().release(e);
  }
  const Entry* get() const { return e_; }
  const Entry* operator->() const { return e_; }
  const Entry& operator*() const { return *e_; }
  explicit operator bool() const { return e_ != nullptr; }

 private:
  const Entry* e_ = nullptr;
};

}  // namespace tavrilo
