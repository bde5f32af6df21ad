// The event record the service receives, its exact JSON text and byte count,
// and the builders of the SDK's internal events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_value.h"
#include "eval/evaluation_types.h"
#include "events/user_loggable.h"
#include "base/output_logger.h"

namespace tavrilo::events {

using eval::SecondaryExposure;
using SecondaryExposures = std::vector<SecondaryExposure>;

// The {"gate","gateValue","ruleID"} object, and the list of them.
void write_secondary_exposure(json::JsonWriter& w, const SecondaryExposure& se);
void write_secondary_exposures(json::JsonWriter& w, const SecondaryExposures& list);

struct TavriloEventInternal {
  std::string event_name;
  std::optional<EventValue> value;
  std::optional<EventMap> metadata;
  std::optional<EventMap> tavrilo_metadata;
  TavriloUserLoggable user;
  uint64_t time = 0;
  std::optional<std::vector<SecondaryExposure>> secondary_exposures;

  // Byte length of append_json's output, computed without writing.
  [[nodiscard]] uint64_t json_size() const;
  void write_json(json::JsonWriter& w) const;
  [[nodiscard]] std::string to_json() const {
    std::string s;
    json::JsonWriter w(&s);
    write_json(w);
    return s;
  }

  [[nodiscard]] static TavriloEventInternal new_custom(TavriloUserLoggable user, std::string name,
                                                       std::optional<EventValue> value,
                                                       std::optional<EventMap> metadata);
  [[nodiscard]] static TavriloEventInternal new_diagnostics(EventMap text_metadata);
  // Completes an event; repeated secondary exposures are left out.
  [[nodiscard]] static TavriloEventInternal with_secondary_exposures(
      TavriloEventInternal base, uint64_t time, TavriloUserLoggable user,
      std::optional<std::vector<SecondaryExposure>> secondary);
};


// "tavrilo::log_line": metadata "status", "source", "log_level" plus extras.
[[nodiscard]] TavriloEventInternal new_log_line(TavriloUserLoggable user, LogLineLevel level,
                                                std::optional<std::string> message,
                                                std::optional<EventMap> metadata,
                                                std::optional<uint64_t> time, std::string_view sdk_type);

[[nodiscard]] uint64_t unix_now_ms();

}  // namespace tavrilo::events
