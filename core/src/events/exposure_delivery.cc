/*
 * Turns sampled exposures into JSON records, queues them in memory and sends them in batches to an
 * adapter until they are accepted, refused too often, expired or dropped by shutdown. A record
 * moves from pending_ to in_flight_, and from there it is settled, put back for a retry, or parked
 * in detached_ when its answer is overdue. enqueue starts the worker, which loops over take_batch,
 * await_answer and settle_batch and ends when nothing is pending. mu_ guards this state, while
 * wake_ tells flushes to look again and shutdown_notify_ ends the waits for adapter answers.
 */
#include "events/exposure_delivery.h"

#include <algorithm>
#include <new>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>

#include "json/json_writer.h"
#include "base/output_logger.h"
#include "base/metadata.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "ExposureDelivery";
// Offset of the deliveryId's text inside every body: {"version":1,"deliveryId":"
constexpr size_t kDeliveryIdOffset = 27;

// The returned text is the record's kind field, and build_record_body also branches on it.
// `experiment` is set on every path and decides whether a groupID is written.
std::string_view kind_text(const SampledExposure& s, const ExposureDeliveryContext& ctx, bool& experiment) {
  const QueuedExposure& e = s.exposure;
  experiment = false;
  switch (e.kind) {
    case ExposureKind::RawNoRule:
    case ExposureKind::Raw:
      // The order of these checks decides the kind of a raw exposure: a gate value wins over a
      // parameter name, and only without both does third_flag count. Unset, it gives config; set,
      // even to false, it gives experiment, and its value says whether a groupID follows.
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

// Stops at 0 instead of wrapping: 5 minus 8 gives 0. A wrapped held_bytes_ would look like a full
// queue to check_admission.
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

ExposureDelivery::ExposureDelivery(std::shared_ptr<ExposureAdapter> adapter, ExposureDeliveryTimings timings,
                                   std::shared_ptr<TavriloRuntime> runtime)
    : adapter_(std::move(adapter)),
      timings_(timings),
      runtime_(runtime ? std::move(runtime) : TavriloRuntime::create()) {}

// Tasks still waiting for an adapter's answer learn that the delivery is gone.
ExposureDelivery::~ExposureDelivery() { shutdown_notify_->notify_waiters(); }

std::string ExposureDelivery::build_record_body(SampledExposure exposure, const ExposureDeliveryContext& ctx) {
  bool experiment = false;
  // Must run before the next line, which moves the exposure away.
  const std::string_view kind = kind_text(exposure, ctx, experiment);
  TavriloEventInternal ev = std::move(exposure).into_event();
  std::string body;
  body.reserve(256);
  json::JsonWriter w(&body);
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("deliveryId");
  // Left empty here and filled by enqueue at a fixed offset. The version and this key must
  // therefore stay first and keep their exact bytes; any change before this point has to change
  // kDeliveryIdOffset too.
  w.string("");
  w.key("time");
  w.uint(ev.time);
  w.key("kind");
  w.string(kind);
  const EventMap* meta = ev.metadata ? &*ev.metadata : nullptr;
  // Finds text entries only, so a metadata value held as raw JSON is treated as absent by the
  // lookups below.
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
      u->user_id->write_json(w);
    }
    if (u->custom_ids) {
      w.key("customIDs");
      w.begin_object();
      for (const auto& e : *u->custom_ids) {
        w.key(e.key);
        e.value.write_json(w);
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
      // Metadata carries booleans as text, and the record wants JSON booleans: exactly "true"
      // gives true, any other text gives false.
      w.boolean(*v == "true");
    }
    if (const std::string* v = meta_text("gateValue")) {
      w.key("value");
      w.boolean(*v == "true");
    }
    if (experiment) {
      // The group of an experiment is its rule, so the same text appears under both ruleID and
      // groupID.
      if (const std::string* v = meta_text("ruleID")) text_field("groupID", *v);
    }
    if (ctx.group_name) text_field("groupName", *ctx.group_name);
    if (ctx.id_type) text_field("idType", *ctx.id_type);
  }
  w.end_object();
  return body;
}

// The unused lock parameter makes callers show that they hold mu_. Looking at the front alone is
// enough because pending_ stays in admission order: new records join at the back and retries
// return to the front in their old order.
void ExposureDelivery::expire_pending(Lock&) {
  const auto now = Clock::now();
  while (!pending_.empty() && expired(pending_.front(), now)) {
    held_bytes_ = sat_sub(held_bytes_, pending_.front().size);
    settle_record(pending_.front().id, false);
    pending_.pop_front();
  }
}

// True means refused, and the drop has then been counted already, so a caller must return without
// counting it again. Needs mu_ held.
bool ExposureDelivery::check_admission(uint64_t size) {
  if (sealed_ || closed_) {
    ++sealed_drops_;
    return true;
  }
  // Records being sent and those of a detached batch still occupy their share, so a slow adapter
  // cannot make the total exceed the limits.
  const uint64_t held = pending_.size() + in_flight_.size() + (detached_ ? detached_->count : 0);
  if (held >= kMaxHeldRecords || sat_add(held_bytes_, size) > kMaxHeldBytes) {
    ++overflow_drops_;
    return true;
  }
  return false;
}

// Records the final outcome of one record and tells every flush that awaits it. Call it with mu_
// held and once per record, or the totals count it twice; held_bytes_ is left to the caller.
void ExposureDelivery::settle_record(uint64_t id, bool accepted) {
  if (accepted) {
    ++accepted_;
  } else {
    ++terminal_unaccepted_;
  }
  for (auto it = trackers_.begin(); it != trackers_.end();) {
    auto t = it->lock();
    // The list holds trackers weakly, so one whose flush has ended is swept out here.
    if (!t) {
      it = trackers_.erase(it);
      continue;
    }
    std::lock_guard tl(t->mu);
    // Binary search relies on flush_begin having sorted the ids. A record admitted after that
    // flush began is not found and leaves its tracker unchanged.
    auto pos = std::lower_bound(t->awaited.begin(), t->awaited.end(), id);
    if (pos != t->awaited.end() && *pos == id) {
      t->awaited.erase(pos);
      ++(accepted ? t->accepted : t->unaccepted);
    }
    ++it;
  }
}

// Gives up the lock on every path, so callers must not touch guarded state afterwards. Logging
// happens after the unlock to keep a slow log sink from blocking enqueue.
void ExposureDelivery::warn_lost_records(Lock& lk) {
  const uint64_t lost = overflow_drops_ + terminal_unaccepted_;
  if (lost == last_reported_lost_) return lk.unlock();
  const auto now = Clock::now();
  // Returns before last_reported_lost_ is updated, so a loss held back by the interval is still
  // reported by a later call.
  if (lost_limiter_ && now - *lost_limiter_ < timings_.warn_interval) return lk.unlock();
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

// Claims the worker role under mu_, so two concurrent enqueues cannot both start one. A caller
// that gets true must call start_worker after unlocking.
bool ExposureDelivery::try_arm() {
  if (pending_.empty() || worker_active_ || sealed_) return false;
  worker_active_ = true;
  return true;
}

void ExposureDelivery::enqueue(SampledExposure exposure, ExposureDeliveryContext context) {
  {
    Lock lk(mu_);
    expire_pending(lk);
    // A cheap first check with a size of 1, which spares building the JSON body when the queue is
    // full or closed.
    if (check_admission(1)) return warn_lost_records(lk);
  }
  std::string body = build_record_body(std::move(exposure), context);
  // The size is fixed before the id is inserted and stays with the record: a 300-byte body is
  // charged as 364. Every later subtraction uses this same number.
  const uint64_t size = sat_add(body.size(), 64);
  Lock lk(mu_);
  expire_pending(lk);
  // The lock was free while the body was built, so other threads may have used up the room or shut
  // the delivery down; the check is repeated with the real size.
  if (check_admission(size)) return warn_lost_records(lk);
  held_bytes_ += size;
  // Goes between the quotes of the empty deliveryId. A UUID has only hex digits and hyphens, so it
  // needs no JSON escaping.
  body.insert(kDeliveryIdOffset, new_uuid_v4());
  Record r;
  r.body = std::move(body);
  // The id and the admission time are taken under the same lock as the push, which keeps pending_
  // sorted by both.
  r.id = ++admitted_;
  r.admitted_at = Clock::now();
  r.size = size;
  pending_.push_back(std::move(r));
  const bool start = try_arm();
  lk.unlock();
  if (start) start_worker();
}

void ExposureDelivery::start_worker() {
  // The worker gets a weak pointer, so a running worker alone does not keep the delivery alive
  // between batches.
  auto id = runtime_->spawn(kExposureWorkerTag, worker(weak_from_this()));
  if (!id.ok()) {
    log_message(kTag, LogLevel::Error, "Failed to start exposure delivery worker: " + id.error().to_string());
    Lock lk(mu_);
    // Hands the role back, so the next enqueue can try to start a worker again; the records stay
    // pending. This lock is why start_worker must be called without mu_ held.
    worker_active_ = false;
  }
}

// Runs apart from the worker and owns the adapter and the bodies, so the send can outlive both the
// worker's wait and the delivery itself. An exception leaves accepted at false, the same as a
// refusal.
asio::awaitable<void> ExposureDelivery::call_adapter(std::shared_ptr<ExposureAdapter> adapter,
                                                     std::vector<std::string> bodies, std::shared_ptr<Callback> cb) {
  bool accepted = false;
  try {
    accepted = co_await adapter->send(std::move(bodies));
  } catch (...) {
    // A failing adapter refused the batch.
  }
  {
    std::lock_guard lk(cb->mu);
    // Set before the notification, so a woken waiter finds the answer.
    cb->done = true;
    cb->accepted = accepted;
  }
  cb->finished->notify_waiters();
}

asio::awaitable<ExposureDelivery::Waited> ExposureDelivery::wait_first(const std::shared_ptr<Callback>& cb,
                                                                       const std::shared_ptr<Notify>& shutdown,
                                                                       uint64_t shutdown_seen,
                                                                       std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // The epoch is read before `done` is checked. An answer that lands between the check and the
  // wait has then already moved the epoch, and the wait ends at once instead of missing it.
  const uint64_t cb_seen = cb->finished->epoch();
  {
    std::lock_guard lk(cb->mu);
    if (cb->done) co_return Waited::Callback;
  }
  auto w = co_await (cb->finished->wait(cb_seen) || shutdown->wait(shutdown_seen) || async_sleep(limit));
  {
    std::lock_guard lk(cb->mu);
    // An answer that arrived together with a shutdown or timeout wins.
    if (cb->done) co_return Waited::Callback;
  }
  // The index follows the order of the operands above: 1 is the shutdown wait and 2 the sleep.
  co_return w.index() == 1 ? Waited::Shutdown : Waited::Timeout;
}

asio::awaitable<void> ExposureDelivery::worker(std::weak_ptr<ExposureDelivery> weak) {
  // A worker cancelled between batches hands what is pending to a fresh one.
  struct EndGuard {
    std::weak_ptr<ExposureDelivery> weak;
    bool clean = false;
    ~EndGuard() {
      if (clean) return;
      if (auto d = weak.lock()) {
        Lock lk(d->mu_);
        if (!d->in_flight_.empty()) return;
        d->worker_active_ = false;
        const bool start = d->try_arm();
        lk.unlock();
        if (start) d->start_worker();
      }
    }
  } end{weak};
  std::chrono::milliseconds backoff{0};
  for (;;) {
    if (backoff.count() > 0) {
      std::shared_ptr<Notify> shutdown;
      uint64_t seen = 0;
      bool signalled = false;
      {
        auto self = weak.lock();
        if (!self) {
          end.clean = true;
          co_return;
        }
        shutdown = self->shutdown_notify_;
        // Read before shutdown_signal_ is checked: a shutdown that comes after the check moves the
        // epoch and cuts the sleep short.
        seen = shutdown->epoch();
        Lock lk(self->mu_);
        signalled = self->shutdown_signal_;
      }
      using namespace asio::experimental::awaitable_operators;
      if (!signalled) (void)co_await (async_sleep(backoff) || shutdown->wait(seen));
      // Cleared for the next round, because settle_batch only ever raises the value.
      backoff = std::chrono::milliseconds(0);
    }
    if (!co_await run_one_batch(weak, backoff)) {
      end.clean = true;
      co_return;
    }
  }
}

asio::awaitable<bool> ExposureDelivery::run_one_batch(std::weak_ptr<ExposureDelivery> weak,
                                                      std::chrono::milliseconds& backoff) {
  std::shared_ptr<ExposureDelivery> self = weak.lock();
  if (!self) co_return false;
  const std::shared_ptr<Notify> shutdown = self->shutdown_notify_;
  // Read before take_batch. shutdown_drain sets sealed_ before it notifies, so a shutdown is seen
  // either by take_batch or as a changed epoch in the wait.
  const uint64_t shutdown_seen = shutdown->epoch();
  std::optional<TakenBatch> batch = self->take_batch();
  if (!batch) co_return false;

  // Until the batch is settled, an ended or cancelled task gives its records back.
  struct InFlightGuard {
    std::weak_ptr<ExposureDelivery> weak;
    bool armed = true;
    ~InFlightGuard() {
      if (!armed) return;
      if (auto s = weak.lock()) s->release_in_flight();
    }
  } guard{weak};

  const Answer answer = co_await self->await_answer(batch->cb, shutdown, shutdown_seen);
  switch (answer.outcome) {
    case Answer::Shutdown:
      // Only a weak hold from here: the answer is awaited to be counted, never to keep the delivery.
      self.reset();
      co_await count_abandoned_answer(weak, batch->cb, shutdown, batch->count);
      co_return false;  // the guard gives back what is still in flight
    case Answer::Detached: {
      // The records have moved to detached_, so there is nothing to give back; an armed guard
      // would also clear worker_active_ while this worker goes on.
      guard.armed = false;
      auto id = self->runtime_->spawn(kExposureAckTag, acknowledge_detached(weak, batch->cb, answer.detached, shutdown));
      if (!id.ok()) {
        log_message(kTag, LogLevel::Error,
                    "Failed to start exposure acknowledgement task: " + id.error().to_string());
        // The task never ran, so its own release never will; without this call the slot and its
        // bytes would stay taken and no later batch could be detached.
        self->release_detached(answer.detached);
      }
      co_return true;  // the worker stays active and sends the next batch
    }
    case Answer::Completed:
      break;
  }
  guard.armed = false;
  co_return self->settle_batch(answer_accepted(*batch->cb), answer.late, batch->count, backoff);
}

std::optional<ExposureDelivery::TakenBatch> ExposureDelivery::take_batch() {
  Lock lk(mu_);
  expire_pending(lk);
  if (sealed_ || pending_.empty()) {
    // Cleared under the lock that found nothing to send, so an enqueue right after this sees no
    // worker and starts one.
    worker_active_ = false;
    wake_->notify_waiters();
    warn_lost_records(lk);
    return std::nullopt;
  }
  uint64_t batch_bytes = 0;
  // The first record is taken whatever its size; otherwise one larger than kMaxBatchBytes would
  // never leave the queue. Later ones must fit in both limits.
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
  // Bodies are copied because the records stay in in_flight_ for a retry, which then carries the
  // same deliveryId.
  for (const auto& r : in_flight_) bodies.push_back(r.body);
  TakenBatch batch{std::make_shared<Callback>(), in_flight_.size()};
  lk.unlock();

  auto handle = runtime_->get_handle();
  if (handle.ok()) {
    asio::co_spawn(asio::make_strand(handle.value()), call_adapter(adapter_, std::move(bodies), batch.cb),
                   asio::detached);
  } else {
    std::lock_guard cl(batch.cb->mu);
    batch.cb->done = true;  // not accepted
  }
  return batch;
}

// Waits in two stages: up to callback_limit for a timely answer, then in steps of `tick`, checking
// at each step whether the batch has expired. An answer from the second stage counts as late.
asio::awaitable<ExposureDelivery::Answer> ExposureDelivery::await_answer(std::shared_ptr<Callback> cb,
                                                                         std::shared_ptr<Notify> shutdown,
                                                                         uint64_t shutdown_seen) {
  Waited first = co_await wait_first(cb, shutdown, shutdown_seen, timings_.callback_limit);
  if (first == Waited::Callback) co_return Answer{Answer::Completed, false, nullptr};
  if (first == Waited::Shutdown) co_return Answer{Answer::Shutdown, false, nullptr};
  note_slow_callback();
  for (;;) {
    Waited w = co_await wait_first(cb, shutdown, shutdown_seen, timings_.tick);
    if (w == Waited::Callback) co_return Answer{Answer::Completed, /*late=*/true, nullptr};
    if (w == Waited::Shutdown) co_return Answer{Answer::Shutdown, false, nullptr};
    if (auto detached = give_up_expired_in_flight()) co_return Answer{Answer::Detached, false, std::move(detached)};
  }
}

void ExposureDelivery::note_slow_callback() {
  Lock lk(mu_);
  ++timeouts_;
  const auto now = Clock::now();
  const bool due = !callback_limiter_ || now - *callback_limiter_ >= timings_.warn_interval;
  if (due) callback_limiter_ = now;
  lk.unlock();
  wake_->notify_waiters();
  if (due && log_level_enabled(LogLevel::Warn)) {
    log_message(kTag, LogLevel::Warn,
                "Exposure adapter callback exceeded one second. The batch is still awaiting acknowledgement.");
  }
}

// Marks expired in-flight records as terminal, and gives the batch up once all of them are, so the
// worker can go on. Returns null while the worker has to keep waiting.
std::shared_ptr<ExposureDelivery::DetachedBatch> ExposureDelivery::give_up_expired_in_flight() {
  Lock lk(mu_);
  expire_pending(lk);
  const auto now = Clock::now();
  bool all_terminal = true;
  for (auto& r : in_flight_) {
    if (!r.terminal && expired(r, now)) {
      r.terminal = true;
      // The record stays in in_flight_ with its bytes still held; `terminal` keeps it from being
      // settled again.
      settle_record(r.id, false);
    }
    all_terminal = all_terminal && r.terminal;
  }
  std::shared_ptr<DetachedBatch> detached;
  // There is a single detached slot. While an earlier batch occupies it, this one stays in flight
  // and the worker keeps waiting, which limits how many unanswered sends pile up.
  if (!sealed_ && !detached_ && all_terminal) {
    detached = std::make_shared<DetachedBatch>();
    detached->count = in_flight_.size();
    for (const auto& r : in_flight_) detached->bytes += r.size;
    in_flight_.clear();
    detached_ = detached;
  }
  warn_lost_records(lk);
  wake_->notify_waiters();
  return detached;
}

bool ExposureDelivery::answer_accepted(Callback& cb) {
  std::lock_guard cl(cb.mu);
  return cb.accepted;
}

bool ExposureDelivery::settle_batch(bool accepted, bool late, uint64_t count, std::chrono::milliseconds& backoff) {
  Lock lk(mu_);
  // Shutdown has already settled these records as unaccepted, so the answer only feeds the late
  // counters.
  if (sealed_) {
    ++late_completions_;
    if (accepted) late_accepted_ += count;
    // release_in_flight takes mu_ itself, so the lock must be released first.
    lk.unlock();
    release_in_flight();
    return false;
  }
  if (late) ++late_completions_;
  std::vector<Record> batch = std::move(in_flight_);
  in_flight_.clear();
  const auto now = Clock::now();
  // Walks backwards because retries are pushed to the front: with 4 and 5 refused and 6 pending,
  // pushing 5 and then 4 gives 4, 5, 6.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    Record& r = *it;
    if (r.terminal) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      // This record was counted as terminal when it expired, so an acceptance now shows only as
      // late.
      if (accepted) ++late_accepted_;
    } else if (accepted) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, true);
    } else if (r.attempts >= timings_.max_sends || expired(r, now)) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, false);
    } else {
      // The wait grows with the attempts, and the most tried record sets it: records on attempts 1
      // and 3 give three times retry_step.
      backoff = std::max(backoff, std::chrono::milliseconds(timings_.retry_step * r.attempts));
      pending_.push_front(std::move(r));
    }
  }
  warn_lost_records(lk);
  wake_->notify_waiters();
  return true;
}

