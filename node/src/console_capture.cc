/*
 * Turns a captured console line into an event for the client registered under an SDK key. Lines
 * with no enabled entry and the SDK's own lines are dropped silently, while an unknown or
 * disallowed level is logged as an error.
 */
#include "console_capture.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "tavrilo/console_capture.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kTag = "ConsoleCaptureRegistry";

void log_error(const std::string& message) {
  if (log_level_enabled(LogLevel::Error)) log_message(kTag, LogLevel::Error, message);
}

// The SDK's own lines must not loop back into its events.
bool carries_sdk_marker(const std::vector<std::string>& parts) {
  // One marked part drops the whole line: {"x", "[Tavrilo] ready"} is not captured.
  return std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
    return p.find("Tavrilo::") != std::string::npos || p.find("[Tavrilo]") != std::string::npos;
  });
}

}  // namespace

void capture_log_line(const std::string& level, std::vector<std::string> parts, const std::string& sdk_key,
                      std::optional<std::string> stack_trace, uint64_t captured_at_ms) {
  using events::ConsoleCaptureRegistry;
  {
    // The block gives up this share at once, so the call does not hold the entry while it checks
    // the line.
    std::shared_ptr<events::ConsoleCaptureEntry> entry = ConsoleCaptureRegistry::get_instance_for(sdk_key);
    if (!entry || !entry->enabled) return;
  }
  // Comes before the level is parsed, so an SDK line with an unknown level does not set off
  // another log line.
  if (carries_sdk_marker(parts)) return;
  std::optional<LogLineLevel> parsed = log_line_level_from_str(level);
  if (!parsed) return log_error("Failed to parse log level: " + level);
  // The client may have gone since the first look.
  std::shared_ptr<events::ConsoleCaptureEntry> entry = ConsoleCaptureRegistry::get_instance_for(sdk_key);
  if (!entry) return log_error("Failed to get and upgrade instance for key: " + sdk_key);
  const auto& allowed = entry->allowed_levels;
  if (std::find(allowed.begin(), allowed.end(), *parsed) == allowed.end()) {
    return log_error(std::string("Log level not allowed: ") + log_line_level_name(*parsed));
  }
  if (!entry->ops) return;
  ConsoleCaptureEvent event;
  event.level = level;
  // `parts` is moved from here, so the marker check has to come earlier.
  event.payload = std::move(parts);
  event.user = std::make_shared<const events::TavriloUserLoggable>(entry->user);
  event.stack_trace = std::move(stack_trace);
  event.timestamp_ms = captured_at_ms;
  entry->ops->log(std::move(event));
}

}  // namespace tavrilo::napi
