#include "options_napi.h"

#include <utility>

#include "user_napi.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kOptions = "TavriloOptions";

// Fetches `key`; undefined leaves it unset, any other value must convert with `read`.
template <class Read>
auto read_key(napi_env env, napi_value object, const char* key, Read read)
    -> Outcome<std::optional<typename std::decay_t<decltype(read(env, object).value())>>> {
  using T = std::decay_t<decltype(read(env, object).value())>;
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, key));
  if (!v) return std::optional<T>();
  NAPI_ASSIGN(T out, read(env, *v));
  return std::optional<T>(std::move(out));
}

// A present required member, or "Missing field `key`".
template <class Read>
auto read_required(napi_env env, napi_value object, const char* record, const char* key, Read read)
    -> Outcome<typename std::decay_t<decltype(read(env, object).value())>> {
  using T = std::decay_t<decltype(read(env, object).value())>;
  Outcome<std::optional<T>> v = read_key(env, object, key, read);
  if (!v.ok()) return std::move(v).error().on(record, key);
  if (!v.value()) return BindingError::missing_field(key);
  return std::move(*v.value());
}

template <class Read>
auto read_array(napi_env env, napi_value array, Read read_element)
    -> Outcome<std::vector<typename std::decay_t<decltype(read_element(env, array).value())>>> {
  using T = std::decay_t<decltype(read_element(env, array).value())>;
  uint32_t length = 0;
  if (napi_status st = napi_get_array_length(env, array, &length); st != napi_ok) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, array, &type);
    return BindingError(st, kind_mismatch("Array", type));
  }
  std::vector<T> out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element = nullptr;
    if (napi_status st = napi_get_element(env, array, i, &element); st != napi_ok) {
      return BindingError(st, "Failed to get element with index `" + std::to_string(i) + "`");
    }
    NAPI_ASSIGN(T value, read_element(env, element));
    out.push_back(std::move(value));
  }
  return out;
}

