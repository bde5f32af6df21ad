// Reader of the JavaScript options object. It checks only JavaScript kinds and the presence
// of required nested members; ranges, defaults and text mappings are applied later.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "binding_error.h"
#include "tavrilo/user.h"
#include "data_store_napi.h"
#include "js_adapters_napi.h"
#include "js_values.h"
#include "option_texts.h"
#include "persistent_storage_napi.h"

namespace tavrilo::napi {

struct SpecAdapterConfigNapi {
  std::string adapter_type;
  std::optional<std::string> specs_url;
  int64_t init_timeout_ms = 0;
  std::optional<std::string> authentication_mode, ca_cert_path, client_cert_path, client_key_path, domain_name;
};

// The only member of the enum `OverrideAdapterType` is LocalOverride (0).
struct OverrideAdapterConfigNapi {
  int32_t adapter_type = 0;
};

struct ConsoleCaptureOptionsNapi {
  bool enabled = false;
  std::optional<std::vector<std::string>> log_levels;
  std::optional<TavriloUser> user;
  std::optional<int64_t> max_keys, max_depth, max_length;
};

// One optional field per option key, unset when the key is absent or undefined.
struct TavriloOptionsNapi {
  std::optional<DataStoreNapi> data_store;
  std::optional<ExposureAdapterNapi> exposure_adapter;
  std::optional<std::string> data_store_key_schema_version;
  std::optional<bool> disable_all_logging, disable_country_lookup, disable_network, log_event_connection_reuse,
      enable_id_lists, enable_dcs_deltas;
  std::optional<std::string> environment;
  std::optional<uint32_t> event_logging_flush_interval_ms, event_logging_max_queue_size, exposure_dedupe_max_keys;
  std::optional<bool> fallback_to_tavrilo_api;
  std::optional<std::unordered_map<std::string, GlobalCustomFieldValue>> global_custom_fields;
  std::optional<uint32_t> id_lists_sync_interval_ms;
  std::optional<int64_t> id_lists_request_timeout_ms;
  std::optional<std::string> id_lists_url, download_id_list_file_api;
  std::optional<int64_t> init_timeout_ms;
  std::optional<std::string> log_event_url;
  std::optional<ObservabilityClientNapi> observability_client;
  std::optional<std::string> output_log_level;
  std::optional<OutputLoggerNapi> output_logger_provider;
  std::optional<std::string> config_compression_mode;
  std::optional<std::vector<OverrideAdapterConfigNapi>> override_adapter_config;
  std::optional<std::string> service_name;
  std::optional<PersistentStorageNapi> persistent_storage;
  std::optional<std::vector<SpecAdapterConfigNapi>> spec_adapters_config;
  std::optional<uint32_t> specs_sync_interval_ms;
  std::optional<std::string> specs_url;
  std::optional<bool> wait_for_country_lookup_init, wait_for_user_agent_init;
  std::optional<ProxyConfig> proxy_config;
  std::optional<ConsoleCaptureOptionsNapi> console_capture_options;
  std::optional<bool> use_third_party_ua_parser;
  std::optional<std::unordered_set<std::string>> experimental_flags;
};

// Reads the keys in a fixed order and stops at the first failure.
Outcome<TavriloOptionsNapi> read_options(napi_env env, napi_value options);

}  // namespace tavrilo::napi