// Waits for the answer with only a weak hold, so the late counters stay right after shutdown. It
// ends when the answer comes or the delivery is gone.
asio::awaitable<void> ExposureDelivery::count_abandoned_answer(std::weak_ptr<ExposureDelivery> weak,
                                                              std::shared_ptr<Callback> cb,
                                                              std::shared_ptr<Notify> shutdown, uint64_t count) {
  std::chrono::milliseconds wait{0};
  for (;;) {
    // Read before the lock attempt, so the destructor's notification wakes the wait below and the
    // next round finds the delivery gone.
    const uint64_t seen = shutdown->epoch();
    auto alive = weak.lock();
    if (!alive) co_return;
    wait = alive->timings_.abandoned_answer_wait;
    alive.reset();
    if (co_await wait_first(cb, shutdown, seen, wait) == Waited::Callback) break;
  }
  if (auto alive = weak.lock()) {
    const bool accepted = answer_accepted(*cb);
    Lock lk(alive->mu_);
    ++alive->late_completions_;
    if (accepted) alive->late_accepted_ += count;
  }
}

asio::awaitable<void> ExposureDelivery::acknowledge_detached(std::weak_ptr<ExposureDelivery> weak,
                                                             std::shared_ptr<Callback> cb,
                                                             std::shared_ptr<DetachedBatch> detached,
                                                             std::shared_ptr<Notify> shutdown) {
  // Every exit, cancellation included, frees the detached slot.
  struct Release {
    std::weak_ptr<ExposureDelivery> weak;
    std::shared_ptr<DetachedBatch> detached;
    ~Release() {
      if (auto d = weak.lock()) d->release_detached(detached);
    }
  } release{weak, detached};
  // Taken before shutdown_signal_ is read, so that a shutdown after that check still ends the
  // wait.
  uint64_t seen = shutdown->epoch();
  std::chrono::milliseconds wait{0};
  {
    auto d = weak.lock();
    if (!d) co_return;
    Lock lk(d->mu_);
    if (d->shutdown_signal_) co_return;
    wait = d->timings_.detached_answer_wait;
  }
  Waited w = co_await wait_first(cb, shutdown, seen, wait);
  if (w != Waited::Callback) co_return;
  auto d = weak.lock();
  if (!d) co_return;
  const bool accepted = answer_accepted(*cb);
  // Declared after `release`, so it unlocks first; release_detached then takes the same mutex
  // without deadlock.
  Lock lk(d->mu_);
  ++d->late_completions_;
  if (accepted) d->late_accepted_ += detached->count;
}

