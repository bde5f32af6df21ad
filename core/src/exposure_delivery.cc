/*
 * Queues exposures as JSON records and hands them in batches to an adapter from a detached worker
 * thread, which enqueue() starts when none is active. A record moves from pending_ to in_flight_,
 * then settles as accepted or unaccepted, or returns to pending_ for a retry. mu_ guards the
 * queues and counters and is released while the adapter works. Settling a record also updates the
 * flush() calls waiting for it, and shutdown_drain() gives up everything still held.
 */
#include "exposure_delivery.h"

#include <algorithm>
#include <random>
#include <thread>

#include "json/json_writer.h"
#include "output_logger.h"
#include "tavrilo_metadata.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "ExposureDelivery";
// Offset of the deliveryId's text inside every body: {"version":1,"deliveryId":"
constexpr size_t kDeliveryIdOffset = 27;

// Raw kinds are told apart by which field is set, tested in the order gate_value, parameter_name,
// third_flag. For them the experiment flag comes from third_flag, for Experiment from the context.
std::string_view kind_text(const SampledExposure& s, const ExposureDeliveryContext& ctx, bool& experiment) {
  const QueuedExposure& e = s.exposure;
  experiment = false;
  switch (e.kind) {
    case ExposureKind::RawNoRule:
    case ExposureKind::Raw:
      if (e.gate_value) return "gate";
      if (e.parameter_name) return "layer_parameter";
      if (!e.third_flag) return "config";
      experiment = *e.third_flag;
      return "experiment";
    case ExposureKind::Ready: return "event";
    case ExposureKind::Gate: return "gate";
    case ExposureKind::Config: return "config";
    case ExposureKind::Experiment:
      experiment = ctx.experiment;
      return "experiment";
    case ExposureKind::Layer: return "layer_parameter";
    case ExposureKind::Secondary: return "secondary";
  }
  return "event";
}

// Stops at zero: a wrapped held_bytes_ would be huge and make check_admission() refuse later
// records.
uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

std::string ExposureFlushResult::to_json() const {
  std::string s;
  json::JsonWriter w(&s);
  w.begin_object();
  w.key("watermark");
  w.uint(watermark);
  w.key("accepted");
  w.uint(accepted);
  w.key("pending");
  w.uint(pending);
  w.key("terminalUnaccepted");
  w.uint(terminal_unaccepted);
  w.key("deadlineExpired");
  w.boolean(deadline_expired);
  w.end_object();
  return s;
}

std::string ExposureDeliveryStats::to_json() const {
  const std::pair<const char*, uint64_t> fields[] = {
      {"admitted", admitted},
      {"accepted", accepted},
      {"attempts", attempts},
      {"sealedDrops", sealed_drops},
      {"retryAttempts", retry_attempts},
      {"overflowDrops", overflow_drops},
      {"terminalUnaccepted", terminal_unaccepted},
      {"timeouts", timeouts},
      {"lateCompletions", late_completions},
      {"lateAccepted", late_accepted},
      {"pendingCount", pending_count},
      {"pendingBytes", pending_bytes},
      {"inFlightCount", in_flight_count},
      {"inFlightBytes", in_flight_bytes},
  };
  std::string s;
  json::JsonWriter w(&s);
  w.begin_object();
  for (const auto& [k, v] : fields) {
    w.key(k);
    w.uint(v);
  }
  w.end_object();
  return s;
}

ExposureDelivery::ExposureDelivery(std::shared_ptr<ExposureAdapter> adapter, ExposureDeliveryTimings timings)
    : adapter_(std::move(adapter)), timings_(timings) {}

ExposureDelivery::~ExposureDelivery() = default;

