/*
 * Broadcasts ops-stats events from one hub per SDK key to any number of receivers. The hub and its
 * receivers share a BroadcastState, where events sit in a bounded queue and each receiver keeps
 * its own sequence position. Sending appends under the state's mutex and then wakes waiters;
 * receiving compares the position with the queue's range to deliver an event, report a lag or
 * report closure. Deferred markers wait in a separate list and join the queue in batches.
 */
#include "observability/ops_stats.h"

#include <unordered_map>

#include "base/keyed_registry.h"
#include "base/logging_utils.h"

namespace tavrilo {

// ---- markers ----

const char* key_type_name(KeyType key) {
  // There is no default case, so the return after the switch handles values outside the
  // enumerators, such as 15.
  switch (key) {
    case KeyType::Overall: return "overall";
    case KeyType::DownloadConfigSpecs: return "download_config_specs";
    case KeyType::GetIDList: return "get_id_list";
    case KeyType::GetIDListSources: return "get_id_list_sources";
    case KeyType::CheckGate: return "check_gate";
    case KeyType::GetDynamicConfig: return "get_dynamic_config";
    case KeyType::GetExperiment: return "get_experiment";
    case KeyType::GetLayer: return "get_layer";
    case KeyType::GetParameterStore: return "get_parameter_store";
    case KeyType::GetClientInitializeResponse: return "get_client_initialize_response";
    case KeyType::LogEvent: return "log_event";
    case KeyType::ManuallyLogGateExposure: return "manually_log_gate_exposure";
    case KeyType::ManuallyLogDynamicConfigExposure: return "manually_log_dynamic_config_exposure";
    case KeyType::ManuallyLogExperimentExposure: return "manually_log_experiment_exposure";
    case KeyType::ManuallyLogLayerParameterExposure:
      return "manually_log_layer_parameter_exposure";
    case KeyType::GetEntityList: return "get_entity_list";
  }
  return "unknown";
}

const char* action_type_name(ActionType action) {
  return action == ActionType::Start ? "start" : "end";
}

const char* step_type_name(StepType step) {
  switch (step) {
    case StepType::Process: return "process";
    case StepType::NetworkRequest: return "network_request";
    case StepType::DataStoreRead: return "data_store_read";
  }
  return "process";
}

const char* context_type_name(ContextType context) {
  switch (context) {
    case ContextType::Initialize: return "initialize";
    case ContextType::ConfigSync: return "config_sync";
    case ContextType::ApiCall: return "api_call";
    case ContextType::All: return "all";
  }
  return "initialize";
}

// The time is taken at construction, so a marker that is deferred keeps the moment it was made,
// not the moment it was sent.
Marker::Marker(KeyType k, ActionType a, std::optional<StepType> s)
    : key(k), action(a), step(s), timestamp_ms(unix_now_ms()) {}

Marker Marker::with_tavrilo_err(const TavriloErr& err) && {
  error = MarkerError{err.name(), err.to_string(), std::nullopt};
  return std::move(*this);
}

// ---- channel ----

namespace detail {

// Shared ownership lets receivers drain queued events after the hub is gone. mu guards the queue,
// the counters and closed.
struct BroadcastState {
  std::mutex mu;
  // Holds the events with sequence numbers [head - buffer.size(), head).
  std::deque<std::shared_ptr<const OpsStatsEvent>> buffer;
  // The number the next event will get; it only grows, even as old events leave the buffer.
  uint64_t head = 0;
  size_t receivers = 0;
  bool closed = false;
  std::shared_ptr<Notify> notify = std::make_shared<Notify>();
};

}  // namespace detail

// Does not count itself: subscribe() has already raised receivers under the lock.
OpsStatsReceiver::OpsStatsReceiver(std::shared_ptr<detail::BroadcastState> state, uint64_t next)
    : state_(std::move(state)), next_(next) {}

// The subscription moves along with the pointer. The source is left with a null state_, so its
// destructor does not lower the count, and it must not be read from again.
OpsStatsReceiver::OpsStatsReceiver(OpsStatsReceiver&& o) noexcept
    : state_(std::move(o.state_)), next_(o.next_) {}

OpsStatsReceiver& OpsStatsReceiver::operator=(OpsStatsReceiver&& o) noexcept {
  if (this != &o) {
    // Takes over the current subscription so that its destructor releases it at the end of this
    // block. Overwriting state_ directly would leave the old channel's receiver count too high.
    OpsStatsReceiver old(std::move(*this));
    state_ = std::move(o.state_);
    next_ = o.next_;
  }
  return *this;
}

OpsStatsReceiver::~OpsStatsReceiver() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  --state_->receivers;
}

std::optional<OpsStatsReceiver::Received> OpsStatsReceiver::try_recv() {
  std::shared_ptr<const OpsStatsEvent> event;
  {
    std::lock_guard lk(state_->mu);
    // With head 1030 and 1024 events held, oldest is 6. A receiver at 2 gets Lagged{4} and moves
    // to 6, so its next call returns an event.
    const uint64_t oldest = state_->head - state_->buffer.size();
    if (next_ < oldest) {
      const uint64_t skipped = oldest - next_;
      next_ = oldest;
      return Received(Lagged{skipped});
    }
    // Closure is reported only once the receiver has caught up, so events queued before the hub's
    // destruction are still delivered.
    if (next_ == state_->head) {
      if (state_->closed) return Received(Closed{});
      return std::nullopt;
    }
    event = state_->buffer[next_ - oldest];
    ++next_;
  }
  // Copied after the lock is released; the shared pointer keeps the event alive even if a sender
  // has since pushed it out of the buffer.
  return Received(*event);  // each receiver owns its copy
}