void ExposureDelivery::release_detached(const std::shared_ptr<DetachedBatch>& detached) {
  Lock lk(mu_);
  // Shutdown or a fork may have emptied the slot, or a newer batch may hold it; its bytes must not
  // be subtracted then.
  if (detached_ != detached) return;
  held_bytes_ = sat_sub(held_bytes_, detached->bytes);
  detached_.reset();
}

// Takes back a batch whose worker stopped before settling it. Records with sends left return to
// pending_ in their old order, and the rest are settled as unaccepted.
void ExposureDelivery::release_in_flight() {
  Lock lk(mu_);
  std::vector<Record> batch = std::move(in_flight_);
  in_flight_.clear();
  worker_active_ = false;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    Record& r = *it;
    if (r.terminal) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
    } else if (r.attempts >= timings_.max_sends || sealed_) {
      held_bytes_ = sat_sub(held_bytes_, r.size);
      settle_record(r.id, false);
    } else {
      pending_.push_front(std::move(r));
    }
  }
  // A worker that ended early (cancelled) leaves no record without a worker.
  const bool start = try_arm();
  warn_lost_records(lk);
  wake_->notify_waiters();
  if (start) start_worker();
}

std::pair<std::shared_ptr<ExposureDelivery::FlushTracker>, uint64_t> ExposureDelivery::flush_begin() {
  auto tracker = std::make_shared<FlushTracker>();
  Lock lk(mu_);
  expire_pending(lk);
  for (const auto& r : pending_) tracker->awaited.push_back(r.id);
  for (const auto& r : in_flight_) {
    if (!r.terminal) tracker->awaited.push_back(r.id);
  }
  // In-flight ids are lower than pending ones but were appended after them, so the list must be
  // sorted for settle_record's search.
  std::sort(tracker->awaited.begin(), tracker->awaited.end());
  trackers_.push_back(tracker);
  return {tracker, admitted_};
}