std::string ExposureDelivery::build_record_body(SampledExposure exposure, const ExposureDeliveryContext& ctx) {
  bool experiment = false;
  // Must come before into_event(), which consumes the exposure. The view points at a literal, so
  // it stays valid.
  const std::string_view kind = kind_text(exposure, ctx, experiment);
  TavriloEventInternal ev = std::move(exposure).into_event();
  std::string body;
  body.reserve(256);
  json::JsonWriter w(&body);
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("deliveryId");
  // Left empty here; enqueue() inserts the id between these quotes. Adding or reordering keys
  // ahead of this one means changing kDeliveryIdOffset.
  w.string("");
  w.key("time");
  w.uint(ev.time);
  w.key("kind");
  w.string(kind);
  const EventMap* meta = ev.metadata ? &*ev.metadata : nullptr;
  auto meta_text = [&](std::string_view k) -> const std::string* { return meta ? meta->find_text(k) : nullptr; };
  w.key("name");
  if (kind == "event") {
    w.string(ev.event_name);
  } else if (const std::string* g = meta_text("gate")) {
    w.string(*g);
  } else if (const std::string* c = meta_text("config")) {
    w.string(*c);
  } else {
    w.string("");
  }
  w.key("identity");
  w.begin_object();
  if (const UserData* u = ev.user.data()) {
    if (u->user_id) {
      w.key("userID");
      w.tree(u->user_id->json_value);
    }
    if (u->custom_ids) {
      w.key("customIDs");
      w.begin_object();
      for (const auto& e : *u->custom_ids) {
        w.key(e.key);
        w.tree(e.value.json_value);
      }
      w.end_object();
    }
  }
  w.end_object();
  w.key("secondaryExposures");
  write_secondary_exposures(w, ev.secondary_exposures ? *ev.secondary_exposures : SecondaryExposures{});
  auto text_field = [&](std::string_view key, const std::string& v) {
    w.key(key);
    w.string(v);
  };
  if (kind == "event") {
    text_field("eventName", ev.event_name);
    if (ev.value) {
      w.key("value");
      ev.value->write(w);
    }
    if (meta && !meta->empty()) {
      w.key("metadata");
      meta->write(w);
    }
  } else {
    for (std::string_view k : {"ruleID", "parameterName", "allocatedExperiment"}) {
      if (const std::string* v = meta_text(k)) text_field(k, *v);
    }
    if (const std::string* v = meta_text("isExplicitParameter")) {
      w.key("isExplicitParameter");
      // The metadata holds the flag as text, and any text but "true" is written as false.
      w.boolean(*v == "true");
    }
    if (const std::string* v = meta_text("gateValue")) {
      w.key("value");
      w.boolean(*v == "true");
    }
    if (experiment) {
      if (const std::string* v = meta_text("ruleID")) text_field("groupID", *v);
    }
    if (ctx.group_name) text_field("groupName", *ctx.group_name);
    if (ctx.id_type) text_field("idType", *ctx.id_type);
  }
  w.end_object();
  return body;
}

// Needs mu_ held. Looks only at the front, so pending_ must stay in order of admission; an old
// record behind a younger one would expire late.
void ExposureDelivery::expire_pending(Lock&) {
  const auto now = Clock::now();
  while (!pending_.empty() && expired(pending_.front(), now)) {
    held_bytes_ = sat_sub(held_bytes_, pending_.front().size);
    settle_record(pending_.front().id, false);
    pending_.pop_front();
  }
}

// Returns true when the record is refused, and counts the refusal. Batches in flight or detached
// still take up room: 800 pending, 100 in flight and 100 detached make 1000, and the next record
// is turned away.
bool ExposureDelivery::check_admission(uint64_t size) {
  if (sealed_ || closed_) {
    ++sealed_drops_;
    return true;
  }
  const uint64_t held = pending_.size() + in_flight_.size() + (detached_ ? detached_->count : 0);
  if (held >= kMaxHeldRecords || sat_add(held_bytes_, size) > kMaxHeldBytes) {
    ++overflow_drops_;
    return true;
  }
  return false;
}

