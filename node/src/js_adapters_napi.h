// The JavaScript adapter objects of the options, as the core's interfaces: each member
// function becomes a threadsafe function, and the core's calls are queued to the JavaScript
// thread. Logger and metrics calls are fire and forget; an exposure batch is answered
// through the promise that `send` returns.
#pragma once

#include <node_api.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding_error.h"
#include "tavrilo/exposure_adapter.h"
#include "tavrilo/observability_client.h"
#include "tavrilo/output_logger.h"
#include "threadsafe_function.h"

namespace tavrilo::napi {

using OptionalTsfn = std::optional<ThreadsafeFunction>;
using MetricTags = std::optional<std::map<std::string, std::string>>;

class OutputLoggerNapi final : public OutputLogProvider {
 public:
  static Outcome<OutputLoggerNapi> from_js(napi_env env, napi_value value);

  void initialize() override;
  void debug(std::string_view tag, std::string message) override;
  void info(std::string_view tag, std::string message) override;
  void warn(std::string_view tag, std::string message) override;
  void error(std::string_view tag, std::string message) override;
  // Also releases the functions, as below.
  void shutdown() override;
  // Lets go of every JavaScript function (queued calls still run), so that a shut-down client
  // keeps nothing of the application alive; later lines are dropped.
  void release();

 private:
  void call_member(const OptionalTsfn& fn, std::function<Outcome<std::vector<napi_value>>(napi_env)> build);

  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();  // guards the functions
  OptionalTsfn initialize_, debug_, info_, warn_, error_, shutdown_;
};

class ObservabilityClientNapi final : public ObservabilityClient,
                                      public std::enable_shared_from_this<ObservabilityClientNapi> {
 public:
  static Outcome<ObservabilityClientNapi> from_js(napi_env env, napi_value value);

  asio::awaitable<void> handle_event(OpsStatsEvent event) override;
  void init() override;
  void increment(const std::string& metric, double value, const MetricTags& tags) override;
  void gauge(const std::string& metric, double value, const MetricTags& tags) override;
  void dist(const std::string& metric, double value, const MetricTags& tags) override;
  void error(const std::string& tag, const std::string& error) override;
  bool should_enable_high_cardinality_for_this_tag(const std::string& tag) override;
  std::shared_ptr<OpsStatsEventObserver> to_ops_stats_event_observer() override;

 private:
  ObservabilityClientNapi() = default;
  OptionalTsfn initialize_, increment_, gauge_, dist_, error_;
};

// `send` is unreferenced so that it never keeps the event loop alive.
class ExposureAdapterNapi final : public events::ExposureAdapter {
 public:
  static Outcome<ExposureAdapterNapi> from_js(napi_env env, napi_value value);
  // True only when the promise of `send` fulfils with exactly {accepted: true}; every other
  // outcome, a finalised function included, is false.
  asio::awaitable<bool> send(std::vector<std::string> batch) override;

 private:
  explicit ExposureAdapterNapi(ThreadsafeFunction send) : send_(std::move(send)) {}
  ThreadsafeFunction send_;
};

}  // namespace tavrilo::napi