std::optional<ExposureFlushResult> ExposureDelivery::flush_poll(const std::shared_ptr<FlushTracker>& tracker,
                                                                uint64_t watermark, Clock::time_point deadline) {
  Lock lk(mu_);
  expire_pending(lk);
  std::lock_guard tl(tracker->mu);
  const uint64_t remaining = tracker->awaited.size();
  if (remaining == 0 || Clock::now() >= deadline) {
    // The deadline counts as expired only if something is still awaited. With 5 awaited, 3
    // accepted and 1 given up by the deadline, the result is accepted 3, pending 1, terminal 1,
    // expired true.
    return ExposureFlushResult{watermark, tracker->accepted, remaining, tracker->unaccepted, remaining > 0};
  }
  return std::nullopt;
}

namespace {

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (timeout.count() <= 0) return now;
  // Compares with the room left on the clock, because adding a huge timeout to now would overflow.
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Waits are cut at this, so that expiry is noticed while nothing else runs.
constexpr std::chrono::milliseconds kFlushRecheck{100};

}  // namespace

asio::awaitable<ExposureFlushResult> ExposureDelivery::flush_async(std::chrono::nanoseconds timeout) {
  // Not a coroutine: the records awaited are taken now, on the caller's thread, so a record
  // that settles before the awaitable first runs is still counted.
  auto [tracker, watermark] = flush_begin();
  return flush_wait(shared_from_this(), std::move(tracker), watermark, deadline_after(timeout));
}