// Call once per record, with mu_ held, as each call adds to the totals. held_bytes_ is left to the
// caller, because a record in flight can settle before its bytes are released.
void ExposureDelivery::settle_record(uint64_t id, bool accepted) {
  if (accepted) {
    ++accepted_;
  } else {
    ++terminal_unaccepted_;
  }
  for (auto it = trackers_.begin(); it != trackers_.end();) {
    auto t = it->lock();
    if (!t) {
      it = trackers_.erase(it);
      continue;
    }
    std::lock_guard tl(t->mu);
    auto pos = std::lower_bound(t->awaited.begin(), t->awaited.end(), id);
    if (pos != t->awaited.end() && *pos == id) {
      t->awaited.erase(pos);
      ++(accepted ? t->accepted : t->unaccepted);
    }
    ++it;
  }
}

// Takes the state locked and releases it on every path, so logging happens outside mu_. Losses
// within 60 s of the last warning wait for a later call, whose totals include them.
void ExposureDelivery::warn_lost_records(Lock& lk) {
  const uint64_t lost = overflow_drops_ + terminal_unaccepted_;
  if (lost == last_reported_lost_) return lk.unlock();
  const auto now = Clock::now();
  if (lost_limiter_ && now - *lost_limiter_ < std::chrono::seconds(60)) return lk.unlock();
  lost_limiter_ = now;
  last_reported_lost_ = lost;
  const uint64_t terminal = terminal_unaccepted_, overflow = overflow_drops_;
  lk.unlock();
  if (log_level_enabled(LogLevel::Warn)) {
    log_message(kTag, LogLevel::Warn,
                "Exposure adapter delivery lost records (" + std::to_string(terminal) +
                    " terminal without acceptance, " + std::to_string(overflow) +
                    " rejected at capacity). Check adapter acknowledgements and destination availability.");
  }
}

// Needs mu_ held. Claiming the flag here, before the thread exists, keeps two concurrent enqueue()
// calls from starting two workers.
bool ExposureDelivery::try_arm() {
  if (pending_.empty() || worker_active_ || sealed_) return false;
  worker_active_ = true;
  return true;
}

void ExposureDelivery::enqueue(SampledExposure exposure, ExposureDeliveryContext context) {
  {
    Lock lk(mu_);
    expire_pending(lk);
    // Cheap refusal with a token size of 1, before any work on the body. The body is built without
    // the lock, so the state can change and admission is checked again with the real size.
    if (check_admission(1)) return warn_lost_records(lk);
  }
  std::string body = build_record_body(std::move(exposure), context);
  // Fixed before the id is inserted; the same amount is subtracted when the record leaves. A body
  // of 400 bytes counts as 464.
  const uint64_t size = sat_add(body.size(), 64);
  Lock lk(mu_);
  expire_pending(lk);
  if (check_admission(size)) return warn_lost_records(lk);
  held_bytes_ += size;
  body.insert(kDeliveryIdOffset, new_uuid_v4());
  Record r;
  r.body = std::move(body);
  r.id = ++admitted_;
  r.admitted_at = Clock::now();
  r.size = size;
  pending_.push_back(std::move(r));
  const bool start = try_arm();
  lk.unlock();
  if (start) start_worker();
}

// Call without mu_, which the failure path takes. The object must be owned by a shared_ptr, or the
// worker finds an empty weak pointer and ends. If no thread starts, the records stay pending and a
// later enqueue() tries again.
void ExposureDelivery::start_worker() {
  std::weak_ptr<ExposureDelivery> weak = weak_from_this();
  try {
    std::thread([weak] { worker(weak); }).detach();
  } catch (const std::exception& e) {
    log_message(kTag, LogLevel::Error, std::string("Failed to start exposure delivery worker: ") + e.what());
    Lock lk(mu_);
    worker_active_ = false;
  }
}

void ExposureDelivery::worker(std::weak_ptr<ExposureDelivery> weak) {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    auto self = weak.lock();
    if (!self) return;
    if (backoff.count() > 0) {
      Lock lk(self->mu_);
      // The retry delay holds back the whole queue, but shutdown cuts it short.
      self->shutdown_cv_.wait_for(lk, backoff, [&] { return self->shutdown_signal_; });
      backoff = std::chrono::milliseconds(0);
    }
    Lock lk(self->mu_);
    if (!self->run_one_batch(lk, backoff)) return;
  }
}

