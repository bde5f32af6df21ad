// Sharded holding area of events between admission and hand-over to the
// event-logging adapter, bounded by count and by estimated JSON bytes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/timed_lock.h"
#include "events/queued_exposure.h"
#include "events/event_internal.h"

namespace tavrilo::events {

enum class EventClass : uint8_t { Standard = 0, Diagnostics = 1 };
enum class QueueAddResult : uint8_t { Accepted = 0, BatchFull = 1, Dropped = 2 };

inline constexpr size_t kDefaultBatchSize = 2000;
inline constexpr size_t kDefaultMaxPendingBatches = 100;
inline constexpr uint64_t kMaxRetainedBytes = 64ull * 1024 * 1024;

// Counts without a lock: an add and a release meet on these lines once each,
// where a mutex had them meet on its word twice more.
struct AdmissionWindow {
  // The retained events and their estimated bytes in one word (count in the
  // high half, bytes, at most kMaxRetainedBytes, in the low), so that an add
  // checks both limits and takes its share in one step.
  std::atomic<uint64_t> retained{0};
  std::array<std::atomic<uint64_t>, 2> class_count{};
  std::array<std::atomic<uint64_t>, 2> class_bytes{};
  std::array<std::atomic<uint64_t>, 2> admitted{};
  std::array<std::atomic<uint64_t>, 2> overflow_drops{};

  static constexpr uint64_t kBytesMask = 0xffffffffull;
  static_assert(kMaxRetainedBytes <= kBytesMask);
  [[nodiscard]] uint64_t retained_count() const { return retained.load(std::memory_order_relaxed) >> 32; }
  [[nodiscard]] uint64_t retained_bytes() const { return retained.load(std::memory_order_relaxed) & kBytesMask; }
};

struct AdmissionRecord {
  explicit AdmissionRecord(uint64_t max) : max_count(max), current(std::make_shared<AdmissionWindow>()) {
    current_window.store(current.load().get());
  }
  // Replaces the window (a forked child starts a fresh one).
  void renew() {
    auto fresh = std::make_shared<AdmissionWindow>();
    current_window.store(fresh.get());
    current.store(std::move(fresh));
  }
  const uint64_t max_count;
  std::atomic<std::shared_ptr<AdmissionWindow>> current;
  // current's window, for the checks of every released event: loading the
  // shared pointer writes its lock bit and count, a line every add reads.
  std::atomic<const AdmissionWindow*> current_window{nullptr};
  // Read by every add: a line of its own.
  alignas(64) std::atomic<bool> full{false};
};

// Holds an event's share of the admission window until the event leaves.
class RetentionTicket {
 public:
  RetentionTicket() = default;
  RetentionTicket(std::shared_ptr<AdmissionRecord> rec, std::shared_ptr<AdmissionWindow> win, uint64_t size,
                  EventClass cls)
      : rec_(std::move(rec)), win_(std::move(win)), size_(size), cls_(cls) {}
  RetentionTicket(RetentionTicket&& o) noexcept { *this = std::move(o); }
  RetentionTicket& operator=(RetentionTicket&& o) noexcept;
  RetentionTicket(const RetentionTicket&) = delete;
  RetentionTicket& operator=(const RetentionTicket&) = delete;
  ~RetentionTicket() { release(); }

  [[nodiscard]] EventClass event_class() const { return cls_; }
  [[nodiscard]] uint64_t size() const { return size_; }
  // Gives back the part of the estimate above the exact size.
  void shrink_to(uint64_t exact);

 private:
  void release();
  std::shared_ptr<AdmissionRecord> rec_;
  std::shared_ptr<AdmissionWindow> win_;
  uint64_t size_ = 0;
  EventClass cls_ = EventClass::Standard;
};

struct EventBatch {
  std::vector<TavriloEventInternal> events;
  uint8_t attempts = 0;
  std::vector<RetentionTicket> tickets;  // parallel to events
};

struct DrainedEvent {
  QueuedEvent event;
  RetentionTicket ticket;
};

struct EventQueueClassStats {
  uint64_t admitted = 0;
  uint64_t overflow_drops = 0;
  uint64_t retained_count = 0;
  uint64_t retained_bytes = 0;
};

struct EventQueueStats {
  uint64_t retained_count = 0;
  uint64_t retained_bytes = 0;
  EventQueueClassStats standard;
  EventQueueClassStats diagnostics;
  uint64_t max_count = 0;
  uint64_t max_bytes = kMaxRetainedBytes;
  uint64_t capacity = 0;  // maximum pending events
};

class EventQueue {
 public:
  // Sizes of 0 are invalid: they are replaced by the defaults (with a warning)
  // instead of making every add fail.
  EventQueue(size_t batch_size, size_t max_pending_batches);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  [[nodiscard]] QueueAddResult add(QueuedEvent&& event, EventClass cls);
  // The same for a decided exposure, which is moved once, straight into its slot.
  [[nodiscard]] QueueAddResult add(QueuedExposure&& exposure, const SamplingVerdict& verdict, EventClass cls);
  // The same for the exposure `build()` gives, made in its slot; `build` is
  // not called when the queue refuses the exposure before it is made.
  [[nodiscard]] QueueAddResult add_built(ExposureBuilderRef build, const SamplingVerdict& verdict, EventClass cls);
  // Every pending event with its ticket, in admission order; empty when a
  // shard lock could not be taken.
  [[nodiscard]] std::vector<DrainedEvent> drain_pending_shards();
  // The same, each handed to `visit(QueuedEvent&&, RetentionTicket&&)` in
  // its slot, which is then freed for reuse; gives the number visited.
  template <class Visit>
  size_t drain_pending_shards(Visit&& visit) {
    Drain d;
    if (!take_pending(d)) return 0;
    for (const Drain::Ref& r : d.order) {
      Drain::Taken& t = d.taken[r.ring];
      Entry& e = t.ring[r.entry];
      visit(std::move(e.event), RetentionTicket(admission_, d.current, e.estimate, t.cls));
    }
    give_back(d);
    return d.order.size();
  }
  [[nodiscard]] bool has_full_batch();

