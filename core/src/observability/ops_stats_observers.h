// Listener tasks that feed every ops-stats event of a client to its
// observers: the built-in SDK-errors, diagnostics and console-capture
// observers and the application's observability client.
#pragma once

#include <asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "observability/ops_stats.h"
#include "base/err.h"
#include "runtime/runtime.h"

namespace tavrilo {

class OpsStatsEventObserver {
 public:
  virtual ~OpsStatsEventObserver() = default;
  // Owns the event; the listener waits for it before receiving the next one.
  virtual asio::awaitable<void> handle_event(OpsStatsEvent event) = 0;
};

// The application's metrics client.
class ObservabilityClient : public OpsStatsEventObserver {
 public:
  virtual void init() = 0;
  virtual void increment(const std::string& metric, double value,
                         const std::optional<std::map<std::string, std::string>>& tags) = 0;
  virtual void gauge(const std::string& metric, double value,
                     const std::optional<std::map<std::string, std::string>>& tags) = 0;
  virtual void dist(const std::string& metric, double value,
                    const std::optional<std::map<std::string, std::string>>& tags) = 0;
  virtual void error(const std::string& tag, const std::string& error) = 0;
  virtual bool should_enable_high_cardinality_for_this_tag(const std::string& tag) = 0;
  virtual std::shared_ptr<OpsStatsEventObserver> to_ops_stats_event_observer() = 0;
};

inline constexpr std::string_view kOpsStatsListenTag = "opts_stats_listen_for";

// Subscribes now and spawns one listener; false when it could not be spawned.
[[nodiscard]] bool start_ops_stats_listener(const std::shared_ptr<TavriloRuntime>& runtime,
                                            const std::shared_ptr<OpsStatsForInstance>& hub,
                                            std::weak_ptr<OpsStatsEventObserver> observer);

// The three built-in listeners, then the application's client (calling its
// `init` first when `initialize_client`). True when every listener tried was
// spawned; a missing or released client is skipped.
[[nodiscard]] bool start_ops_stats_observers(const std::shared_ptr<TavriloRuntime>& runtime,
                                             const std::shared_ptr<OpsStatsForInstance>& hub,
                                             const std::shared_ptr<OpsStatsEventObserver>& sdk_errors,
                                             const std::shared_ptr<OpsStatsEventObserver>& diagnostics,
                                             const std::shared_ptr<OpsStatsEventObserver>& console_capture,
                                             std::weak_ptr<ObservabilityClient> observability_client,
                                             bool initialize_client);

}  // namespace tavrilo
