/*
 * Holds events in sharded rings until a drain takes them in sequence order, and keeps the finished
 * batches in a separate deque. Two limits apply to an add: the pending count, which falls as soon
 * as a drain takes the events, and the admission window, which counts events and bytes until their
 * retention tickets are released. Producers hold one shard lock at a time, while a drain holds
 * them all together. Counters are relaxed atomics changed by compare-and-exchange, so limits hold
 * across shards. After a fork a fresh window replaces the old one, and tickets of the old one no
 * longer count.
 */
#include "events/event_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "base/output_logger.h"

namespace tavrilo::events {

namespace {
constexpr std::string_view kTag = "EventQueue";

// Keeps the raw bytes of an object abandoned at a fork. Nothing reads them; the heap
// blocks they point to stay reachable, so leak checkers do not report what is left
// undestroyed on purpose.
void keep_reachable(const void* object, size_t size) {
  // Both statics are allocated and never freed, so the copies stay reachable even while other
  // statics are destroyed at exit.
  static auto* mu = new std::mutex();
  static auto* kept = new std::vector<std::unique_ptr<unsigned char[]>>();  // never destroyed
  auto copy = std::make_unique<unsigned char[]>(size);
  std::memcpy(copy.get(), object, size);
  std::lock_guard lk(*mu);
  kept->push_back(std::move(copy));
}

// `a` less `d`, never below zero.
void saturating_sub(std::atomic<uint64_t>& a, uint64_t d) {
  uint64_t cur = a.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, so the limit is worked out again from the newest value: 5 less
  // 8 stores 0 and does not wrap.
  while (!a.compare_exchange_weak(cur, cur - std::min(cur, d), std::memory_order_relaxed)) {
  }
}

// Takes one event of `bytes` out of a packed (count, bytes) word, neither half below zero.
void release_retained(std::atomic<uint64_t>& retained, uint64_t bytes) {
  uint64_t cur = retained.load(std::memory_order_relaxed);
  for (;;) {
    // The count sits in the upper 32 bits and the bytes below, so one exchange changes both
    // together. Releasing 200 bytes from (3, 500) stores (2, 300).
    const uint64_t count = cur >> 32, held = cur & AdmissionWindow::kBytesMask;
    const uint64_t next = (count - std::min<uint64_t>(count, 1)) << 32 | (held - std::min(held, bytes));
    if (retained.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return;
  }
}

// The shard this thread adds to: picked from its ID, and moved on whenever
// the thread finds it held, so producers on different threads seldom share a
// shard's lock and ring. Events keep their order through their sequence.
size_t& thread_shard_hint() {
  thread_local size_t hint = (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9e3779b97f4a7c15ull) >> 40;
  return hint;
}
}  // namespace

RetentionTicket& RetentionTicket::operator=(RetentionTicket&& o) noexcept {
  if (this != &o) {
    // The ticket's own hold goes back first; overwriting it would leave its event and bytes
    // counted in the window for good.
    release();
    rec_ = std::move(o.rec_);
    win_ = std::move(o.win_);
    size_ = o.size_;
    cls_ = o.cls_;
    o.size_ = 0;
  }
  return *this;
}

// Gives the event's share back to its window, but only while that window is the current one; a
// ticket from before a renewal subtracts nothing. Dropping both pointers makes a second call do
// nothing. The record's full flag is left as it is, and a later add clears it once it finds room.
void RetentionTicket::release() {
  if (!rec_ || !win_) return;
  if (rec_->current_window.load() == win_.get()) {
    const size_t c = static_cast<size_t>(cls_);
    release_retained(win_->retained, size_);
    saturating_sub(win_->class_count[c], 1);
    saturating_sub(win_->class_bytes[c], size_);
  }
  rec_.reset();
  win_.reset();
}

// Replaces an estimate by the exact size, only ever downwards. Going from 800 to 500 takes 300
// bytes off the window now, and the later release() takes the remaining 500, so size_ must change
// together with the counters.
void RetentionTicket::shrink_to(uint64_t exact) {
  if (exact >= size_) return;
  uint64_t diff = size_ - exact;
  size_ = exact;
  if (!rec_ || !win_ || rec_->current_window.load() != win_.get()) return;
  const size_t c = static_cast<size_t>(cls_);
  uint64_t cur = win_->retained.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t held = cur & AdmissionWindow::kBytesMask;
    // Subtracting at most the held bytes keeps the lower half from borrowing from the count above
    // it.
    if (win_->retained.compare_exchange_weak(cur, cur - std::min(held, diff), std::memory_order_relaxed)) break;
  }
  saturating_sub(win_->class_bytes[c], diff);
}

EventQueue::ChunkPool::~ChunkPool() {
  for (Chunk* c : spare) delete c;
}

EventQueue::Chunk* EventQueue::ChunkPool::take() {
  {
    // The lock covers just the spare list; a new chunk is allocated after it is released, so other
    // shards do not wait for the heap.
    std::lock_guard lk(mu);
    if (!spare.empty()) {
      Chunk* c = spare.back();
      spare.pop_back();
      return c;
    }
  }
  return new Chunk;
}

void EventQueue::ChunkPool::give(std::vector<Chunk*>& chunks) {
  size_t kept = 0;
  {
    std::lock_guard lk(mu);
    // Keeps as many chunks as still fit: with a cap of 32 and 30 spares, 2 of 5 are kept and 3
    // deleted outside the lock. The inner min stops the subtraction from wrapping when there are
    // already more spares than the cap.
    kept = std::min(chunks.size(), cap - std::min(cap, spare.size()));
    spare.insert(spare.end(), chunks.begin(), chunks.begin() + static_cast<ptrdiff_t>(kept));
  }
  for (size_t i = kept; i < chunks.size(); ++i) delete chunks[i];
  chunks.clear();
}

EventQueue::Ring::~Ring() {
  // Entries are destroyed by hand, and before their chunks go, since they live in the chunks'
  // storage.
  for (size_t i = 0; i < size; ++i) (*this)[i].~Entry();
  for (Chunk* c : chunks) delete c;
}

void EventQueue::Ring::clear(ChunkPool& pool) {
  for (size_t i = 0; i < size; ++i) (*this)[i].~Entry();
  size = 0;
  pool.give(chunks);
}

EventQueue::EventQueue(size_t batch_size, size_t max_pending_batches) {
  if (batch_size == 0) {
    log_message(kTag, LogLevel::Warn, "Invalid event queue batch size 0; using 2000");
    batch_size = kDefaultBatchSize;
  }
  if (max_pending_batches == 0) {
    log_message(kTag, LogLevel::Warn, "Invalid maximum pending batches 0; using 100");
    max_pending_batches = kDefaultMaxPendingBatches;
  }
  batch_size_ = batch_size;
  max_pending_batches_ = max_pending_batches;
  max_pending_events_ = batch_size * max_pending_batches;
  // If the product wrapped, dividing it back does not give batch_size, and the capacity becomes
  // SIZE_MAX instead of a small wrong number.
  if (max_pending_events_ / max_pending_batches != batch_size) max_pending_events_ = SIZE_MAX;
  // At most 16 shards, and no more than there are places: a capacity of 10 gets 10 shards, and the
  // outer max keeps it at one or more.
  shard_count_ = std::min<size_t>(std::max<size_t>(max_pending_events_, 1), 16);
  for (auto& s : shards_) s = std::make_unique<PendingShard[]>(shard_count_);
  // The window allows one batch more than may be pending, because drained events still count until
  // their tickets are released. A batch size of 2000 with 100 batches gives 200000 pending and
  // 202000 retained.
  admission_ = std::make_shared<AdmissionRecord>(sat_add(max_pending_events_, batch_size_));
  // Enough spares for a few batches' worth of refills, and at least one per shard.
  pool_.cap = std::max(2 * shard_count_, std::min(max_pending_events_, 4 * batch_size_) / kChunkEntries);
}

void EventQueue::count_overflow(EventClass cls) {
  auto win = admission_->current.load();
  win->overflow_drops[static_cast<size_t>(cls)].fetch_add(1, std::memory_order_relaxed);
}

QueueAddResult EventQueue::add(QueuedEvent&& event, EventClass cls) {
  // Measured before the event is moved into the ring, and outside the shard lock.
  const uint64_t estimate = event.estimate_size();
  return admit(cls, [&](Ring& ring, uint64_t seq) {
    ring.emplace_back(pool_, std::move(event), seq, estimate);
    return estimate;
  });
}

QueueAddResult EventQueue::add(QueuedExposure&& exposure, const SamplingVerdict& verdict, EventClass cls) {
  return admit(cls, [&](Ring& ring, uint64_t seq) {
    return ring.emplace_back(pool_, std::move(exposure), verdict, seq).estimate;
  });
}

// The builder runs only after a pending place is reserved, so an add refused earlier never builds.
// It runs under the shard lock: it should be short and must not add to this queue itself.
QueueAddResult EventQueue::add_built(ExposureBuilderRef build, const SamplingVerdict& verdict, EventClass cls) {
  return admit(cls, [&](Ring& ring, uint64_t seq) { return ring.emplace_back(pool_, build, verdict, seq).estimate; });
}

// Shared path of the add forms: quick refusals, shard lock, pending place, entry, then room in the
// window. `place` must append exactly one entry and return its estimate, because a refusal by the
// window takes back one entry and one pending place.
template <class Place>
QueueAddResult EventQueue::admit(EventClass cls, Place&& place) {
  const size_t c = static_cast<size_t>(cls);
  // A cheap early refusal without a lock; the count may change at once, so the exchange loop below
  // decides.
  if (pending_count_.load(std::memory_order_relaxed) >= max_pending_events_) {
    count_overflow(cls);
    return QueueAddResult::Dropped;
  }
  // The flag only saves loading the window on the usual path. Once set, the real count is checked,
  // and the first add that finds room clears the flag.
  if (admission_->full.load(std::memory_order_relaxed)) {
    auto win = admission_->current.load();
    if (win->retained_count() >= admission_->max_count) {
      win->overflow_drops[c].fetch_add(1, std::memory_order_relaxed);
      return QueueAddResult::Dropped;
    }
    admission_->full.store(false, std::memory_order_relaxed);
  }

  size_t& hint = thread_shard_hint();
  PendingShard* held = &shards_[c][hint % shard_count_];
  bool locked = held->mu.try_lock();
  if (!locked) {
    // Moves this thread on to the next shard for later adds too: with 16 shards, hint 15 becomes
    // 16, which selects shard 0. With a single shard this is the same one, now waited for up to
    // the timeout.
    hint = hint % shard_count_ + 1;
    held = &shards_[c][hint % shard_count_];
    locked = held->mu.try_lock_until(LockClock::now() + kLockTimeout);
  }
  std::optional<MutexGuard> shard_lock;
  if (locked) shard_lock.emplace(&held->mu);
  PendingShard& shard = *held;
  if (!shard_lock) {
    log_message(kTag, LogLevel::Error, "Failed to acquire pending shard lock");
    return QueueAddResult::Dropped;
  }

  const uint64_t epoch = epoch_.load(std::memory_order_acquire);
  // A shard caches its window and reads it again when the epochs differ, as after a drain, which
  // sets the shard's epoch to 0. Entries admitted under another window are discarded, and their
  // number is subtracted before clear() sets the size to 0.
  if (shard.epoch != epoch) {
    auto current = admission_->current.load();
    if (shard.window && shard.window != current) {
      pending_count_.fetch_sub(shard.ring.size, std::memory_order_relaxed);
      shard.ring.clear(pool_);
    }
    shard.epoch = epoch;
    shard.window = std::move(current);
  }

  size_t pending = pending_count_.load(std::memory_order_relaxed);
  for (;;) {
    if (pending >= max_pending_events_) {
      shard_lock.reset();
      count_overflow(cls);
      return QueueAddResult::Dropped;
    }
    // Producers on different shards compete here, so the place is taken by exchange; a plain check
    // and increment could pass the limit.
    if (pending_count_.compare_exchange_weak(pending, pending + 1, std::memory_order_relaxed)) break;
  }
  const size_t new_pending = pending + 1;

  // Made in place first: its estimate is read from the made entry.
  const uint64_t estimate = place(shard.ring, next_seq_.fetch_add(1, std::memory_order_relaxed));
  {
    AdmissionWindow& w = *shard.window;
    uint64_t cur = w.retained.load(std::memory_order_relaxed);
    uint64_t count = 0;
    for (;;) {
      count = cur >> 32;
      const uint64_t held = cur & AdmissionWindow::kBytesMask;
      // The estimate is tested alone first, so the sum after it cannot wrap.
      if (estimate > kMaxRetainedBytes || count >= admission_->max_count || held + estimate > kMaxRetainedBytes) {
        w.overflow_drops[c].fetch_add(1, std::memory_order_relaxed);
        // Undoes the add while the shard lock still makes this entry the last one. Its sequence
        // number stays used; the gap does not matter, as a drain only compares numbers.
        shard.ring.pop_back();
        pending_count_.fetch_sub(1, std::memory_order_relaxed);
        return QueueAddResult::Dropped;
      }
      if (w.retained.compare_exchange_weak(cur, (count + 1) << 32 | (held + estimate), std::memory_order_relaxed)) {
        break;
      }
    }
    if (count + 1 >= admission_->max_count) admission_->full.store(true, std::memory_order_relaxed);
    w.class_count[c].fetch_add(1, std::memory_order_relaxed);
    w.class_bytes[c].fetch_add(estimate, std::memory_order_relaxed);
    w.admitted[c].fetch_add(1, std::memory_order_relaxed);
  }
  shard_lock.reset();
  // Reports a full batch when the count reaches a multiple of the batch size: with 2000, the add
  // going from 1999 to 2000 does, the next one does not.
  return new_pending % batch_size_ == 0 ? QueueAddResult::BatchFull : QueueAddResult::Accepted;
}

std::vector<DrainedEvent> EventQueue::drain_pending_shards() {
  std::vector<DrainedEvent> result;
  // Only a size hint: adds may change the count before the shards are locked.
  result.reserve(pending_count());
  drain_pending_shards([&](QueuedEvent&& e, RetentionTicket&& t) {
    result.push_back(DrainedEvent{std::move(e), std::move(t)});
  });
  return result;
}

// Locks each shard before moving anything, so a timeout leaves the queue untouched. Sequence
// numbers are given out under a shard lock; with all of them held, events added later have higher
// numbers than those taken, which keeps order across drains.
bool EventQueue::take_pending(Drain& d) {
  std::vector<MutexGuard> locks;
  locks.reserve(2 * shard_count_);
  for (auto& cls_shards : shards_) {
    for (size_t i = 0; i < shard_count_; ++i) {
      auto lk = lock_until(cls_shards[i].mu, LockClock::now() + kLockTimeout);
      if (!lk) {
        locks.clear();
        log_message(kTag, LogLevel::Error, "Failed to lock all pending shards for drain; skipping this pass");
        return false;
      }
      locks.push_back(std::move(*lk));
    }
  }
  size_t total = 0;
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < shard_count_; ++i) {
      PendingShard& s = shards_[c][i];
      if (!s.ring.empty()) {
        const size_t chunks = s.ring.chunks.size();
        total += s.ring.size;
        // Moving whole rings keeps the locked time short; the size and chunk count are read before
        // the move.
        d.taken.push_back(Drain::Taken{std::move(s.ring), std::move(s.window), static_cast<EventClass>(c)});
        s.ring.chunks.reserve(chunks);  // spare the producers regrowth
      }
      s.epoch = 0;
      s.window.reset();
    }
  }
  // Frees the pending places only. The window keeps counting these events through their tickets.
  pending_count_.fetch_sub(total, std::memory_order_relaxed);
  locks.clear();

  // Each ring is in sequence order already; sorting small references instead
  // of the events leaves every event in its slot until it is handed on.
  d.current = admission_->current.load();
  d.order.reserve(total);
  for (size_t t = 0; t < d.taken.size(); ++t) {
    // Rings of a replaced window are not handed on; give_back() destroys their entries.
    if (!d.taken[t].window || d.taken[t].window != d.current) continue;
    Ring& ring = d.taken[t].ring;
    for (size_t e = 0; e < ring.size; ++e) {
      d.order.push_back(Drain::Ref{ring[e].seq, static_cast<uint32_t>(t), static_cast<uint32_t>(e)});
    }
  }
  // Merges the shards: rings holding 1, 4 and 2, 3 come out as 1, 2, 3, 4.
  std::sort(d.order.begin(), d.order.end(), [](const Drain::Ref& a, const Drain::Ref& b) { return a.seq < b.seq; });
  return true;
}

