// The built-in ops-stats observers: SDK-exception reports, diagnostics
// markers turned into diagnostics events, and captured console lines turned
// into log-line events.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/keyed_registry.h"
#include "events/event_logger.h"
#include "specs/global_configs.h"
#include "net/network_client.h"
#include "observability/ops_stats_observers.h"

namespace tavrilo::events {

// Posts each distinct SDK error once (per tag and error name) to the
// exception endpoint; errors flagged to bypass de-duplication always go.
class SDKErrorsObserver final : public OpsStatsEventObserver {
 public:
  // `url`: the service's exception endpoint when absent. Give `network`
  // silent_failures, so that a failed report is not itself reported.
  SDKErrorsObserver(std::shared_ptr<net::NetworkClient> network, std::optional<std::string> url = std::nullopt);
  asio::awaitable<void> handle_event(OpsStatsEvent event) override;
  // The report body, {"exception","info","tag","extra","tavriloMetadata"}.
  [[nodiscard]] static std::string report_body(const ErrorBoundaryEvent& e);
  [[nodiscard]] size_t reported_count();

 private:
  std::shared_ptr<net::NetworkClient> network_;
  std::string url_;
  std::mutex mu_;
  std::set<std::string> seen_;
  size_t reported_ = 0;
};

// Collects diagnostics markers per context and queues them as one
// "tavrilo::diagnostics" event per context when asked to flush.
class DiagnosticsObserver final : public OpsStatsEventObserver {
 public:
  static constexpr size_t kMaxMarkersPerContext = 50;
  DiagnosticsObserver(std::weak_ptr<EventLogger> logger, std::shared_ptr<GlobalConfigs> configs);
  asio::awaitable<void> handle_event(OpsStatsEvent event) override;
  // Queues the events of `context` (All: every context) when sampled.
  void emit_diagnostics_event(ContextType context);
  [[nodiscard]] static std::string marker_json(const Marker& m);

 private:
  std::weak_ptr<EventLogger> logger_;
  std::shared_ptr<GlobalConfigs> configs_;
  std::mutex mu_;
  std::map<ContextType, std::vector<Marker>> markers_;
};

// One client's console-capture settings, registered per SDK key.
struct ConsoleCaptureEntry {
  bool enabled = false;
  std::vector<LogLineLevel> allowed_levels;
  TavriloUserLoggable user;
  std::shared_ptr<OpsStatsForInstance> ops;
};

class ConsoleCaptureRegistry {
 public:
  static ConsoleCaptureRegistry& global();
  void register_entry(const std::string& sdk_key, std::weak_ptr<ConsoleCaptureEntry> entry);
  // The live entry of `sdk_key`, or null.
  [[nodiscard]] std::shared_ptr<ConsoleCaptureEntry> get_instance(const std::string& sdk_key);
  [[nodiscard]] static std::shared_ptr<ConsoleCaptureEntry> get_instance_for(const std::string& sdk_key) {
    return global().get_instance(sdk_key);
  }

 private:
  KeyedRegistry<std::weak_ptr<ConsoleCaptureEntry>> entries_{{"ConsoleCapture", "", "Failed to acquire write lock"}};
};

// Turns captured console lines into "tavrilo::log_line" events.
class ConsoleCaptureObserver final : public OpsStatsEventObserver {
 public:
  explicit ConsoleCaptureObserver(std::weak_ptr<EventLogger> logger) : logger_(std::move(logger)) {}
  asio::awaitable<void> handle_event(OpsStatsEvent event) override;

 private:
  std::weak_ptr<EventLogger> logger_;
};

}  // namespace tavrilo::events