// Called with the state locked; returns with it released.
bool ExposureDelivery::run_one_batch(Lock& lk, std::chrono::milliseconds& backoff) {
  expire_pending(lk);
  if (sealed_ || pending_.empty()) {
    // Cleared under the same lock that found nothing to send, so a later enqueue() sees no worker
    // and can start one.
    worker_active_ = false;
    wake_.notify_all();
    warn_lost_records(lk);
    return false;
  }
  uint64_t batch_bytes = 0;
  // The first record is taken whatever its size, or one above the batch limit would never be sent.
  // Sizes 40000 and 30000 make 70000, above 65536, so the second waits for the next batch.
  while (in_flight_.size() < kMaxBatchRecords && !pending_.empty() &&
         (in_flight_.empty() || batch_bytes + pending_.front().size <= kMaxBatchBytes)) {
    Record r = std::move(pending_.front());
    pending_.pop_front();
    if (++r.attempts >= 2) ++retry_attempts_;
    batch_bytes += r.size;
    in_flight_.push_back(std::move(r));
  }
  ++attempts_;
  std::vector<std::string> bodies;
  bodies.reserve(in_flight_.size());
  // Copies, because the originals may be needed for a retry, which then carries the same
  // deliveryId.
  for (const auto& r : in_flight_) bodies.push_back(r.body);
  const uint64_t batch_count = in_flight_.size();
  lk.unlock();

  // Covers an exception before the outcome is handled: the records are put back or settled and the
  // worker flag is cleared. Normal exits disarm it first. It takes mu_, so it must not fire while
  // this thread holds that lock.
  struct Guard {
    ExposureDelivery* d;
    bool armed = true;
    ~Guard() {
      if (armed) d->release_in_flight();
    }
  } guard{this};

  std::future<bool> fut;
  try {
    fut = adapter_->send(std::move(bodies));
  } catch (...) {
    // A throwing send() counts as a refusal and takes the ordinary retry path.
    std::promise<bool> p;
    p.set_value(false);
    fut = p.get_future();
  }

  enum class Outcome { Completed, Detached, Shutdown } outcome;
  bool accepted = false, late = false;
  auto shutdown_seen = [&] {
    std::lock_guard g(mu_);
    return shutdown_signal_;
  };
  const auto step = std::chrono::milliseconds(10);
  const auto limit = Clock::now() + timings_.callback_limit;
  for (;;) {
    if (fut.wait_for(std::min<Clock::duration>(step, std::max<Clock::duration>(limit - Clock::now(), {}))) ==
        std::future_status::ready) {
      outcome = Outcome::Completed;
      accepted = fut.get();
      break;
    }
    if (shutdown_seen()) {
      outcome = Outcome::Shutdown;
      break;
    }
    if (Clock::now() >= limit) {
      outcome = Outcome::Detached;  // provisional: past the limit
      break;
    }
  }
  std::shared_ptr<DetachedBatch> detached;
  if (outcome == Outcome::Detached) {
    {
      Lock l2(mu_);
      ++timeouts_;
      const auto now = Clock::now();
      const bool due = !callback_limiter_ || now - *callback_limiter_ >= std::chrono::seconds(60);
      if (due) callback_limiter_ = now;
      wake_.notify_all();
      l2.unlock();
      if (due && log_level_enabled(LogLevel::Warn)) {
        log_message(kTag, LogLevel::Warn,
                    "Exposure adapter callback exceeded one second. The batch is still awaiting acknowledgement.");
      }
    }
    // The worker stays with this batch and sends nothing else. Each tick expires old records,
    // queued or in flight, so flush() callers see them settle even while the adapter stays silent.
    for (;;) {
      if (fut.wait_for(timings_.tick) == std::future_status::ready) {
        outcome = Outcome::Completed;
        accepted = fut.get();
        late = true;
        break;
      }
      Lock l2(mu_);
      if (shutdown_signal_) {
        outcome = Outcome::Shutdown;
        break;
      }
      expire_pending(l2);
      const auto now = Clock::now();
      bool all_terminal = true;
      for (auto& r : in_flight_) {
        if (!r.terminal && expired(r, now)) {
          // Settled for the counters, but its bytes stay held until the batch ends. The mark
          // prevents a second settlement.
          r.terminal = true;
          settle_record(r.id, false);
        }
        all_terminal = all_terminal && r.terminal;
      }
      bool did_detach = false;
      // Records age separately: one admitted 50 s ago keeps the batch attached under the default
      // limit even if the rest have expired. One batch at most is detached at a time, and its
      // bytes still count in held_bytes_.
      if (!sealed_ && !detached_ && all_terminal) {
        detached = std::make_shared<DetachedBatch>();
        detached->count = in_flight_.size();
        for (const auto& r : in_flight_) detached->bytes += r.size;
        in_flight_.clear();
        detached_ = detached;
        did_detach = true;
      }
      wake_.notify_all();
      warn_lost_records(l2);
      if (did_detach) break;
    }
  }

  if (outcome == Outcome::Shutdown) {
    guard.armed = false;
    release_in_flight();
    // Wait (bounded) for the callback only to count a late answer.
    if (fut.valid() && fut.wait_for(timings_.max_age) == std::future_status::ready) {
      bool ok = fut.get();
      std::lock_guard g(mu_);
      ++late_completions_;
      if (ok) late_accepted_ += batch_count;
    }
    return false;
  }

  if (outcome == Outcome::Detached) {
    // A weak pointer, so waiting for the adapter does not keep the delivery alive. The wait is ten
    // times max_age, 600 s by default.
    std::weak_ptr<ExposureDelivery> weak = weak_from_this();
    std::thread([weak, detached, f = std::move(fut), max_age = timings_.max_age]() mutable {
      bool answered = f.wait_for(max_age * 10) == std::future_status::ready;
      bool ok = answered && f.get();
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard g(self->mu_);
      if (answered) {
        ++self->late_completions_;
        if (ok) self->late_accepted_ += detached->count;
      }
      // shutdown_drain() resets detached_ and zeroes held_bytes_, so subtract only while this
      // batch is still the one recorded.
      if (self->detached_ == detached) {
        self->held_bytes_ = sat_sub(self->held_bytes_, detached->bytes);
        self->detached_.reset();
      }
    }).detach();
    guard.armed = false;
    return true;  // the worker stays active and sends the next batch
  }

  guard.armed = false;
  Lock l3(mu_);
  // Shutdown came between the answer and this lock. The records are already settled, so the answer
  // counts only as late.
  if (sealed_) {
    ++late_completions_;
    if (accepted) late_accepted_ += batch_count;
    in_flight_.clear();
    worker_active_ = false;
    wake_.notify_all();
    return false;
  }
  if (late) ++late_completions_;
  std::vector<Record> batch = std::move(in_flight_);
  in_flight_.clear();
  const auto now = Clock::now();
  // Going backwards with push_front keeps the order: a refused batch 5, 6, 7 goes back as 7, 6, 5
  // and stands as 5, 6, 7 ahead of newer records. expire_pending() relies on that.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    Record& r = *it;
    if (r.terminal) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      if (accepted) ++late_accepted_;
    } else if (accepted) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, true);
    } else if (r.attempts > 2 || expired(r, now)) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, false);
    } else {
      // With the default step, a first refusal waits 100 ms and a second 200 ms; a third settles
      // the record, as attempts is then 3.
      backoff = std::max(backoff, std::chrono::milliseconds(timings_.retry_step * r.attempts));
      pending_.push_front(std::move(r));
    }
  }
  wake_.notify_all();
  warn_lost_records(l3);
  return true;
}