// Destroys the entries and returns their chunks to the pool, so d.order must not be followed
// afterwards.
void EventQueue::give_back(Drain& d) {
  for (Drain::Taken& t : d.taken) t.ring.clear(pool_);
}

// Pending events and queued batches are judged apart, not added up: 1500 pending and a batch of
// 1500 are not full at 2000. A lock timeout also gives false.
bool EventQueue::has_full_batch() {
  if (pending_count_.load(std::memory_order_relaxed) >= batch_size_) return true;
  auto lk = read_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
  if (!lk) {
    log_message(kTag, LogLevel::Error, "Failed to acquire read lock");
    return false;
  }
  for (const auto& b : batches_) {
    if (b.events.size() >= batch_size_) return true;
  }
  return false;
}

// An empty result means either no batch or a lock timeout, which is logged.
std::optional<EventBatch> EventQueue::pop_front_batch() {
  auto lk = write_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
  if (!lk) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock");
    return std::nullopt;
  }
  if (batches_.empty()) return std::nullopt;
  EventBatch b = std::move(batches_.front());
  batches_.pop_front();
  return b;
}

void EventQueue::push_back_batch(EventBatch batch) {
  auto lk = write_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
  if (!lk) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock");
    return;
  }
  batches_.push_back(std::move(batch));
}

