// Where the event-logging components report metrics and SDK errors.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "observability/metric.h"

namespace tavrilo {
class OpsStatsForInstance;
}

namespace tavrilo::events {

class EventOpsReporter {
 public:
  virtual ~EventOpsReporter() = default;
  virtual void increment(const std::string& name, double value, MetricTags tags) = 0;
  // An SDK-error event named `tag` (e.g. "tavrilo::log_event_failed").
  virtual void sdk_error(const std::string& tag, const TavriloErr& error, MetricTags tags) = 0;
  virtual void background_sync(uint8_t /*task_code*/, bool /*ok*/) {}
};

// Sends the reports on the client's ops-stats channel; the tags of an SDK
// error travel as a JSON object in the event's extra text.
class OpsStatsReporter final : public EventOpsReporter {
 public:
  explicit OpsStatsReporter(std::shared_ptr<OpsStatsForInstance> ops) : ops_(std::move(ops)) {}
  void increment(const std::string& name, double value, MetricTags tags) override;
  void sdk_error(const std::string& tag, const TavriloErr& error, MetricTags tags) override;
  void background_sync(uint8_t task_code, bool ok) override;

 private:
  std::shared_ptr<OpsStatsForInstance> ops_;
};

}  // namespace tavrilo::events
