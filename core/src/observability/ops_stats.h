#pragma once

// The ops-stats channel: components report metrics, SDK errors, diagnostics markers,
// background-sync outcomes and captured console lines as OpsStatsEvent records on one
// broadcast channel per SDK key ("OpsStats Message Queue"). Senders never wait.
//
//   auto ops = OpsStats::get_for_instance(sdk_key);
//   ops->log_error("SpecStore", err);
//   ops->log(ObservabilityEvent{MetricType::Increment, "config_no_update", 1.0, tags});
//   ops->log_diagnostics_marker(Marker(KeyType::Overall, ActionType::Start), ContextType::Initialize);
//
// Observers subscribe and receive every event sent after they subscribed:
//
//   auto rx = ops->subscribe();
//   for (;;) {
//     OpsStatsReceiver::Received r = co_await rx.recv();   // event, lagged or closed
//     if (auto* ev = std::get_if<OpsStatsEvent>(&r)) ...
//   }
//
// The channel keeps the last 1024 events; a receiver that falls further behind skips the
// oldest (it gets a Lagged result with the number skipped, then continues).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "observability/metric.h"
#include "base/err.h"
#include "runtime/runtime.h"
#include "base/timed_lock.h"

namespace tavrilo::events {
class TavriloUserLoggable;
}

namespace tavrilo {

// ---- diagnostics markers ----

enum class KeyType : uint8_t {
  Overall = 0,
  DownloadConfigSpecs = 1,
  GetIDList = 2,
  GetIDListSources = 3,
  CheckGate = 4,
  GetDynamicConfig = 5,
  GetExperiment = 6,
  GetLayer = 7,
  GetParameterStore = 8,
  GetClientInitializeResponse = 9,
  LogEvent = 10,
  ManuallyLogGateExposure = 11,
  ManuallyLogDynamicConfigExposure = 12,
  ManuallyLogExperimentExposure = 13,
  ManuallyLogLayerParameterExposure = 14,
  GetEntityList = 17,
};
// "overall", "download_config_specs", "get_id_list", "get_id_list_sources", "check_gate", ...
const char* key_type_name(KeyType key);

enum class ActionType : uint8_t { Start = 0, End = 1 };
const char* action_type_name(ActionType action);  // "start", "end"

enum class StepType : uint8_t { Process = 0, NetworkRequest = 1, DataStoreRead = 2 };
const char* step_type_name(StepType step);  // "process", "network_request", "data_store_read"

enum class ContextType : uint8_t { Initialize = 0, ConfigSync = 1, ApiCall = 2, All = 255 };
const char* context_type_name(ContextType context);  // "initialize", "config_sync", "api_call"

struct MarkerError {
  std::string name;
  std::string message;
  std::optional<std::string> code;
  bool operator==(const MarkerError&) const = default;
};

struct Marker {
  Marker(KeyType key, ActionType action, std::optional<StepType> step = std::nullopt);

  KeyType key;
  ActionType action;
  std::optional<StepType> step;
  uint64_t timestamp_ms;  // creation time, Unix milliseconds

  std::optional<uint32_t> attempt;
  std::optional<uint16_t> status_code;
  std::optional<bool> success;
  std::optional<std::string> url;
  std::optional<std::string> message;
  std::optional<std::string> source;
  std::optional<MarkerError> error;
  std::optional<std::string> content_type;
  std::optional<std::string> region;
  std::optional<bool> config_spec_ready;
  std::optional<uint32_t> id_list_count;
  std::optional<std::string> config_name;  // API-call markers: the entity name

