/*
 * Queues events and sends them in batches through the adapter, from a background loop, on demand
 * or at shutdown. Adding an event wakes the loop when the queue does not simply accept it, and the
 * loop starts scheduled and limit flushes. Each flush takes flush_mu_, has prepare_for_flush cut
 * pending records into batches, and passes these to send_batch, whose result may move the shared
 * flush interval and sends a failed batch to handle_failure. Shutdown depends on order: the loop
 * and the spawned flushes end before the final flush takes what is left.
 */
#include "events/event_logger.h"

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <charconv>
#include <cstdlib>
#include <thread>

#include "base/output_logger.h"
#include "base/thread_number.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "EvtLogger";

bool is_network_kind(const TavriloErr& e, NetworkError::Kind k) {
  return e.network_error() && e.network_error()->kind() == k;
}

// Takes the variable only when its whole text is a number that fits T: for uint8_t, "12x" and
// "300" both give the fallback, as do an unset and an empty variable.
template <class T>
T env_or(const char* name, T fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::string_view s(v);
  T out{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return fallback;
  return out;
}

// A configured flush interval replaces the maximum but never goes below the minimum: with a
// minimum of 1000, a setting of 200 gives a maximum of 1000.
EventLoggerSettings with_flush_interval(EventLoggerSettings s) {
  if (s.flush_interval_ms) s.max_flush_interval_ms = std::max(*s.flush_interval_ms, s.min_flush_interval_ms);
  return s;
}

}  // namespace

std::string_view flush_type_text(FlushType t) {
  switch (t) {
    case FlushType::ScheduledMaxTime: return "Scheduled (Max Time)";
    case FlushType::ScheduledFullBatch: return "Scheduled (Full Batch)";
    case FlushType::Limit: return "Limit";
    case FlushType::Manual: return "Manual";
    case FlushType::Shutdown: return "Shutdown";
  }
  return "Manual";
}

EventLoggerSettings EventLoggerSettings::from_env() {
  EventLoggerSettings s;
  s.min_flush_interval_ms = env_or<uint64_t>("TAVRILO_TEST_OVERRIDE_MIN_FLUSH_INTERVAL_MS", s.min_flush_interval_ms);
  s.max_flush_interval_ms = env_or<uint64_t>("TAVRILO_TEST_OVERRIDE_MAX_FLUSH_INTERVAL_MS", s.max_flush_interval_ms);
  s.tick_interval_ms = env_or<uint64_t>("TAVRILO_TEST_OVERRIDE_TICK_INTERVAL_MS", s.tick_interval_ms);
  s.max_log_event_retries = env_or<uint8_t>("TAVRILO_TEST_OVERRIDE_MAX_LOG_EVENT_RETRIES", s.max_log_event_retries);
  return s;
}

EventLogger::EventLogger(Deps deps)
    : queue_(std::move(deps.queue)),
      adapter_(std::move(deps.adapter)),
      ops_(std::move(deps.ops)),
      sdk_metadata_(std::move(deps.sdk_metadata)),
      settings_(with_flush_interval(deps.settings)),
      interval_ms_(settings_.max_flush_interval_ms),
      last_flush_ms_(unix_now_ms()),
      runtime_(deps.runtime ? std::move(deps.runtime) : TavriloRuntime::create()) {}

EventLogger::~EventLogger() {
  // The loop holds the logger only weakly between rounds: it ends at its next wake.
  stop_generation_.fetch_add(1);
  stop_notify_->notify_waiters();
}