Outcome<std::unordered_map<std::string, GlobalCustomFieldValue>> read_global_custom_fields(napi_env env,
                                                                                           napi_value object) {
  NAPI_ASSIGN(JsMembers members, object_members(env, object));
  std::unordered_map<std::string, GlobalCustomFieldValue> out;
  for (auto& [key, member] : members) {
    NAPI_ASSIGN(napi_valuetype type, type_of(env, member));
    GlobalCustomFieldValue value;
    bool array = false;
    if (type == napi_object && napi_is_array(env, member, &array) != napi_ok) return BindingError(napi_generic_failure, "");
    if (type == napi_string) {
      NAPI_ASSIGN(value, string_from_js(env, member));
    } else if (type == napi_number) {
      NAPI_ASSIGN(value, f64_from_js(env, member));
    } else if (type == napi_boolean) {
      NAPI_ASSIGN(value, bool_from_js(env, member));
    } else if (array) {
      NAPI_ASSIGN(Json json, json_from_js(env, member));
      value = std::move(json.get_ref<Json::array_t&>());
    } else {
      return BindingError::invalid_arg(kind_mismatch("one of String, Number, Boolean or Array", type));
    }
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

Outcome<OverrideAdapterConfigNapi> read_override_adapter_config(napi_env env, napi_value object) {
  auto read_enum = [](napi_env e, napi_value v) -> Outcome<int32_t> {
    Outcome<int32_t> n = i32_from_js(e, v);
    if (!n.ok()) {
      napi_valuetype type = napi_undefined;
      napi_typeof(e, v, &type);
      return BindingError(n.error().status(), kind_mismatch("a member of enum `OverrideAdapterType`", type));
    }
    if (n.value() != 0) {
      return BindingError::invalid_arg("value `" + std::to_string(n.value()) +
                                       "` does not match any variant of enum `OverrideAdapterType`");
    }
    return n;
  };
  NAPI_ASSIGN(int32_t type, read_required(env, object, "OverrideAdapterConfig", "adapterType", read_enum));
  return OverrideAdapterConfigNapi{type};
}

Outcome<SpecAdapterConfigNapi> read_spec_adapter_config(napi_env env, napi_value o) {
  constexpr const char* r = "SpecAdapterConfig";
  SpecAdapterConfigNapi c;
  NAPI_ASSIGN(c.adapter_type, read_required(env, o, r, "adapterType", string_from_js));
  NAPI_ASSIGN_ON(c.specs_url, read_key(env, o, "specsUrl", string_from_js), r, "specsUrl");
  NAPI_ASSIGN(c.init_timeout_ms, read_required(env, o, r, "initTimeoutMs", bounded_i64_from_js));
  NAPI_ASSIGN_ON(c.authentication_mode, read_key(env, o, "authenticationMode", string_from_js), r,
                 "authenticationMode");
  NAPI_ASSIGN_ON(c.ca_cert_path, read_key(env, o, "caCertPath", string_from_js), r, "caCertPath");
  NAPI_ASSIGN_ON(c.client_cert_path, read_key(env, o, "clientCertPath", string_from_js), r, "clientCertPath");
  NAPI_ASSIGN_ON(c.client_key_path, read_key(env, o, "clientKeyPath", string_from_js), r, "clientKeyPath");
  NAPI_ASSIGN_ON(c.domain_name, read_key(env, o, "domainName", string_from_js), r, "domainName");
  return c;
}

Outcome<ConsoleCaptureOptionsNapi> read_console_capture_options(napi_env env, napi_value o) {
  constexpr const char* r = "ConsoleCaptureOptions";
  ConsoleCaptureOptionsNapi c;
  NAPI_ASSIGN(c.enabled, read_required(env, o, r, "enabled", bool_from_js));
  auto strings = [](napi_env e, napi_value v) { return read_array(e, v, string_from_js); };
  NAPI_ASSIGN_ON(c.log_levels, read_key(env, o, "logLevels", strings), r, "logLevels");
  auto user = [](napi_env e, napi_value v) -> Outcome<TavriloUser> {
    NAPI_ASSIGN(TavriloUser * u, recover_tavrilo_user(e, v));
    return *u;
  };
  NAPI_ASSIGN_ON(c.user, read_key(env, o, "user", user), r, "user");
  NAPI_ASSIGN_ON(c.max_keys, read_key(env, o, "maxKeys", bounded_i64_from_js), r, "maxKeys");
  NAPI_ASSIGN_ON(c.max_depth, read_key(env, o, "maxDepth", bounded_i64_from_js), r, "maxDepth");
  NAPI_ASSIGN_ON(c.max_length, read_key(env, o, "maxLength", bounded_i64_from_js), r, "maxLength");
  return c;
}

}  // namespace

#define TAVRILO_READ_OPTION(field, key, reader) \
  NAPI_ASSIGN_ON(o.field, read_key(env, v, key, reader), kOptions, key)

Outcome<TavriloOptionsNapi> read_options(napi_env env, napi_value v) {
  TavriloOptionsNapi o;
  TAVRILO_READ_OPTION(data_store, "dataStore", DataStoreNapi::from_js);
  TAVRILO_READ_OPTION(exposure_adapter, "exposureAdapter", ExposureAdapterNapi::from_js);
  TAVRILO_READ_OPTION(data_store_key_schema_version, "dataStoreKeySchemaVersion", string_from_js);
  TAVRILO_READ_OPTION(disable_all_logging, "disableAllLogging", bool_from_js);
  TAVRILO_READ_OPTION(disable_country_lookup, "disableCountryLookup", bool_from_js);
  TAVRILO_READ_OPTION(disable_network, "disableNetwork", bool_from_js);
  TAVRILO_READ_OPTION(log_event_connection_reuse, "logEventConnectionReuse", bool_from_js);
  TAVRILO_READ_OPTION(enable_id_lists, "enableIdLists", bool_from_js);
  TAVRILO_READ_OPTION(enable_dcs_deltas, "enableDcsDeltas", bool_from_js);
  TAVRILO_READ_OPTION(environment, "environment", string_from_js);
  TAVRILO_READ_OPTION(event_logging_flush_interval_ms, "eventLoggingFlushIntervalMs", u32_from_js);
  TAVRILO_READ_OPTION(event_logging_max_queue_size, "eventLoggingMaxQueueSize", u32_from_js);
  TAVRILO_READ_OPTION(exposure_dedupe_max_keys, "exposureDedupeMaxKeys", u32_from_js);
  TAVRILO_READ_OPTION(fallback_to_tavrilo_api, "fallbackToTavriloApi", bool_from_js);
  TAVRILO_READ_OPTION(global_custom_fields, "globalCustomFields", read_global_custom_fields);
  TAVRILO_READ_OPTION(id_lists_sync_interval_ms, "idListsSyncIntervalMs", u32_from_js);
  TAVRILO_READ_OPTION(id_lists_request_timeout_ms, "idListsRequestTimeoutMs", bounded_i64_from_js);
  TAVRILO_READ_OPTION(id_lists_url, "idListsUrl", string_from_js);
  TAVRILO_READ_OPTION(download_id_list_file_api, "downloadIdListFileApi", string_from_js);
  TAVRILO_READ_OPTION(init_timeout_ms, "initTimeoutMs", bounded_i64_from_js);
  TAVRILO_READ_OPTION(log_event_url, "logEventUrl", string_from_js);
  TAVRILO_READ_OPTION(observability_client, "observabilityClient", ObservabilityClientNapi::from_js);
  TAVRILO_READ_OPTION(output_log_level, "outputLogLevel", string_from_js);
  TAVRILO_READ_OPTION(output_logger_provider, "outputLoggerProvider", OutputLoggerNapi::from_js);
  TAVRILO_READ_OPTION(config_compression_mode, "configCompressionMode", string_from_js);
  auto override_configs = [](napi_env e, napi_value a) { return read_array(e, a, read_override_adapter_config); };
  TAVRILO_READ_OPTION(override_adapter_config, "overrideAdapterConfig", override_configs);
  TAVRILO_READ_OPTION(service_name, "serviceName", string_from_js);
  TAVRILO_READ_OPTION(persistent_storage, "persistentStorage", PersistentStorageNapi::from_js);
  auto spec_configs = [](napi_env e, napi_value a) { return read_array(e, a, read_spec_adapter_config); };
  TAVRILO_READ_OPTION(spec_adapters_config, "specAdaptersConfig", spec_configs);
  TAVRILO_READ_OPTION(specs_sync_interval_ms, "specsSyncIntervalMs", u32_from_js);
  TAVRILO_READ_OPTION(specs_url, "specsUrl", string_from_js);
  TAVRILO_READ_OPTION(wait_for_country_lookup_init, "waitForCountryLookupInit", bool_from_js);
  TAVRILO_READ_OPTION(wait_for_user_agent_init, "waitForUserAgentInit", bool_from_js);
  NAPI_ASSIGN_ON(o.proxy_config, read_proxy_config(env, v), kOptions, "proxyConfig");
  TAVRILO_READ_OPTION(console_capture_options, "consoleCaptureOptions", read_console_capture_options);
  TAVRILO_READ_OPTION(use_third_party_ua_parser, "useThirdPartyUaParser", bool_from_js);
  NAPI_ASSIGN_ON(o.experimental_flags, read_js_iterable_strings(env, v, "experimentalFlags"), kOptions,
                 "experimentalFlags");
  return o;
}

#undef TAVRILO_READ_OPTION

}  // namespace tavrilo::napi