asio::awaitable<ExposureFlushResult> ExposureDelivery::flush_wait(std::shared_ptr<ExposureDelivery> self,
                                                                  std::shared_ptr<FlushTracker> tracker,
                                                                  uint64_t watermark, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // Read before the poll, so a record that settles between the poll and the wait is not missed.
    const uint64_t seen = self->wake_->epoch();
    if (auto r = self->flush_poll(tracker, watermark, deadline)) co_return *r;
    const auto left = deadline - Clock::now();
    (void)co_await (self->wake_->wait(seen) || async_sleep(std::min<Clock::duration>(left, kFlushRecheck)));
  }
}

ExposureFlushResult ExposureDelivery::flush(std::chrono::nanoseconds timeout) {
  // Blocks the calling thread, unlike flush_async, but waits for the same set: the records
  // unsettled at this moment, not those enqueued later.
  auto [tracker, watermark] = flush_begin();
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const uint64_t seen = wake_->epoch();
    if (auto r = flush_poll(tracker, watermark, deadline)) return *r;
    (void)wake_->wait_blocking(seen, std::min(deadline, Clock::now() + kFlushRecheck));
  }
}

void ExposureDelivery::shutdown_drain() {
  Lock lk(mu_);
  // A second call changes nothing, so no record is settled twice.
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
  // A running acknowledgement task now finds another pointer in the slot and leaves held_bytes_
  // alone.
  detached_.reset();
  held_bytes_ = 0;
  shutdown_signal_ = true;
  warn_lost_records(lk);
  // Sent only after sealed_ and shutdown_signal_ are set, so a woken task finds them true.
  shutdown_notify_->notify_waiters();
  wake_->notify_waiters();
}