  [[nodiscard]] std::optional<EventBatch> pop_front_batch();
  void push_back_batch(EventBatch batch);
  [[nodiscard]] std::deque<EventBatch> take_all_batches();
  // Runs `fn(batches)` under the write lock; false when it was not acquired.
  template <class Fn>
  [[nodiscard]] bool with_batches(Fn&& fn) {
    auto lk = write_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
    if (!lk) return false;
    fn(batches_);
    return true;
  }
  [[nodiscard]] size_t batch_count();

  void reset_after_fork();
  [[nodiscard]] EventQueueStats stats() const;

  [[nodiscard]] size_t batch_size() const { return batch_size_; }
  [[nodiscard]] size_t max_pending_batches() const { return max_pending_batches_; }
  [[nodiscard]] size_t max_pending_events() const { return max_pending_events_; }
  [[nodiscard]] size_t pending_count() const { return pending_count_.load(std::memory_order_relaxed); }
  [[nodiscard]] size_t shard_count() const { return shard_count_; }

  static constexpr std::chrono::seconds kLockTimeout{5};

 private:
  struct Entry {
    Entry(QueuedEvent&& e, uint64_t s, uint64_t est) : event(std::move(e)), seq(s), estimate(est) {}
    Entry(QueuedExposure&& e, const SamplingVerdict& v, uint64_t s)
        : event(std::move(e), v), seq(s), estimate(event.estimate_size()) {}
    Entry(ExposureBuilderRef build, const SamplingVerdict& v, uint64_t s)
        : event(build, v, std::in_place), seq(s), estimate(event.estimate_size()) {}
    QueuedEvent event;
    uint64_t seq;
    uint64_t estimate;
  };
  // Entries are kept in fixed-size chunks that drained rings give back, so a
  // producer writes into memory that is mapped already and a ring never
  // grows by moving what it holds.
  static constexpr size_t kChunkEntries = 32;
  struct Chunk {
    alignas(Entry) unsigned char bytes[kChunkEntries * sizeof(Entry)];
    Entry* slot(size_t i) { return std::launder(reinterpret_cast<Entry*>(bytes) + i); }
  };
  // Chunks that hold nothing, at most `cap` of them.
  struct ChunkPool {
    std::mutex mu;
    std::vector<Chunk*> spare;  // guarded by mu
    size_t cap = 0;
    ~ChunkPool();
    [[nodiscard]] Chunk* take();
    void give(std::vector<Chunk*>& chunks);
  };
  // One shard's pending entries in admission order.
  struct Ring {
    std::vector<Chunk*> chunks;
    size_t size = 0;
    Ring() = default;
    Ring(Ring&& o) noexcept : chunks(std::move(o.chunks)), size(std::exchange(o.size, 0)) { o.chunks.clear(); }
    Ring& operator=(Ring&&) = delete;
    ~Ring();
    [[nodiscard]] bool empty() const { return size == 0; }
    Entry& operator[](size_t i) { return *chunks[i / kChunkEntries]->slot(i % kChunkEntries); }
    template <class... Args>
    Entry& emplace_back(ChunkPool& pool, Args&&... args) {
      if (size == chunks.size() * kChunkEntries) chunks.push_back(pool.take());
      Entry* e = ::new (chunks[size / kChunkEntries]->slot(size % kChunkEntries)) Entry(std::forward<Args>(args)...);
      ++size;
      return *e;
    }
    void pop_back() {
      --size;
      (*this)[size].~Entry();
    }
    // Destroys every entry and gives the chunks to `pool`.
    void clear(ChunkPool& pool);
  };
  // Admits one event: `place(ring, seq)` puts it at the back of the shard's
  // ring under the shard lock and gives its estimated bytes, and the event
  // is taken out again when the window has no room for them.
  template <class Place>
  [[nodiscard]] QueueAddResult admit(EventClass cls, Place&& place);
  // What a drain takes from the shards, and the order to hand it on in.
  struct Drain {
    struct Taken {
      Ring ring;
      std::shared_ptr<AdmissionWindow> window;
      EventClass cls;
    };
    struct Ref {
      uint64_t seq;
      uint32_t ring;
      uint32_t entry;
    };
    std::vector<Taken> taken;
    std::vector<Ref> order;  // the current window's entries by sequence
    std::shared_ptr<AdmissionWindow> current;
  };
  // Takes every shard's ring under all shard locks; false when one could not be taken.
  [[nodiscard]] bool take_pending(Drain& d);
  // Destroys what the drain took and gives its chunks back.
  void give_back(Drain& d);
  struct alignas(64) PendingShard {
    TimedMutex mu;
    Ring ring;
    uint64_t epoch = 0;
    std::shared_ptr<AdmissionWindow> window;
  };

  void count_overflow(EventClass cls);

  size_t batch_size_;
  size_t max_pending_batches_;
  size_t max_pending_events_;
  size_t shard_count_;
  ChunkPool pool_;
  std::unique_ptr<PendingShard[]> shards_[2];
  std::shared_ptr<AdmissionRecord> admission_;
  std::atomic<uint64_t> epoch_{1};
  std::atomic<size_t> pending_count_{0};
  std::atomic<uint64_t> next_seq_{0};
  TimedRwLock batches_mu_;
  std::deque<EventBatch> batches_;
};

}  // namespace tavrilo::events