std::deque<EventBatch> EventQueue::take_all_batches() {
  auto lk = write_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
  if (!lk) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock");
    return {};
  }
  return std::exchange(batches_, {});
}

size_t EventQueue::batch_count() {
  auto lk = read_lock_until(batches_mu_, LockClock::now() + kLockTimeout);
  // Zero can also mean that the lock was not obtained in time.
  if (!lk) return 0;
  return batches_.size();
}

// Must run in the child before other threads use the queue, since locks and containers are
// replaced in place. The window is renewed first, so tickets inherited from the parent no longer
// change the counts.
void EventQueue::reset_after_fork() {
  admission_->renew();
  admission_->full.store(false);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  // A parent thread may have held these locks (or been changing what they
  // guard) at the fork; that thread does not exist here, so the child starts
  // from fresh ones. The parent's copies are left undestroyed on purpose.
  for (auto& s : shards_) {
    // release() gives up the array without running destructors, which would touch locks and
    // entries in an unknown state.
    PendingShard* parents = s.release();
    keep_reachable(&parents, sizeof parents);
    s = std::make_unique<PendingShard[]>(shard_count_);
  }
  // Saved because constructing a new pool over the old one loses the cap.
  const size_t cap = pool_.cap;
  keep_reachable(&pool_.spare, sizeof pool_.spare);
  new (&pool_) ChunkPool();
  pool_.cap = cap;
  new (&batches_mu_) TimedRwLock();
  keep_reachable(&batches_, sizeof batches_);
  new (&batches_) std::deque<EventBatch>();
  pending_count_.store(0);
}

EventQueueStats EventQueue::stats() const {
  EventQueueStats s;
  auto win = admission_->current.load();
  // One load yields a matching count and byte total. The class figures are loaded separately, so
  // they may not add up to it while adds are running.
  const uint64_t retained = win->retained.load(std::memory_order_relaxed);
  s.retained_count = retained >> 32;
  s.retained_bytes = retained & AdmissionWindow::kBytesMask;
  EventQueueClassStats* cls[2] = {&s.standard, &s.diagnostics};
  for (size_t c = 0; c < 2; ++c) {
    cls[c]->admitted = win->admitted[c].load(std::memory_order_relaxed);
    cls[c]->overflow_drops = win->overflow_drops[c].load(std::memory_order_relaxed);
    cls[c]->retained_count = win->class_count[c].load(std::memory_order_relaxed);
    cls[c]->retained_bytes = win->class_bytes[c].load(std::memory_order_relaxed);
  }
  s.max_count = admission_->max_count;
  s.capacity = max_pending_events_;
  return s;
}

}  // namespace tavrilo::events