asio::awaitable<OpsStatsReceiver::Received> OpsStatsReceiver::recv() {
  for (;;) {
    // The epoch is read before the queue is checked, so a send that lands between the check and
    // the wait is still noticed. Read afterwards, that wake-up could be missed.
    const uint64_t seen = state_->notify->epoch();
    if (auto r = try_recv()) co_return std::move(*r);
    co_await state_->notify->wait(seen);
  }
}

OpsStatsForInstance::OpsStatsForInstance()
    : state_(std::make_shared<detail::BroadcastState>()) {}

OpsStatsForInstance::~OpsStatsForInstance() {
  {
    std::lock_guard lk(state_->mu);
    // Set before the notification, so a woken receiver finds the flag and returns Closed instead
    // of waiting again.
    state_->closed = true;
  }
  state_->notify->notify_waiters();
}

void OpsStatsForInstance::log(OpsStatsEvent event) {
  if (std::holds_alternative<DiagnosticsFlushRequest>(event)) {
    // The flush must find every marker made before it.
    std::lock_guard lk(deferred_mu_);
    send_deferred_locked();
  }
  std::vector<OpsStatsEvent> one;
  one.push_back(std::move(event));
  log_all(std::move(one));
}

void OpsStatsForInstance::log_all(std::vector<OpsStatsEvent> events) {
  if (events.empty()) return;
  bool sent = false;
  {
    std::lock_guard lk(state_->mu);
    // Without receivers nothing is stored and head stays put. Checking under the lock that
    // subscribe() also takes decides clearly whether a new receiver gets this batch.
    if (state_->receivers > 0) {
      for (OpsStatsEvent& event : events) {
        state_->buffer.push_back(std::make_shared<const OpsStatsEvent>(std::move(event)));
        // Push, trim and head update happen under one lock, which keeps the sequence range
        // consistent. The 1025th event evicts the first: head becomes 1025 and the oldest number
        // 1.
        if (state_->buffer.size() > kCapacity) state_->buffer.pop_front();
        ++state_->head;
      }
      sent = true;
    }
  }
  // Waiters are woken after the mutex is released, so they do not run straight into a lock the
  // sender still holds.
  if (sent) {
    state_->notify->notify_waiters();
  } else {
    // Logs one warning per dropped event. The events were not moved from on this path.
    for (size_t i = 0; i < events.size(); ++i) log_w("OpsStats Message Queue", "Dropping ops stats event channel closed");
  }
}

// The lock order is deferred_mu_, then the channel's mutex. log_all never takes deferred_mu_, so
// calling it with that lock held does not deadlock. An empty list sends nothing.
void OpsStatsForInstance::send_deferred_locked() {
  std::vector<OpsStatsEvent> held;
  held.swap(deferred_);
  log_all(std::move(held));
}

void OpsStatsForInstance::log_diagnostics_marker_deferred(Marker marker, ContextType context) {
  std::lock_guard lk(deferred_mu_);
  deferred_.push_back(DiagnosticsEvent{std::move(marker), context});
  // The caller that adds the 128th marker sends the whole batch on its own thread.
  if (deferred_.size() >= kDeferredBatch) send_deferred_locked();
}

void OpsStatsForInstance::log_error(std::string_view tag, const TavriloErr& error) {
  log_error_with(tag, error, std::nullopt, false);
}

void OpsStatsForInstance::log_error_with(std::string_view tag, const TavriloErr& error,
                                         std::optional<std::string> extra, bool bypass_dedupe) {
  ErrorBoundaryEvent ev;
  ev.tag = std::string(tag);
  ev.exception = error.name();
  ev.info = error.json_string_or_empty();
  ev.extra = std::move(extra);
  ev.bypass_dedupe = bypass_dedupe;
  ev.error = error;
  log(std::move(ev));
}

void OpsStatsForInstance::log_diagnostics_marker(Marker marker, ContextType context) {
  log(DiagnosticsEvent{std::move(marker), context});
}

void OpsStatsForInstance::log_background_sync(uint8_t task_code, uint8_t status) {
  log(BackgroundSyncEvent{task_code, status});
}

void OpsStatsForInstance::log_metric(MetricType type, std::string name, double value,
                                     std::optional<std::map<std::string, std::string>> tags) {
  log(ObservabilityEvent{type, std::move(name), value, std::move(tags)});
}

OpsStatsReceiver OpsStatsForInstance::subscribe() {
  // The count and the start position are taken under one lock, so no event can slip in between.
  // Starting at head hides events left over from earlier subscribers.
  std::lock_guard lk(state_->mu);
  ++state_->receivers;
  return OpsStatsReceiver(state_, state_->head);
}

size_t OpsStatsForInstance::subscriber_count() const {
  std::lock_guard lk(state_->mu);
  return state_->receivers;
}

// ---- registry ----

namespace {

KeyedRegistry<std::shared_ptr<OpsStatsForInstance>>& instances() {
  // Leaving the registry allocated keeps it usable by code that still runs during static
  // destruction.
  static auto* m = new KeyedRegistry<std::shared_ptr<OpsStatsForInstance>>(  // never destroyed
      {"OpsStats", "Failed to get read guard: Failed to lock instances_map",
       "Failed to get write guard: Failed to lock instances_map"});
  return *m;
}

}  // namespace

std::shared_ptr<OpsStatsForInstance> OpsStats::get_for_instance(std::string_view sdk_key) {
  return instances().get_or_create(sdk_key, [] { return std::make_shared<OpsStatsForInstance>(); });
}

}  // namespace tavrilo
