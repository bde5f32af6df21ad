#include "option_texts.h"

#include <cmath>
#include <limits>

namespace tavrilo::napi {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

LogLevel output_log_level_from_text(std::string_view text) {
  const std::string t = lower(text);
  if (t == "none") return LogLevel::None;
  if (t == "debug") return LogLevel::Debug;
  if (t == "info") return LogLevel::Info;
  if (t == "error") return LogLevel::Error;
  return LogLevel::Warn;
}

DataStoreKeySchemaVersion key_schema_version_from_text(std::string_view text) {
  const std::string t = lower(text);
  if (t == "v3" || t == "3") return DataStoreKeySchemaVersion::V3;
  return DataStoreKeySchemaVersion::V2;
}

ConfigCompressionMode compression_mode_from_text(std::string_view text) {
  return lower(text) == "dictionary" ? ConfigCompressionMode::Dictionary : ConfigCompressionMode::Gzip;
}

SpecsAdapterType specs_adapter_type_from_text(std::string_view text) {
  const std::string t = lower(text);
  if (t == "network_grpc_websocket") return SpecsAdapterType::NetworkGrpcWebsocket;
  if (t == "network_http") return SpecsAdapterType::NetworkHttp;
  if (t == "data_store") return SpecsAdapterType::DataStore;
  if (log_level_enabled(LogLevel::Warn)) {
    log_message("SpecAdapterConfig", LogLevel::Warn,
                "Invalid specs adapter type: " + std::string(text) + ". Defaulting to NetworkHttp");
  }
  return SpecsAdapterType::NetworkHttp;
}

uint64_t spec_adapter_init_timeout_ms(int64_t ms) { return ms < 0 ? 3000 : static_cast<uint64_t>(ms); }

DynamicValue global_custom_field_to_dynamic(const GlobalCustomFieldValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return DynamicValue::from_owned_string(*s);
  if (const auto* b = std::get_if<bool>(&value)) return DynamicValue::from_bool(*b);
  if (const auto* list = std::get_if<json::JsonTree::array_t>(&value)) {
    return DynamicValue::from_json_value(json::JsonTree(*list));
  }
  const double d = std::get<double>(value);
  if (std::isfinite(d)) return DynamicValue::from_json_value(json::JsonTree(d));
  if (log_level_enabled(LogLevel::Warn)) {
    log_message("DynamicValue", LogLevel::Warn,
                "Number " + std::string(std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf")) +
                    " cannot be represented as a JSON number");
  }
  int64_t n = 0;
  if (!std::isnan(d)) n = d > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  if (n >= 0) return DynamicValue::from_json_value(json::JsonTree(static_cast<uint64_t>(n)));
  return DynamicValue::from_json_value(json::JsonTree(n));
}

std::vector<LogLineLevel> console_capture_levels(const std::vector<std::string>& texts) {
  std::vector<LogLineLevel> out;
  for (const std::string& text : texts) {
    if (std::optional<LogLineLevel> level = log_line_level_from_str(text)) {
      out.push_back(*level);
    } else if (log_level_enabled(LogLevel::Error)) {
      log_message("TavriloOptionsNapi", LogLevel::Error, "Could not parse log level: " + text);
    }
  }
  return out;
}

}  // namespace tavrilo::napi