// Takes mu_ itself, so call it unlocked. Walks backwards to keep the order, as run_one_batch()
// does, but sets no retry delay.
void ExposureDelivery::release_in_flight() {
  Lock lk(mu_);
  std::vector<Record> batch = std::move(in_flight_);
  in_flight_.clear();
  worker_active_ = false;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    Record& r = *it;
    if (r.terminal) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
    } else if (r.attempts > 2 || sealed_) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, false);
    } else {
      pending_.push_front(std::move(r));
    }
  }
  wake_.notify_all();
  warn_lost_records(lk);
}

ExposureFlushResult ExposureDelivery::flush(std::chrono::nanoseconds timeout) {
  auto tracker = std::make_shared<FlushTracker>();
  uint64_t watermark;
  {
    Lock lk(mu_);
    expire_pending(lk);
    for (const auto& r : pending_) tracker->awaited.push_back(r.id);
    for (const auto& r : in_flight_) {
      // Terminal records have settled already; awaiting them would last until the deadline.
      if (!r.terminal) tracker->awaited.push_back(r.id);
    }
    // settle_record() searches by bisection, and the ids in flight, usually the lower ones, were
    // added last.
    std::sort(tracker->awaited.begin(), tracker->awaited.end());
    trackers_.push_back(tracker);
    watermark = admitted_;
  }
  const auto now = Clock::now();
  // Compares before adding, so a huge timeout means no deadline instead of an overflow. A zero
  // timeout gives an immediate report.
  const auto deadline = timeout >= Clock::time_point::max() - now ? Clock::time_point::max()
                                                                   : now + std::chrono::duration_cast<Clock::duration>(timeout);
  Lock lk(mu_);
  for (;;) {
    expire_pending(lk);
    std::lock_guard tl(tracker->mu);
    const uint64_t remaining = tracker->awaited.size();
    if (remaining == 0 || Clock::now() >= deadline) {
      return {watermark, tracker->accepted, remaining, tracker->unaccepted, remaining > 0};
    }
    // settle_record() takes this mutex while holding mu_, so it must be free during the wait.
    tracker->mu.unlock();
    // Wake at least every 100 ms so that expiry is noticed.
    wake_.wait_until(lk, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    // Locked again because the lock_guard unlocks it when the round ends.
    tracker->mu.lock();
  }
}

// Only the first call acts. Records in flight settle as unaccepted at once; if the adapter still
// accepts them, that shows only in the late counters. Clearing in_flight_ does not disturb the
// adapter, which was given copies.
void ExposureDelivery::shutdown_drain() {
  Lock lk(mu_);
  if (sealed_) return;
  sealed_ = true;
  while (!pending_.empty()) {
    settle_record(pending_.front().id, false);
    pending_.pop_front();
  }
  for (const auto& r : in_flight_) {
    if (!r.terminal) settle_record(r.id, false);
  }
  in_flight_.clear();
  detached_.reset();
  held_bytes_ = 0;
  shutdown_signal_ = true;
  shutdown_cv_.notify_all();
  wake_.notify_all();
  warn_lost_records(lk);
}

ExposureDeliveryStats ExposureDelivery::get_stats() {
  Lock lk(mu_);
  expire_pending(lk);
  ExposureDeliveryStats s;
  s.admitted = admitted_;
  s.accepted = accepted_;
  s.attempts = attempts_;
  s.sealed_drops = sealed_drops_;
  s.retry_attempts = retry_attempts_;
  s.overflow_drops = overflow_drops_;
  s.terminal_unaccepted = terminal_unaccepted_;
  s.timeouts = timeouts_;
  s.late_completions = late_completions_;
  s.late_accepted = late_accepted_;
  s.pending_count = pending_.size();
  for (const auto& r : pending_) s.pending_bytes += r.size;
  for (const auto& r : in_flight_) {
    // An unsettled record in flight counts as both pending and in flight: 5 queued and 3 in
    // flight, one of them terminal, give 7 pending and 3 in flight.
    if (!r.terminal) {
      ++s.pending_count;
      s.pending_bytes += r.size;
    }
    ++s.in_flight_count;
    s.in_flight_bytes += r.size;
  }
  // A detached batch has no unsettled records, so it adds nothing to the pending figures.
  if (detached_) {
    s.in_flight_count += detached_->count;
    s.in_flight_bytes += detached_->bytes;
  }
  return s;
}

}  // namespace tavrilo::events
