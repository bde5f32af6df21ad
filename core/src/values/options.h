// The client options record: every field optional, unset meaning "the
// component's own default". Validated once by the client constructor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "values/dynamic_value.h"
#include "base/output_logger.h"

namespace tavrilo {

class DataStoreTrait;
class TavriloUser;
namespace sync { class SpecsAdapter; class IdListsAdapter; }
namespace events { class EventLoggingAdapter; }
class ObservabilityClient;
namespace eval { class OverrideAdapter; class PersistentStorageTrait; }


enum class ConfigCompressionMode : uint8_t { Gzip = 0, Dictionary = 1 };
enum class DataStoreKeySchemaVersion : uint8_t { V2 = 0, V3 = 1 };

enum class SpecsAdapterType : uint8_t { NetworkGrpcWebsocket = 0, NetworkHttp = 1, DataStore = 2 };
const char* specs_adapter_type_name(SpecsAdapterType t);

struct ProxyConfig {
  std::optional<std::string> proxy_host;
  std::optional<uint16_t> proxy_port;
  std::optional<std::string> proxy_auth;  // "username:password"
  std::optional<std::string> proxy_protocol;
  std::optional<std::string> ca_cert_path;  // PEM file of extra CA certificates
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

struct SpecAdapterConfig {
  SpecsAdapterType adapter_type = SpecsAdapterType::NetworkHttp;
  std::optional<std::string> specs_url;
  uint64_t init_timeout_ms = 0;  // 0 means option_defaults::kSpecAdapterInitTimeoutMs
  std::optional<std::string> authentication_mode;
  std::optional<std::string> ca_cert_path;
  std::optional<std::string> client_cert_path;
  std::optional<std::string> client_key_path;
  std::optional<std::string> domain_name;
};

struct ConsoleCaptureOptions {
  bool enabled = false;
  std::optional<std::vector<uint8_t>> log_levels;
  std::shared_ptr<const TavriloUser> user;
  std::optional<uint64_t> max_keys;
  std::optional<uint64_t> max_depth;
  std::optional<uint64_t> max_length;
};

// Defaults and accepted bounds of the numeric options, shared by the
// components that apply them and by validate_options.
namespace option_defaults {
inline constexpr uint32_t kMinSyncIntervalMs = 1000;  // specs and ID lists
inline constexpr uint32_t kEventQueueSize = 2000;     // also the largest accepted
inline constexpr uint32_t kMinEventQueueSize = 10;
inline constexpr uint32_t kPendingBatches = 100;
inline constexpr uint32_t kMinPendingBatches = 1;
inline constexpr uint32_t kExposureDedupeKeys = 100000;  // 0 also means this
inline constexpr uint64_t kSpecAdapterInitTimeoutMs = 3000;  // a spec adapter entry's 0
}  // namespace option_defaults

struct TavriloOptions {
  std::optional<uint32_t> specs_sync_interval_ms;
  std::optional<uint64_t> init_timeout_ms;
  std::optional<uint32_t> id_lists_sync_interval_ms;
  std::optional<uint64_t> id_lists_request_timeout_ms;
  std::optional<uint32_t> dcs_delta_no_progress_threshold;
  std::optional<uint32_t> event_logging_max_queue_size;
  std::optional<uint32_t> event_logging_max_pending_batch_queue_size;
  std::optional<uint32_t> event_logging_flush_interval_ms;
  std::optional<uint32_t> exposure_dedupe_max_keys;
  std::optional<bool> disable_all_logging;
  std::optional<bool> disable_network;
  std::optional<bool> enable_id_lists;
  std::optional<bool> enable_dcs_deltas;
  std::optional<bool> fallback_to_tavrilo_api;
  std::optional<bool> wait_for_user_agent_init;
  std::optional<bool> wait_for_country_lookup_init;
  std::optional<bool> disable_user_agent_parsing;
  std::optional<bool> disable_country_lookup;
  std::optional<bool> use_third_party_ua_parser;
  std::optional<bool> log_event_connection_reuse;
  std::optional<ConfigCompressionMode> config_compression_mode;
  std::optional<DataStoreKeySchemaVersion> data_store_key_schema_version;
  std::optional<OutputLogLevel> output_log_level;

  std::optional<std::string> specs_url;
  std::optional<std::string> id_lists_url;
  std::optional<std::string> download_id_list_file_api;
  std::optional<std::string> log_event_url;
  std::optional<std::string> environment;
  std::optional<std::string> service_name;

  std::optional<DynamicValueMap> global_custom_fields;
  std::optional<std::set<std::string>> experimental_flags;
  std::optional<std::vector<SpecAdapterConfig>> spec_adapters_config;
  std::optional<ProxyConfig> proxy_config;
  std::optional<ConsoleCaptureOptions> console_capture_options;

  std::shared_ptr<sync::SpecsAdapter> spec_adapter;
  std::shared_ptr<DataStoreTrait> data_store;
  std::shared_ptr<sync::IdListsAdapter> id_list_adapter;
  std::shared_ptr<events::EventLoggingAdapter> event_logging_adapter;
  std::shared_ptr<eval::OverrideAdapter> override_adapter;
  std::shared_ptr<eval::PersistentStorageTrait> persistent_storage;
  std::shared_ptr<OutputLogProvider> output_logger_provider;
  std::weak_ptr<ObservabilityClient> observability_client;

  // Copying is the deep copy: texts, lists and nested records are copied,
  // handles are shared.
};

// Runs the range and URL checks; a failing field is logged and unset.
// Skipped (with one debug line) while "TAVRILO_RUNNING_TESTS" is set.
void validate_options(TavriloOptions& options);

// Validates copy-on-write: corrects in place when `options` is the only
// reference, else replaces it by a corrected private copy.
void validate_options_shared(std::shared_ptr<TavriloOptions>& options);

}  // namespace tavrilo