  // Builders: Marker(k, a, s).with_url(u).with_success(true)
  Marker with_source(std::string v) && { source = std::move(v); return std::move(*this); }
  Marker with_url(std::string v) && { url = std::move(v); return std::move(*this); }
  Marker with_success(bool v) && { success = v; return std::move(*this); }
  Marker with_status_code(uint16_t v) && { status_code = v; return std::move(*this); }
  Marker with_attempt(uint32_t v) && { attempt = v; return std::move(*this); }
  Marker with_message(std::string v) && { message = std::move(v); return std::move(*this); }
  Marker with_error(MarkerError v) && { error = std::move(v); return std::move(*this); }
  Marker with_content_type(std::string v) && { content_type = std::move(v); return std::move(*this); }
  Marker with_region(std::string v) && { region = std::move(v); return std::move(*this); }
  Marker with_config_spec_ready(bool v) && { config_spec_ready = v; return std::move(*this); }
  Marker with_id_list_count(uint32_t v) && { id_list_count = v; return std::move(*this); }
  Marker with_config_name(std::string v) && { config_name = std::move(v); return std::move(*this); }
  // The error's name and (masked) display text.
  Marker with_tavrilo_err(const TavriloErr& err) &&;
};

// ---- events ----

struct ObservabilityEvent {
  MetricType metric_type = MetricType::Increment;
  std::string metric_name;
  double value = 0;
  std::optional<std::map<std::string, std::string>> tags;
};

// An SDK error for the exception reports.
struct ErrorBoundaryEvent {
  std::string tag;
  std::string exception;  // the error's name
  std::string info;       // the error's JSON form, or empty
  std::optional<std::string> extra;
  bool bypass_dedupe = false;
  std::optional<TavriloErr> error;
};

struct DiagnosticsEvent {
  Marker marker;
  ContextType context;
};

// Asks the diagnostics observer to emit the markers of `context` (All: every context) now,
// then to fire `done` when given.
struct DiagnosticsFlushRequest {
  ContextType context = ContextType::All;
  std::shared_ptr<Notify> done;
};

struct BackgroundSyncEvent {
  uint8_t task_code = 0;
  uint8_t status = 0;
};

// A console line captured from the application.
struct ConsoleCaptureEvent {
  std::string level;  // the level text as given
  std::vector<std::string> payload;
  std::shared_ptr<const events::TavriloUserLoggable> user;
  std::optional<std::string> stack_trace;
  uint64_t timestamp_ms = 0;
};

using OpsStatsEvent = std::variant<ObservabilityEvent, ErrorBoundaryEvent, DiagnosticsEvent,
                                   DiagnosticsFlushRequest, BackgroundSyncEvent,
                                   ConsoleCaptureEvent>;

// ---- channel ----

namespace detail {
struct BroadcastState;
}

class OpsStatsReceiver {
 public:
  struct Lagged {
    uint64_t skipped;
  };
  struct Closed {};
  using Received = std::variant<OpsStatsEvent, Lagged, Closed>;

  OpsStatsReceiver(OpsStatsReceiver&&) noexcept;
  OpsStatsReceiver& operator=(OpsStatsReceiver&&) noexcept;
  ~OpsStatsReceiver();

  // Waits for the next event (cancellable; await it from a spawned task or a strand).
  asio::awaitable<Received> recv();
  // The next event if one is ready; none when the receiver is caught up.
  std::optional<Received> try_recv();

 private:
  friend class OpsStatsForInstance;
  OpsStatsReceiver(std::shared_ptr<detail::BroadcastState> state, uint64_t next);
  std::shared_ptr<detail::BroadcastState> state_;
  uint64_t next_;
};

// The sending side of one SDK key's channel.
class OpsStatsForInstance {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr size_t kDeferredBatch = 128;

  OpsStatsForInstance();
  ~OpsStatsForInstance();  // closes the channel
  OpsStatsForInstance(const OpsStatsForInstance&) = delete;
  OpsStatsForInstance& operator=(const OpsStatsForInstance&) = delete;

  // Sends to every current subscriber; without one the event is dropped (logged at Warn).
  void log(OpsStatsEvent event);
  // An SDK-error event: tag, the error's name, its JSON form, no extra data, deduplicated.
  void log_error(std::string_view tag, const TavriloErr& error);
  void log_error_with(std::string_view tag, const TavriloErr& error,
                      std::optional<std::string> extra, bool bypass_dedupe);
  void log_diagnostics_marker(Marker marker, ContextType context);
  // The same, held back and sent with others in one batch (one wake-up for all of them) once
  // kDeferredBatch are held or before the next diagnostics flush request: for markers made on
  // callers' threads, which then post nothing and wake no worker.
  void log_diagnostics_marker_deferred(Marker marker, ContextType context);
  void log_background_sync(uint8_t task_code, uint8_t status);
  void log_metric(MetricType type, std::string name, double value,
                  std::optional<std::map<std::string, std::string>> tags = std::nullopt);

  OpsStatsReceiver subscribe();
  size_t subscriber_count() const;

  // The hub's own shutdown signal (listeners end when it fires).
  std::shared_ptr<Notify> shutdown_signal() const { return shutdown_; }
  void shutdown() { shutdown_->notify_waiters(); }

 private:
  // Sends `events` in order under one lock, with one wake-up.
  void log_all(std::vector<OpsStatsEvent> events);
  // Sends the held markers; called with deferred_mu_ held, so nothing overtakes them.
  void send_deferred_locked();

  std::shared_ptr<detail::BroadcastState> state_;
  std::shared_ptr<Notify> shutdown_ = std::make_shared<Notify>();
  std::mutex deferred_mu_;
  std::vector<OpsStatsEvent> deferred_;  // guarded by deferred_mu_
};

// Registry of the per-key hubs ("instances_map").
class OpsStats {
 public:
  // The key's hub, created on first use. A registry lock miss gives a fresh, unregistered hub.
  static std::shared_ptr<OpsStatsForInstance> get_for_instance(std::string_view sdk_key);
};

}  // namespace tavrilo
