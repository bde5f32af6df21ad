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
#include <optional>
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

struct AdmissionWindow {
  std::mutex mu;
  uint64_t retained_count = 0;
  uint64_t retained_bytes = 0;
  std::array<uint64_t, 2> class_count{};
  std::array<uint64_t, 2> class_bytes{};
  std::array<uint64_t, 2> admitted{};
  std::array<uint64_t, 2> overflow_drops{};
};

struct AdmissionRecord {
  explicit AdmissionRecord(uint64_t max) : max_count(max), current(std::make_shared<AdmissionWindow>()) {}
  const uint64_t max_count;
  std::atomic<std::shared_ptr<AdmissionWindow>> current;
  std::atomic<bool> full{false};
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
  // Every pending event with its ticket, in admission order; empty when a
  // shard lock could not be taken.
  [[nodiscard]] std::vector<DrainedEvent> drain_pending_shards();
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
    Entry(QueuedExposure&& e, const SamplingVerdict& v, uint64_t s, uint64_t est)
        : event(std::move(e), v), seq(s), estimate(est) {}
    QueuedEvent event;
    uint64_t seq;
    uint64_t estimate;
  };
  // Admits one event of `estimate` bytes; `place(seq)` then puts it into the
  // shard's ring under the shard lock.
  template <class Place>
  [[nodiscard]] QueueAddResult admit(uint64_t estimate, EventClass cls, Place&& place);
  struct alignas(64) PendingShard {
    TimedMutex mu;
    std::vector<Entry> ring;
    uint64_t epoch = 0;
    std::shared_ptr<AdmissionWindow> window;
  };

  void count_overflow(EventClass cls);

  size_t batch_size_;
  size_t max_pending_batches_;
  size_t max_pending_events_;
  size_t shard_count_;
  std::unique_ptr<PendingShard[]> shards_[2];
  std::shared_ptr<AdmissionRecord> admission_;
  std::atomic<uint64_t> epoch_{1};
  std::atomic<size_t> pending_count_{0};
  std::atomic<uint64_t> next_seq_{0};
  TimedRwLock batches_mu_;
  std::deque<EventBatch> batches_;
};

}  // namespace tavrilo::events
