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
//
// Lookups of texts already stored take no lock: a reader announces itself in
// its thread's read section, and whoever takes memory out of a table (an
// entry, or a slot array a table outgrew) frees it only after every reader
// that was inside has left. Inserts, sweeps and replacements keep the shard's
// lock; a lookup that finds nothing without the lock looks again under it.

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
  // Takes `n` references at once.
  void add_refs(int64_t n) const {
    if (refs_.fetch_add(n, std::memory_order_relaxed) > INT64_MAX - n) std::abort();
  }
  // Gives back `n` references of which none is the last.
  void drop_refs(int64_t n) const { refs_.fetch_sub(n, std::memory_order_release); }
  // True when this dropped the last reference.
  bool drop_ref() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) return true;
    return false;
  }
  int64_t ref_count() const { return refs_.load(std::memory_order_acquire); }
  // A reference for a reader that found the entry without the lock; false
  // once a sweep has claimed it.
  bool try_add_ref() const {
    int64_t n = refs_.load(std::memory_order_relaxed);
    while (n > 0) {
      if (n == INT64_MAX) std::abort();
      if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  // Takes the store's last reference (the count goes 1 -> 0) when nobody else
  // holds the entry, so that no reader can take a new one.
  bool try_claim() const {
    int64_t one = 1;
    return refs_.compare_exchange_strong(one, 0, std::memory_order_acq_rel);
  }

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
// The tables' own hash of a key word, keyed per process.
inline uint64_t second_hash(const TableKeys& keys, uint64_t key) {
  const uint64_t b = fold(keys.k1 ^ key, 0x5851f42d4c957f2dULL);
  const uint64_t f = fold(b, keys.k0);
  const unsigned r = static_cast<unsigned>(b & 63);
  return r == 0 ? f : (f << r) | (f >> (64 - r));
}
// Smallest power of two >= 4 x processor count (4 x 1 when unknown).
size_t shard_count();

// One thread's read section: its count is odd while the thread looks up an
// entry without a lock. Sections are kept in a list that only grows; a
// section whose thread ended is taken over by the next new thread.
struct alignas(64) ReadSection {
  std::atomic<uint64_t> seq{0};
  std::atomic<bool> taken{false};
  ReadSection* next = nullptr;

  void enter() { seq.fetch_add(1, std::memory_order_seq_cst); }
  void leave() { seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};

inline thread_local ReadSection* t_section = nullptr;
// This thread's section; null while the thread is being torn down (its
// lookups then take the lock).
ReadSection* claim_section();
inline ReadSection* my_section() {
  ReadSection* r = t_section;
  return r != nullptr ? r : claim_section();
}
// Returns when every thread that was inside a read section at the call has
// left it. Called after memory was taken out of every table where a reader
// could find it, and before that memory is freed.
void wait_for_readers();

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
    for (size_t i = 0; i < n; ++i) shards_[i].table.keys = keys_;
    shard_total_ = n;
  }
  InternStore(const InternStore&) = delete;
  InternStore& operator=(const InternStore&) = delete;

  // The entry stored under `hash` whose text equals `text`, with one more
  // reference for the caller; null when there is none.
  const Entry* get(uint64_t hash, std::string_view text) {
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    if (const Entry* e = find_unlocked(s, hash, h2, text)) return e;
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
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    if (const Entry* e = find_unlocked(s, hash, h2, text)) return e;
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
    if (old != nullptr) {
      intern_detail::wait_for_readers();
      release_quiet(old);
    }
  }

  // Lookup hints, for a caller about to look up several hashes: it gives
  // each hash step 0 well before its lookup, then step 1, then step 2, each
  // bringing the next level (the slot, the entry, a text the entry keeps
  // apart) toward this core's cache, so that the lookups' misses overlap
  // instead of following one another. A hint never changes an answer.
  void prefetch(uint64_t hash, int step) {
    const uint64_t h2 = second_hash(hash);
    Shard& s = shard_of(h2);
    intern_detail::ReadSection* r = intern_detail::my_section();
    if (r == nullptr) return;
    r->enter();
    s.table.prefetch(hash, h2, step);
    r->leave();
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
    dead.insert(dead.end(), unfreed_.begin(), unfreed_.end());
    unfreed_.clear();
    sweeping_.store(0, std::memory_order_release);
    free_claimed(dead);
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
  // Frees entries a sweep claimed, once no reader can still be looking at one.
  static void free_claimed(const std::vector<const Entry*>& dead) {
    if (dead.empty()) return;
    intern_detail::wait_for_readers();
    for (const Entry* e : dead) InternEntryTraits<Entry>::destroy(e);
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
    // Claimed entries are freed in batches, so that a wait for readers is
    // paid once per batch rather than once per slice.
    unfreed_.insert(unfreed_.end(), dead.begin(), dead.end());
    dead.clear();
    if (unfreed_.size() >= kFreeBatch) dead.swap(unfreed_);
    sweeping_.store(0, std::memory_order_release);
    free_claimed(dead);
  }

  struct Shard;
  // The entry for (hash, text) with one more reference, found without the
  // shard's lock; null when it is not found this way (it may still be there
  // while a writer moves it).
  const Entry* find_unlocked(Shard& s, uint64_t hash, uint64_t h2, std::string_view text) {
    intern_detail::ReadSection* r = intern_detail::my_section();
    if (r == nullptr) return nullptr;
    r->enter();
    const Entry* hit = s.table.find_racing(hash, h2, text);
    r->leave();
    return hit;
  }

  void store_in(Shard& s, uint64_t hash, uint64_t h2, const Entry* e) {
    const size_t before = s.table.capacity();
    s.table.insert(hash, h2, e);
    total_slots_.fetch_add(s.table.capacity() - before, std::memory_order_relaxed);
  }

  // Open addressing with linear probing; slots hold (hash, entry), 16 bytes,
  // so that a line holds four and none straddles two. Writers
  // hold the shard's lock; find_racing() runs beside them inside a read
  // section, so slots are atomics and a slot array the table outgrew is freed
  // only after the readers that may hold it have left.
  class Table {
   public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { delete slots_.load(std::memory_order_relaxed); }

    const Entry* find(uint64_t key, uint64_t h2) const {
      const Slots* a = slots_.load(std::memory_order_relaxed);
      if (a == nullptr) return nullptr;
      for (size_t i = h2 & a->mask;; i = (i + 1) & a->mask) {
        const Slot& s = a->at(i);
        const Entry* e = s.entry.load(std::memory_order_relaxed);
        if (e == nullptr) return nullptr;
        if (s.key.load(std::memory_order_relaxed) == key) return e;
      }
    }
    // find() without the lock: the entry, with a new reference, when its
    // text is `text`. A slot seen half moved gives a miss, never a wrong text.
    const Entry* find_racing(uint64_t key, uint64_t h2, std::string_view text) const {
      const Slots* a = slots_.load(std::memory_order_seq_cst);
      if (a == nullptr) return nullptr;
      size_t i = h2 & a->mask;
      for (size_t probes = 0; probes <= a->mask; ++probes, i = (i + 1) & a->mask) {
        const Slot& s = a->at(i);
        const Entry* e = s.entry.load(std::memory_order_seq_cst);
        if (e == nullptr) return nullptr;
        if (s.key.load(std::memory_order_relaxed) != key) continue;
        if (e->intern_text() == text && e->try_add_ref()) return e;
        return nullptr;
      }
      return nullptr;
    }
    // Inside a read section: step 0 fetches the home slot; 1 the entry the
    // probe finds there; 2 its text.
    void prefetch(uint64_t key, uint64_t h2, int step) const {
      const Slots* a = slots_.load(std::memory_order_acquire);
      if (a == nullptr) return;
      size_t i = h2 & a->mask;
      if (step == 0) {
        __builtin_prefetch(&a->at(i));
        return;
      }
      for (size_t probes = 0; probes <= a->mask; ++probes, i = (i + 1) & a->mask) {
        const Slot& s = a->at(i);
        const Entry* e = s.entry.load(std::memory_order_acquire);
        if (e == nullptr) return;
        if (s.key.load(std::memory_order_relaxed) != key) continue;
        if (step == 1) {
          __builtin_prefetch(e);
          __builtin_prefetch(reinterpret_cast<const char*>(e) + sizeof(Entry) - 1);
        } else {
          __builtin_prefetch(e->intern_text().data());
        }
        return;
      }
    }
    void insert(uint64_t key, uint64_t h2, const Entry* e) {
      if ((count_ + 1) * 4 > capacity() * 3) grow();
      place(slots_.load(std::memory_order_relaxed), key, h2, e);
      ++count_;
    }
    // Sets the entry of `key`; returns the one replaced, if any.
    const Entry* put(uint64_t key, uint64_t h2, const Entry* e) {
      if (Slots* a = slots_.load(std::memory_order_relaxed)) {
        for (size_t i = h2 & a->mask;; i = (i + 1) & a->mask) {
          Slot& s = a->at(i);
          const Entry* cur = s.entry.load(std::memory_order_relaxed);
          if (cur == nullptr) break;
          if (s.key.load(std::memory_order_relaxed) == key) return s.entry.exchange(e, std::memory_order_seq_cst);
        }
      }
      insert(key, h2, e);
      return nullptr;
    }
    // Visits up to `budget` slots from `pos` (advanced past them), taking out
    // the entries only the store holds into `dead` (claimed: their count is
    // 0); returns the slots visited.
    size_t sweep_range(size_t& pos, size_t budget, std::vector<const Entry*>& dead) {
      const size_t cap = capacity();
      if (pos >= cap) return 0;
      Slots* a = slots_.load(std::memory_order_relaxed);
      const size_t end = budget >= cap - pos ? cap : pos + budget;
      const size_t visited = end - pos;
      while (pos < end) {
        const Entry* e = a->at(pos).entry.load(std::memory_order_relaxed);
        if (e != nullptr && e->ref_count() == 1 && e->try_claim()) {
          dead.push_back(e);
          erase_at(a, pos);  // a later member of the cluster may have moved in: look again
        } else {
          ++pos;
        }
      }
      return visited;
    }
    size_t size() const { return count_; }
    intern_detail::TableKeys keys{};  // of second_hash(), set once by the store
    size_t capacity() const {
      const Slots* a = slots_.load(std::memory_order_relaxed);
      return a == nullptr ? 0 : a->mask + 1;
    }

   private:
    struct Slot {
      std::atomic<uint64_t> key{0};
      std::atomic<const Entry*> entry{nullptr};

      // Writers publish the key before the entry, so a reader that sees an
      // entry sees its key or a later one.
      void set(uint64_t k, const Entry* e) {
        key.store(k, std::memory_order_relaxed);
        entry.store(e, std::memory_order_seq_cst);
      }
    };
    static_assert(sizeof(Slot) == 16);
    struct Slots {
      explicit Slots(size_t n) : mask(n - 1), slots(new Slot[n]) {}
      Slot& at(size_t i) const { return slots[i]; }
      size_t mask;
      std::unique_ptr<Slot[]> slots;
    };
    static void place(Slots* a, uint64_t key, uint64_t h2, const Entry* e) {
      size_t i = h2 & a->mask;
      while (a->at(i).entry.load(std::memory_order_relaxed) != nullptr) i = (i + 1) & a->mask;
      a->at(i).set(key, e);
    }
    // Empties slot i, moving later members of its cluster back so that every
    // entry stays reachable from its home slot without tombstones.
    void erase_at(Slots* a, size_t i) {
      const size_t mask = a->mask;
      for (size_t j = i;;) {
        j = (j + 1) & mask;
        Slot& sj = a->at(j);
        const Entry* ej = sj.entry.load(std::memory_order_relaxed);
        if (ej == nullptr) break;
        const uint64_t kj = sj.key.load(std::memory_order_relaxed);
        const size_t home = intern_detail::second_hash(keys, kj) & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
          a->at(i).set(kj, ej);
          i = j;
        }
      }
      a->at(i).set(0, nullptr);
      --count_;
    }
    void grow() {
      const size_t cap = capacity();
      Slots* old = slots_.load(std::memory_order_relaxed);
      auto* fresh = new Slots(cap == 0 ? 16 : cap * 2);
      for (size_t i = 0; i < cap; ++i) {
        const Slot& s = old->at(i);
        const Entry* e = s.entry.load(std::memory_order_relaxed);
        if (e == nullptr) continue;
        const uint64_t k = s.key.load(std::memory_order_relaxed);
        place(fresh, k, intern_detail::second_hash(keys, k), e);
      }
      slots_.store(fresh, std::memory_order_seq_cst);
      if (old != nullptr) {
        intern_detail::wait_for_readers();
        delete old;
      }
    }

    std::atomic<Slots*> slots_{nullptr};
    size_t count_ = 0;
  };

  struct alignas(64) Shard {
    std::shared_mutex mu;
    Table table;
  };

  uint64_t second_hash(uint64_t key) const { return intern_detail::second_hash(keys_, key); }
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
  // Entries the slices claimed and have not freed yet; used only by the
  // thread that set sweeping_.
  static constexpr size_t kFreeBatch = 256;
  std::vector<const Entry*> unfreed_;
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
