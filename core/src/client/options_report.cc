/*
 * Builds one JSON object from the client options and returns it as compact text. Options that are
 * not set are left out, so the text shows what was configured and not the defaults. Insertion
 * order is the output order, because ordered_json keeps it; moving a block moves its keys.
 */
#include "client/options_report.h"

#include <nlohmann/json.hpp>

#include "sync/id_lists_adapter.h"
#include "sync/specs_adapter.h"

namespace tavrilo {

std::string options_report_text(const TavriloOptions& o) {
  using nlohmann::ordered_json;
  try {
    ordered_json j = ordered_json::object();
    // Tests whether the option is present, not its value: disable_network set to false is written
    // as false, while an unset one gets no key.
    auto put = [&j](const char* k, const auto& field) {
      if (field) j[k] = *field;
    };
    // Adapter entries keep a fixed shape: a missing string becomes null here, where put would drop
    // the key.
    auto text_or_null = [](const std::optional<std::string>& s) {
      return s ? ordered_json(*s) : ordered_json(nullptr);
    };
    put("spec_url", o.specs_url);
    if (o.spec_adapter) j["spec_adapter"] = o.spec_adapter->get_type_name();
    if (o.spec_adapters_config) {
      ordered_json arr = ordered_json::array();
      for (const auto& c : *o.spec_adapters_config) {
        ordered_json e = ordered_json::object();
        e["adapter_type"] = specs_adapter_type_name(c.adapter_type);
        e["init_timeout_ms"] = c.init_timeout_ms;
        e["specs_url"] = text_or_null(c.specs_url);
        e["authentication_mode"] = text_or_null(c.authentication_mode);
        e["ca_cert_path"] = text_or_null(c.ca_cert_path);
        e["client_cert_path"] = text_or_null(c.client_cert_path);
        e["client_key_path"] = text_or_null(c.client_key_path);
        e["domain_name"] = text_or_null(c.domain_name);
        arr.push_back(std::move(e));
      }
      j["spec_adapter_configs"] = std::move(arr);
    }
    put("specs_sync_interval_ms", o.specs_sync_interval_ms);
    put("init_timeout_ms", o.init_timeout_ms);
    // Only presence is recorded for the store, and likewise for the override adapter and service
    // name below, so the service name itself stays out of the text.
    if (o.data_store) j["data_store"] = "set";
    put("log_event_url", o.log_event_url);
    put("disable_all_logging", o.disable_all_logging);
    put("disable_network", o.disable_network);
    put("id_lists_url", o.id_lists_url);
    put("download_id_list_file_api", o.download_id_list_file_api);
    put("enable_id_lists", o.enable_id_lists);
    put("enable_dcs_deltas", o.enable_dcs_deltas);
    put("dcs_delta_no_progress_threshold", o.dcs_delta_no_progress_threshold);
    put("wait_for_user_agent_init", o.wait_for_user_agent_init);
    put("wait_for_country_lookup_init", o.wait_for_country_lookup_init);
    put("id_lists_sync_interval", o.id_lists_sync_interval_ms);
    put("id_lists_request_timeout_ms", o.id_lists_request_timeout_ms);
    put("environment", o.environment);
    if (o.id_list_adapter) j["id_list_adapter"] = o.id_list_adapter->get_type_name();
    put("fallback_to_tavrilo_api", o.fallback_to_tavrilo_api);
    if (o.override_adapter) j["override_adapter"] = "set";
    if (o.service_name) j["service_name"] = "set";
    if (o.global_custom_fields) {
      // Sorted by name: the map itself has no stable order.
      std::vector<const std::string*> keys;
      // Pointers avoid copying the names and stay valid because the map is not changed while they
      // are in use.
      for (const auto& entry : *o.global_custom_fields) keys.push_back(&entry.first);
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
      ordered_json m = ordered_json::object();
      // The lookup cannot miss, since each key came from this same map. Fields b and a come out as
      // a, then b.
      for (const std::string* k : keys) m[*k] = o.global_custom_fields->find(*k)->second.json_value();
      j["global_custom_fields"] = std::move(m);
    }
    if (o.experimental_flags) {
      ordered_json arr = ordered_json::array();
      // A list that is set but empty still yields [], unlike an unset one.
      for (const auto& f : *o.experimental_flags) arr.push_back(f);
      j["experimental_flags"] = std::move(arr);
    }
    // dump throws on strings that are not valid UTF-8, which ends in the catch below.
    return j.dump();
  } catch (...) {
    // Empty text means failure; options with nothing set give {} instead.
    return {};
  }
}

}  // namespace tavrilo