// The epoch is read before locked_ is tested, so an unlock that falls between the test and the
// wait still ends the wait. mu_ is released before suspending, and a woken waiter has to test the
// flag again because unlock wakes all of them.
asio::awaitable<EventLogger::FlushMutex::Guard> EventLogger::FlushMutex::lock() {
  for (;;) {
    const uint64_t seen = released_->epoch();
    {
      std::lock_guard lk(mu_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
    }
    co_await released_->wait(seen);
  }
}

void EventLogger::FlushMutex::unlock() {
  {
    std::lock_guard lk(mu_);
    locked_ = false;
  }
  released_->notify_waiters();
}

// Clears the flag in a forked child, where the coroutine that held the guard will not run to
// release it.
void EventLogger::FlushMutex::reset() { unlock(); }

// Can be called repeatedly; a running loop is left alone. shut_down_ is read under start_mu_,
// where shutdown_async sets it, so a loop is either spawned before shutdown goes on to wait for it
// or not spawned at all.
void EventLogger::start_background_task() {
  std::lock_guard lk(start_mu_);
  if (shut_down_.load()) return;
  const pid_t me = ::getpid();
  if (started_pid_ != 0 && started_pid_ != me) {
    // Forked: the parent's flush and limit-flush tasks do not exist here.
    flush_mu_.reset();
    limit_permit_taken_.store(false);
  }
  auto running = runtime_->has_running_task(kEventLoopTag);
  if (running.ok() && running.value()) return;
  auto id = runtime_->spawn(kEventLoopTag, run_loop(weak_from_this(), stop_generation_.load()));
  if (!id.ok()) {
    log_message(kTag, LogLevel::Error, "Failed to spawn background task: " + id.error().to_string());
    return;
  }
  started_pid_ = me;
}

void EventLogger::set_round_hook(std::function<void()> hook) {
  std::lock_guard lk(hooks_mu_);
  round_hook_ = std::move(hook);
}

void EventLogger::set_ready_event_sink(std::function<void(TavriloEventInternal)> sink) {
  std::lock_guard lk(hooks_mu_);
  ready_sink_ = std::move(sink);
}

void EventLogger::enqueue_event(QueuedEvent&& event, EventClass cls) { after_add(queue_->add(std::move(event), cls)); }

void EventLogger::enqueue_event(QueuedExposure&& exposure, const SamplingVerdict& verdict) {
  after_add(queue_->add(std::move(exposure), verdict, EventClass::Standard));
}

// A drop is only counted here and is reported by the next prepare_for_flush.
void EventLogger::after_add(QueueAddResult r) {
  if (r == QueueAddResult::Accepted) return;
  if (r == QueueAddResult::Dropped) dropped_at_add_.fetch_add(1, std::memory_order_relaxed);
  flush_notify_->notify_waiters();
}

// Threads on different stripes do not share a lock. `last` lets a run of checks on one name skip
// the map search; std::map nodes stay in place on insertion, so the pointer holds until the map is
// swapped out.
void EventLogger::count_non_exposed_check(std::string_view name) {
  const size_t stripe = thread_number() % kCheckCountStripes;
  CheckCounts& c = non_exposed_checks_[stripe];
  std::lock_guard lk(c);
  if (c.last != nullptr && c.last->first == name) {
    ++c.last->second;
    return;
  }
  auto it = c.counts.find(name);
  if (it == c.counts.end()) {
    it = c.counts.emplace(std::string(name), 0).first;
  }
  ++it->second;
  c.last = &*it;
}

// Swaps each stripe's map out under its lock and adds them up outside it: 3 checks of a name in
// one stripe and 2 in another become 5.
void EventLogger::log_non_exposed_checks() {
  std::map<std::string, uint64_t, std::less<>> counts;
  for (CheckCounts& c : non_exposed_checks_) {
    std::map<std::string, uint64_t, std::less<>> taken;
    {
      std::lock_guard lk(c);
      taken.swap(c.counts);
      // The node now belongs to `taken`; a kept pointer would count into memory about to be freed.
      c.last = nullptr;
    }
    if (counts.empty()) {
      counts.swap(taken);
      continue;
    }
    for (auto& [name, n] : taken) counts[name] += n;
  }
  if (counts.empty()) return;
  EventMap m;
  for (const auto& [name, n] : counts) m.set(name, EventValue::number(n));
  EventMap meta;
  meta.set_text("checks", m.to_json());
  TavriloEventInternal ev = TavriloEventInternal::new_custom(TavriloUserLoggable::empty(),
                                                             "tavrilo::non_exposed_checks", std::nullopt,
                                                             std::move(meta));
  // The sink is copied so that it runs without hooks_mu_ held and may itself call
  // set_ready_event_sink.
  std::function<void(TavriloEventInternal)> sink;
  {
    std::lock_guard lk(hooks_mu_);
    sink = ready_sink_;
  }
  if (sink) {
    sink(std::move(ev));
  } else {
    enqueue_event(QueuedEvent(std::move(ev)), EventClass::Standard);
  }
}

// A strong reference is taken only around the work, so an idle loop does not keep the logger
// alive; the two Notify objects are shared because the wait can outlast it. A changed generation
// ends the loop.
asio::awaitable<void> EventLogger::run_loop(std::weak_ptr<EventLogger> weak, uint64_t generation) {
  using namespace asio::experimental::awaitable_operators;
  std::shared_ptr<Notify> stop, flush;
  std::chrono::milliseconds tick{};
  {
    auto self = weak.lock();
    if (!self) co_return;
    stop = self->stop_notify_;
    flush = self->flush_notify_;
    tick = std::chrono::milliseconds(std::max<uint64_t>(self->settings_.tick_interval_ms, 1));  // never a spin
  }
  // A wake-up while the loop was busy (or not yet running) is kept for its next wait.
  uint64_t flush_seen = 0;
  for (;;) {
    // Read before the generation check: a stop that comes after the check has moved the epoch, so
    // the wait below returns at once.
    const uint64_t stop_seen = stop->epoch();
    {
      auto self = weak.lock();
      if (!self || self->stop_generation_.load() != generation) co_return;
    }
    // A full batch is sent at once, whatever the interval: waiting for it loses events under load.
    const size_t woke = (co_await (async_sleep(tick) || stop->wait(stop_seen) || flush->wait(flush_seen))).index();
    auto self = weak.lock();
    if (!self || self->stop_generation_.load() != generation) co_return;
    if (woke == 1) continue;
    if (woke == 2) {
      // Taken before the spawn, so a signal raised later starts another round. A round woken by
      // the tick leaves flush_seen alone and thus keeps a signal that came with it.
      flush_seen = flush->epoch();
      self->spawn_limit_flush();
    } else {
      const uint64_t now = unix_now_ms();
      const uint64_t last = self->last_flush_ms_.load();
      // Past the current interval only a full batch goes; past the maximum a partial one goes too.
      // With an interval of 2000 and a maximum of 10000, 30 events of a 100-event batch wait at
      // 3000 ms and are sent at 10001 ms. Adding to `last` avoids an unsigned wrap when the clock
      // is set back.
      if (last + self->interval_ms_.load() < now) {
        const bool full = self->queue_->has_full_batch();
        if (full || last + self->settings_.max_flush_interval_ms < now) {
          // Stored before the send, so a failed flush also waits out the interval before the next
          // scheduled one.
          self->last_flush_ms_.store(now);
          const bool sent = co_await self->flush_next_batch_async(full ? FlushType::ScheduledFullBatch
                                                                        : FlushType::ScheduledMaxTime);
          // The full batches behind this one follow at once.
          if (sent && self->queue_->has_full_batch()) self->spawn_limit_flush();
        }
      }
    }
    self->after_round();
  }
}

void EventLogger::after_round() {
  std::function<void()> hook;
  {
    std::lock_guard lk(hooks_mu_);
    hook = round_hook_;
  }
  if (hook) hook();
  if (ops_) ops_->background_sync(255, true);
}

// The exchange admits one limit flush at a time; a request made meanwhile ends here. A failed
// spawn must give the permit back, or no later limit flush could start.
void EventLogger::spawn_limit_flush() {
  if (limit_permit_taken_.exchange(true)) return;
  auto id = runtime_->spawn(kLimitFlushTag, run_limit_flush(shared_from_this()));
  if (!id.ok()) {
    limit_permit_taken_.store(false);
    log_message(kTag, LogLevel::Error, "Failed to spawn limit flush task: " + id.error().to_string());
  }
}

// The permit is released by a destructor so that an exception or cancellation frees it too. `self`
// is a parameter and outlives the local permit, which keeps the raw pointer valid. The release
// comes before the notification, since the woken loop needs the permit to spawn.
asio::awaitable<void> EventLogger::run_limit_flush(std::shared_ptr<EventLogger> self) {
  struct Permit {
    EventLogger* logger;
    bool sent = false;
    ~Permit() {
      logger->limit_permit_taken_.store(false);
      // A batch filled while the permit was held found no flush to start: start one now. After
      // a failure the interval decides when to try again.
      if (sent && logger->queue_->has_full_batch()) logger->flush_notify_->notify_waiters();
    }
  } permit{self.get()};
  do {
    log_message(kTag, LogLevel::Debug, "Attempting limit flush");
    permit.sent = co_await self->flush_front_batches_async(FlushType::Limit, kLimitFlushConcurrency);
  } while (permit.sent && self->queue_->has_full_batch());
}

void EventLogger::warn_dropped(uint64_t dropped) {
  if (!log_level_enabled(LogLevel::Warn)) return;
  log_message(kTag, LogLevel::Warn,
         "Too many events. Dropped " + std::to_string(dropped) + ". Approx pending events " +
             std::to_string(queue_->pending_count()) + ". Max pending batches " +
             std::to_string(queue_->max_pending_batches()) + ". Max queue size " +
             std::to_string(queue_->batch_size()));
}

void EventLogger::report_drop(uint64_t dropped, const std::string& message, FlushType type) {
  if (!ops_) return;
  ops_->sdk_error("tavrilo::log_event_dropped_event_count", TavriloErr::LogEventError(message),
                  {{"eventCount", std::to_string(dropped)},
                   {"loggingInterval", std::to_string(interval_ms_.load())},
                   {"batchSize", std::to_string(queue_->batch_size())},
                   {"maxPendingBatches", std::to_string(queue_->max_pending_batches())},
                   {"flushType", std::string(flush_type_text(type))}});
}

// Runs under flush_mu_ in each of its callers. The check counts come first so that their event,
// when queued, is drained into this same flush. With no pending records the ring stays as it is,
// partial batches included.
void EventLogger::prepare_for_flush(FlushType type) {
  log_non_exposed_checks();
  if (uint64_t dropped = dropped_at_add_.exchange(0)) {
    warn_dropped(dropped);
    report_drop(dropped, "Dropped events due to max pending event batches limit", FlushType::Limit);
  }
  struct Item {
    TavriloEventInternal event;
    RetentionTicket ticket;
    uint8_t attempts;
  };
  std::vector<Item> items;
  items.reserve(queue_->pending_count());
  // Each event is made from its record in the record's slot.
  queue_->drain_pending_shards([&](QueuedEvent&& queued, RetentionTicket&& ticket) {
    const bool exposure = queued.is_exposure();
    TavriloEventInternal ev = std::move(queued).into_event();
    if (exposure) ticket.shrink_to(ev.json_size());
    items.push_back(Item{std::move(ev), std::move(ticket), 0});
  });
  if (items.empty()) return;

  const size_t batch_size = queue_->batch_size();
  const size_t max_batches = queue_->max_pending_batches();
  uint64_t dropped = 0;
  // Full batches keep their place; partial ones are dissolved behind the new events. With a batch
  // size of 100, a ring of 100 and 30 events and 90 new ones, the 120 loose events are cut into
  // 100 and 20, and the ring ends as 100, 100, 20.
  bool locked = queue_->with_batches([&](std::deque<EventBatch>& ring) {
    std::deque<EventBatch> kept;
    for (auto& b : ring) {
      if (b.events.size() >= batch_size) {
        kept.push_back(std::move(b));
        continue;
      }
      // A partial batch is cut again with the new events; its events keep
      // their attempt count so the retry limit holds under steady traffic.
      for (size_t i = 0; i < b.events.size(); ++i) {
        items.push_back(Item{std::move(b.events[i]), std::move(b.tickets[i]), b.attempts});
      }
    }
    for (size_t i = 0; i < items.size(); i += batch_size) {
      EventBatch nb;
      size_t end = std::min(items.size(), i + batch_size);
      nb.events.reserve(end - i);
      nb.tickets.reserve(end - i);
      for (size_t j = i; j < end; ++j) {
        // A batch has a single count: 90 new events with 0 attempts and 10 old ones with 2 make a
        // batch at 2.
        nb.attempts = std::max(nb.attempts, items[j].attempts);
        nb.events.push_back(std::move(items[j].event));
        nb.tickets.push_back(std::move(items[j].ticket));
      }
      kept.push_back(std::move(nb));
    }
    // Drops from the front and allows one batch over the limit: with a maximum of 20, 23 batches
    // shrink to 21.
    while (kept.size() > max_batches + 1) {
      dropped += kept.front().events.size();
      kept.pop_front();
    }
    ring = std::move(kept);
  });
  if (!locked) {
    log_message("EventQueue", LogLevel::Error, "Failed to acquire write lock");
    log_message(kTag, LogLevel::Error, "prepare_event_queue_for_flush lock failure");
    return;
  }
  if (dropped > 0) {
    warn_dropped(dropped);
    report_drop(dropped, "Dropped events due to event queue limit", type);
  }
}

// The guard lives in the coroutine frame until the send has ended, so flushes do not overlap.
// False means an empty queue or a failed send.
asio::awaitable<bool> EventLogger::flush_next_batch_async(FlushType type) {
  auto guard = co_await flush_mu_.lock();
  prepare_for_flush(type);
  std::optional<EventBatch> batch = queue_->pop_front_batch();
  if (!batch) co_return false;
  co_return (co_await send_batch(std::move(*batch), type, SendMode::Next)).ok;
}

// Takes up to `most` batches under one guard and sends them side by side. A single success gives
// true, even when other batches failed.
asio::awaitable<bool> EventLogger::flush_front_batches_async(FlushType type, size_t most) {
  auto guard = co_await flush_mu_.lock();
  prepare_for_flush(type);
  std::deque<EventBatch> batches;
  while (batches.size() < most) {
    std::optional<EventBatch> batch = queue_->pop_front_batch();
    if (!batch) break;
    batches.push_back(std::move(*batch));
  }
  if (batches.empty()) co_return false;
  const std::vector<SendOutcome> outcomes = co_await send_each(std::move(batches), type, SendMode::Next);
  co_return std::any_of(outcomes.begin(), outcomes.end(), [](const SendOutcome& o) { return o.ok; });
}

// Sends one batch and settles what becomes of it. Next moves the interval both ways, AllManual
// only lengthens it on failure, and AllFinal leaves it alone and gives a failed batch no retry.
asio::awaitable<EventLogger::SendOutcome> EventLogger::send_batch(EventBatch batch, FlushType type,
                                                                  SendMode mode) {
  uint64_t diagnostics = 0;
  // Each event has its own ticket. Ten events with 3 diagnostics tickets leave 7 standard ones,
  // and such a batch raises all three kind counters.
  for (const auto& t : batch.tickets) diagnostics += t.event_class() == EventClass::Diagnostics;
  const uint64_t standard = batch.events.size() - diagnostics;
  attempts_.fetch_add(1);
  if (diagnostics > 0) diagnostic_batches_.fetch_add(1);
  if (standard > 0) standard_batches_.fetch_add(1);
  if (diagnostics > 0 && standard > 0) combined_batches_.fetch_add(1);

  LoggingMetadata meta;
  if (sdk_metadata_) {
    meta.sdk = sdk_metadata_();
  } else if (auto m = TavriloMetadata::get_copy_for_logging()) {
    meta.sdk = std::move(*m);
  }
  meta.flush_type = flush_type_text(type);
  meta.flushing_interval_ms = interval_ms_.load();
  meta.batch_size = queue_->batch_size();
  meta.max_pending_batches = queue_->max_pending_batches();
  LogEventRequest req = to_log_event_request(batch, std::move(meta));
  // A final send shares its tickets through final_sends_, so that abandon_unsent can take them
  // while the request is still running.
  std::shared_ptr<FinalSend> final_send;
  if (mode == SendMode::AllFinal) {
    final_send = std::make_shared<FinalSend>();
    final_send->tickets = std::move(batch.tickets);
    std::lock_guard lk(final_sends_mu_);
    final_sends_.push_back(final_send);
  }
  Result<bool> result = TavriloErr::LogEventError("No event logging adapter");
  if (adapter_) {
    try {
      result = co_await adapter_->log_events(std::move(req));
    } catch (...) {
      // Cancelled (the runtime is stopping): the batch stays queued for the final flush.
      if (!final_send) queue_->push_back_batch(std::move(batch));
      // A final batch is not pushed back: its tickets stay listed in final_sends_, where
      // abandon_unsent counts them.
      throw;
    }
  }
  if (final_send) {
    {
      std::lock_guard lk(final_sends_mu_);
      std::erase(final_sends_, final_send);
    }
    // The lock settles the race with abandon_unsent: either that has set `abandoned` and counted
    // the tickets, or they are taken back here and it finds none.
    std::lock_guard lk(final_send->mu);
    // Shutdown already counted this batch as dropped and returned.
    if (final_send->abandoned) co_return SendOutcome{false, TavriloErr::LogEventError("Shutdown timed out")};
    batch.tickets = std::move(final_send->tickets);
  }
  // Clamped, since 255 + 1 would wrap to 0 in a uint8_t and start the retries anew.
  batch.attempts = static_cast<uint8_t>(std::min<int>(batch.attempts + 1, 255));

  std::optional<TavriloErr> err;
  if (result.ok() && result.value()) {
    accepted_standard_.fetch_add(standard);
    accepted_diagnostics_.fetch_add(diagnostics);
    if (ops_) ops_->increment("events_successfully_sent_count", static_cast<double>(batch.events.size()), {});
  } else if (result.ok()) {
    failures_.fetch_add(1);
    err = TavriloErr::LogEventError("Unknown Failure");
  } else if (is_network_kind(result.error(), NetworkError::Kind::DisableNetworkOn)) {
    // The network is switched off on purpose: nothing to retry.
  } else {
    failures_.fetch_add(1);
    err = result.error();
  }

  // `err` is also unset when the network is switched off: the outcome is then ok, no accepted or
  // failure counter rises, and the batch is let go.
  if (!err) {
    if (mode == SendMode::Next) {
      uint64_t was = interval_ms_.load();
      // Halves down to the minimum: with a minimum of 1000, 5000 becomes 2500 and 1500 becomes
      // 1000, not 750.
      uint64_t now = std::max(was / 2, settings_.min_flush_interval_ms);
      interval_ms_.store(now);
      if (now != was) {
        log_message("FlushInterval", LogLevel::Debug,
               "Flush interval adjusted for success: was " + std::to_string(was) + "ms, now " +
                   std::to_string(now) + "ms");
      }
    }
    co_return SendOutcome{true, std::nullopt};
  }
  if (mode != SendMode::AllFinal) {
    uint64_t was = interval_ms_.load();
    uint64_t now = std::min(was * 2, settings_.max_flush_interval_ms);
    interval_ms_.store(now);
    log_message("FlushInterval", LogLevel::Debug,
           "Flush interval adjusted for failure: was " + std::to_string(was) + "ms, now " + std::to_string(now) +
               "ms");
  }
  handle_failure(std::move(batch), type, *err, mode == SendMode::AllFinal);
  co_return SendOutcome{false, std::move(err)};
}

// `attempts` already includes the send that just failed. With a retry limit of 3, counts 1 to 3
// may be requeued and 4 is dropped.
void EventLogger::handle_failure(EventBatch batch, FlushType type, const TavriloErr& err, bool final_failure) {
  const uint64_t count = batch.events.size();
  if (final_failure || is_network_kind(err, NetworkError::Kind::RequestNotRetryable) ||
      batch.attempts > settings_.max_log_event_retries) {
    if (log_level_enabled(LogLevel::Warn)) {
      log_message(kTag, LogLevel::Warn,
             std::string(flush_type_text(type)) + " flush failed after " + std::to_string(batch.attempts) +
                 " attempt(s). " + std::to_string(count) + " Event(s) will be dropped. " + err.to_string());
    }
    if (ops_) {
      ops_->sdk_error("tavrilo::log_event_failed", TavriloErr::LogEventError("Log event failed"),
                      {{"eventCount", std::to_string(count)}, {"flushType", std::string(flush_type_text(type))}});
    }
    return;
  }
  // Requeued at the back, behind the batches already waiting. When more than the maximum are
  // waiting, the batch is dropped and reported instead.
  if (queue_->batch_count() <= queue_->max_pending_batches()) {
    log_message("EventQueue", LogLevel::Debug,
           "Requeueing batch with " + std::to_string(count) + " events and " + std::to_string(batch.attempts) +
               " attempts to flush");
    queue_->push_back_batch(std::move(batch));
    return;
  }
  warn_dropped(count);
  report_drop(count, "Dropped events due to max pending event batches limit", type);
}

// Static, with the logger as a parameter, so that the coroutine frame owns a reference until the
// send has ended.
asio::awaitable<EventLogger::SendOutcome> EventLogger::run_send(std::shared_ptr<EventLogger> self,
                                                                 EventBatch batch, FlushType type, SendMode mode) {
  co_return co_await self->send_batch(std::move(batch), type, mode);
}

// Attempts each batch even if another fails, and returns the first error in batch order. Waiting
// for the limit flush has to come before the guard, because that flush needs flush_mu_ to finish.
asio::awaitable<Result<void>> EventLogger::flush_all_pending_batches_async(FlushType type) {
  if (type == FlushType::Manual) co_await runtime_->await_tasks_with_tag(std::string(kLimitFlushTag));
  auto guard = co_await flush_mu_.lock();
  prepare_for_flush(type);
  std::deque<EventBatch> batches = queue_->take_all_batches();
  if (batches.empty()) co_return Result<void>();
  const SendMode mode = type == FlushType::Manual ? SendMode::AllManual : SendMode::AllFinal;
  std::vector<SendOutcome> outcomes = co_await send_each(std::move(batches), type, mode);
  for (auto& o : outcomes) {
    if (o.error) co_return std::move(*o.error);
  }
  co_return Result<void>();
}

// Gives each batch its own strand, so sends can run in parallel, and waits for all of them.
// Outcomes are stored by index and keep batch order whichever ends first.
asio::awaitable<std::vector<EventLogger::SendOutcome>> EventLogger::send_each(std::deque<EventBatch> batches,
                                                                               FlushType type, SendMode mode) {
  struct Join {
    std::mutex mu;
    size_t left = 0;
    std::vector<SendOutcome> outcomes;
    std::shared_ptr<Notify> done = std::make_shared<Notify>();
  };
  // Shared with the completion handlers, which can outlast a cancelled caller. `left` is complete
  // before the first spawn, so an early finish cannot bring it to zero too soon.
  auto join = std::make_shared<Join>();
  join->left = batches.size();
  join->outcomes.resize(batches.size());
  auto handle = runtime_->get_handle();
  const asio::any_io_executor executor =
      handle.ok() ? asio::any_io_executor(handle.value()) : co_await asio::this_coro::executor;
  for (size_t i = 0; i < batches.size(); ++i) {
    asio::co_spawn(asio::make_strand(executor), run_send(shared_from_this(), std::move(batches[i]), type, mode),
                   [join, i](std::exception_ptr e, SendOutcome o) {
                     // A send that throws still counts as finished, so the waiter below reaches
                     // zero.
                     if (e) o = SendOutcome{false, TavriloErr::LogEventError("HTTP queue flush failed or was interrupted")};
                     {
                       std::lock_guard lk(join->mu);
                       join->outcomes[i] = std::move(o);
                       --join->left;
                     }
                     join->done->notify_waiters();
                   });
  }
  for (;;) {
    const uint64_t seen = join->done->epoch();
    {
      std::lock_guard lk(join->mu);
      if (join->left == 0) break;
    }
    co_await join->done->wait(seen);
  }
  co_return std::move(join->outcomes);
}

// Counts and gives up what is unsent: 40 events in running final sends, 5 pending and 100 in
// batches give 145. Tickets are swapped out under the lock and destroyed after it.
uint64_t EventLogger::abandon_unsent() {
  uint64_t dropped = 0;
  std::vector<std::shared_ptr<FinalSend>> sends;
  {
    std::lock_guard lk(final_sends_mu_);
    sends.swap(final_sends_);
  }
  for (const auto& send : sends) {
    std::vector<RetentionTicket> released;
    {
      std::lock_guard lk(send->mu);
      send->abandoned = true;
      released.swap(send->tickets);
    }
    dropped += released.size();
  }
  dropped += queue_->drain_pending_shards().size();
  for (const EventBatch& b : queue_->take_all_batches()) dropped += b.events.size();
  if (dropped > 0 && log_level_enabled(LogLevel::Warn)) {
    log_message(kTag, LogLevel::Warn,
                "Shutdown flush did not finish in time. " + std::to_string(dropped) + " Event(s) will be dropped.");
  }
  return dropped;
}

// The flag keeps new loops from starting, and the generation changes before the signal so that the
// woken loop sees it. The loop is awaited first because it can spawn limit flushes; after the
// tagged tasks have ended, the last flush finds the batches they pushed back.
asio::awaitable<Result<void>> EventLogger::shutdown_async() {
  {
    std::lock_guard lk(start_mu_);
    shut_down_.store(true);
  }
  stop_generation_.fetch_add(1);
  stop_notify_->notify_waiters();
  co_await runtime_->await_tasks_with_tag(std::string(kEventLoopTag));
  co_await runtime_->await_tasks_with_tag(std::string(kLimitFlushTag));
  co_await runtime_->await_tasks_with_tag(std::string(kObservedFlushTag));
  co_return co_await flush_all_pending_batches_async(FlushType::Shutdown);
}

namespace {

// Runs a logger coroutine to its end from plain code; never throws.
template <class T>
T run_blocking(asio::awaitable<T> aw, T on_failure) {
  try {
    return block_on(std::move(aw));
  } catch (const std::exception& e) {
    log_message(kTag, LogLevel::Error, std::string("Flush could not run: ") + e.what());
    return on_failure;
  }
}

}  // namespace

// False covers an empty queue, a failed send and a coroutine that threw alike.
bool EventLogger::flush_next_batch(FlushType type) { return run_blocking(flush_next_batch_async(type), false); }

Result<void> EventLogger::flush_all_pending_batches(FlushType type) {
  return run_blocking(flush_all_pending_batches_async(type),
                      Result<void>(TavriloErr::LogEventError("HTTP queue flush failed or was interrupted")));
}

Result<void> EventLogger::shutdown() {
  return run_blocking(shutdown_async(),
                      Result<void>(TavriloErr::LogEventError("HTTP queue flush failed or was interrupted")));
}

// The counters are loaded one by one, so a call made during a send can show the attempt without
// its outcome.
EventLoggerDeliveryStats EventLogger::delivery_stats() const {
  EventLoggerDeliveryStats s;
  s.attempts = attempts_.load();
  s.combined_batches = combined_batches_.load();
  s.diagnostic_batches = diagnostic_batches_.load();
  s.standard_batches = standard_batches_.load();
  s.failures = failures_.load();
  s.accepted_standard = accepted_standard_.load();
  s.accepted_diagnostics = accepted_diagnostics_.load();
  return s;
}

}  // namespace tavrilo::events
