// Smallest local stand-ins for the foundation services the network code
// uses that are not shared yet (ops stats, metadata). Replaced by
// the shared headers once they are available; keep the surface small.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "output_logger.h"
#include "tavrilo_err.h"

namespace tavrilo::net {

using Status = Result<void>;

// --- ops stats -----------------------------------------------------------
enum class MarkerAction : uint8_t { Start, End };
enum class DiagnosticsContext : uint8_t { Initialize = 0, ConfigSync = 1, ApiCall = 2 };

struct Marker {
  std::string key;  // e.g. "download_config_specs"
  MarkerAction action = MarkerAction::Start;
  std::string step;
  std::optional<std::string> url;
  std::optional<uint16_t> status;
  std::optional<bool> success;
  std::optional<std::string> content_type;
  std::optional<std::string> region;
  std::optional<std::map<std::string, std::string>> error;  // name, message, code
};

struct OpsStatsEvent {
  enum class Type : uint8_t { Metric, SdkError, Marker };
  Type type = Type::Metric;
  // metric
  std::string metric_name;
  double value = 0;
  std::map<std::string, std::string> tags;
  // sdk error
  std::string tag, error_name, error_json, extra;
  // marker
  std::optional<Marker> marker;
  DiagnosticsContext context = DiagnosticsContext::Initialize;
};

class OpsStatsForInstance {
 public:
  using Observer = std::function<void(const OpsStatsEvent&)>;
  void log_metric(std::string name, double value, std::map<std::string, std::string> tags);
  void log_error(std::string tag, const TavriloErr& err, std::string extra);
  void add_marker(Marker m, DiagnosticsContext ctx);
  void set_observer(Observer o);

 private:
  void emit(const OpsStatsEvent& e);
  std::mutex mu_;
  Observer observer_;
};

// The ops-stats sender of an SDK key, created on first use.
std::shared_ptr<OpsStatsForInstance> ops_stats_for(const std::string& sdk_key);

// --- metadata ------------------------------------------------------------
struct SdkMetadataCopy {
  std::string sdk_type, sdk_version, session_id;
};
SdkMetadataCopy sdk_metadata();

std::string truncate_to_13_chars(std::string_view s);

}  // namespace tavrilo::net

