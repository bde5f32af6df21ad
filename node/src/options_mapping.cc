#include "options_mapping.h"

#include <type_traits>

#include "option_texts.h"
#include "tavrilo/override_adapter.h"

namespace tavrilo::napi {

namespace {

// Milliseconds below zero have no core form; the core's default applies.
std::optional<uint64_t> non_negative(std::optional<int64_t> ms) {
  if (!ms || *ms < 0) return std::nullopt;
  return static_cast<uint64_t>(*ms);
}

// Global custom fields are kept as dynamic values, or as their JSON where the record holds JSON.
template <class Map>
void put_custom_field(Map& map, const std::string& key, DynamicValue value) {
  if constexpr (std::is_same_v<Map, DynamicValueMap>) {
    map_insert(map, key, std::move(value));
  } else {
    map[key] = typename Map::mapped_type(value.json_value);
  }
}

}  // namespace

std::shared_ptr<TavriloOptions> to_core_options(const TavriloOptionsNapi& o) {
  auto out = std::make_shared<TavriloOptions>();
  TavriloOptions& c = *out;
  if (o.data_store_key_schema_version) {
    c.data_store_key_schema_version = key_schema_version_from_text(*o.data_store_key_schema_version);
  }
  if (o.output_log_level) c.output_log_level = output_log_level_from_text(*o.output_log_level);
  if (o.config_compression_mode) c.config_compression_mode = compression_mode_from_text(*o.config_compression_mode);
  if (o.spec_adapters_config) {
    std::vector<SpecAdapterConfig> configs;
    configs.reserve(o.spec_adapters_config->size());
    for (const SpecAdapterConfigNapi& n : *o.spec_adapters_config) {
      SpecAdapterConfig s;
      s.adapter_type = specs_adapter_type_from_text(n.adapter_type);
      s.init_timeout_ms = spec_adapter_init_timeout_ms(n.init_timeout_ms);
      s.specs_url = n.specs_url;
      s.authentication_mode = n.authentication_mode;
      s.ca_cert_path = n.ca_cert_path;
      s.client_cert_path = n.client_cert_path;
      s.client_key_path = n.client_key_path;
      s.domain_name = n.domain_name;
      configs.push_back(std::move(s));
    }
    c.spec_adapters_config = std::move(configs);
  }
  // The binding's overrides always go to a local adapter; overrideAdapterConfig says nothing more.
  c.override_adapter = eval::TavriloLocalOverrideAdapter::make();
  if (o.global_custom_fields) {
    std::decay_t<decltype(*c.global_custom_fields)> fields;
    for (const auto& [key, value] : *o.global_custom_fields) put_custom_field(fields, key, global_custom_field_to_dynamic(value));
    c.global_custom_fields = std::move(fields);
  }
  if (o.console_capture_options) {
    const ConsoleCaptureOptionsNapi& n = *o.console_capture_options;
    ConsoleCaptureOptions cc;
    cc.enabled = n.enabled;
    std::vector<uint8_t> levels;
    if (n.log_levels) {
      for (LogLineLevel level : console_capture_levels(*n.log_levels)) levels.push_back(static_cast<uint8_t>(level));
    }
    cc.log_levels = std::move(levels);
    if (n.user) cc.user = std::make_shared<const TavriloUser>(*n.user);
    cc.max_keys = non_negative(n.max_keys);
    cc.max_depth = non_negative(n.max_depth);
    cc.max_length = non_negative(n.max_length);
    c.console_capture_options = std::move(cc);
  }

  c.disable_all_logging = o.disable_all_logging;
  c.disable_country_lookup = o.disable_country_lookup;
  c.disable_network = o.disable_network;
  c.log_event_connection_reuse = o.log_event_connection_reuse;
  c.enable_id_lists = o.enable_id_lists;
  c.enable_dcs_deltas = o.enable_dcs_deltas;
  c.fallback_to_tavrilo_api = o.fallback_to_tavrilo_api;
  c.wait_for_country_lookup_init = o.wait_for_country_lookup_init;
  c.wait_for_user_agent_init = o.wait_for_user_agent_init;
  c.use_third_party_ua_parser = o.use_third_party_ua_parser;
  c.environment = o.environment;
  c.event_logging_flush_interval_ms = o.event_logging_flush_interval_ms;
  c.event_logging_max_queue_size = o.event_logging_max_queue_size;
  c.exposure_dedupe_max_keys = o.exposure_dedupe_max_keys;
  c.id_lists_sync_interval_ms = o.id_lists_sync_interval_ms;
  c.id_lists_request_timeout_ms = non_negative(o.id_lists_request_timeout_ms);
  c.id_lists_url = o.id_lists_url;
  c.download_id_list_file_api = o.download_id_list_file_api;
  c.init_timeout_ms = non_negative(o.init_timeout_ms);
  c.log_event_url = o.log_event_url;
  c.service_name = o.service_name;
  c.specs_sync_interval_ms = o.specs_sync_interval_ms;
  c.specs_url = o.specs_url;
  c.proxy_config = o.proxy_config;
  if (o.experimental_flags) c.experimental_flags.emplace(o.experimental_flags->begin(), o.experimental_flags->end());
  return out;
}

}  // namespace tavrilo::napi