void ExposureDelivery::reset_after_fork() {
  // The parent's worker and acknowledgement tasks do not exist here and a parent
  // thread may have held the lock or been changing what it guards: the child
  // starts from a fresh lock and empty holdings (the parent delivers its own
  // records). The parent's copies are left undestroyed on purpose.
  new (&mu_) std::mutex();
  {
    Lock lk(mu_);
    // sealed_ and the counters are not reset, so the child goes on with the values it inherited.
    new (&pending_) std::deque<Record>();
    new (&in_flight_) std::vector<Record>();
    new (&trackers_) std::vector<std::weak_ptr<FlushTracker>>();
    new (&detached_) std::shared_ptr<DetachedBatch>();
    held_bytes_ = 0;
    worker_active_ = false;
  }
  wake_->notify_waiters();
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
    // An unsettled record in flight counts as pending too: with 3 queued and 2 in flight, one of
    // them terminal, pendingCount is 4 and inFlightCount is 2. A detached batch adds to the
    // in-flight figures only.
    if (!r.terminal) {
      ++s.pending_count;
      s.pending_bytes += r.size;
    }
    ++s.in_flight_count;
    s.in_flight_bytes += r.size;
  }
  if (detached_) {
    s.in_flight_count += detached_->count;
    s.in_flight_bytes += detached_->bytes;
  }
  return s;
}

}  // namespace tavrilo::events
