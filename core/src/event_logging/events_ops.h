// Where the event-logging components report metrics and SDK errors.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavrilo_err.h"

namespace tavrilo::events {

using MetricTags = std::vector<std::pair<std::string, std::string>>;

class EventOpsReporter {
 public:
  virtual ~EventOpsReporter() = default;
  virtual void increment(const std::string& name, double value, MetricTags tags) = 0;
  virtual void sdk_error(const std::string& tag, const TavriloErr& error, MetricTags tags) = 0;
  virtual void background_sync(uint8_t /*task_code*/, bool /*ok*/) {}
};

}  // namespace tavrilo::events
