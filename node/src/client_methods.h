// Members of `TavriloNapiInternal` that evaluate, log, override, list entities and
// subscribe: one Node-API callback each. `client_class_entry` puts them on the prototype.
#pragma once

#include <node_api.h>

namespace tavrilo::napi::client_methods {

// Evaluation.
napi_value internal_get_dynamic_config(napi_env env, napi_callback_info info);
napi_value internal_get_experiment(napi_env env, napi_callback_info info);
napi_value internal_get_experiment_by_group_id_advanced(napi_env env, napi_callback_info info);
napi_value internal_get_experiment_by_group_name(napi_env env, napi_callback_info info);
napi_value internal_get_feature_gate(napi_env env, napi_callback_info info);
napi_value internal_get_layer(napi_env env, napi_callback_info info);
napi_value check_gate(napi_env env, napi_callback_info info);
// checkGate(client number, user box number, name or its number from name_number, flag already read (a boolean) or the options
// to read in full): what node/hot_paths.js calls for arguments it recognised. The four getters
// take (client number, user box number, name, options) when made with &user_by_number as data.
napi_value check_gate_at(napi_env env, napi_callback_info info);
// checkGateCoded(code, user box number): check_gate_at's call with the client number (below 2^19),
// the name's number and a boolean flag packed into one code, for one argument read less.
napi_value check_gate_coded(napi_env env, napi_callback_info info);
// A read of a layer parameter whose `__exposure` node/hot_paths.js made: (client number, or
// undefined for the client `this`; the number of the call's record; the parameter name).
napi_value log_layer_param_exposure_at(napi_env env, napi_callback_info info);
// Frees the record of such an `__exposure` once it is collected.
napi_value release_layer_exposure(napi_env env, napi_callback_info info);
// How many such records are live (for tests).
napi_value live_layer_exposures(napi_env env, napi_callback_info info);
// The number by which those members name the client `this`.
napi_value client_number(napi_env env, napi_callback_info info);
// nameNumber(name): the number by which check_gate_at may be given the text `name`, or
// undefined once the environment's table is full.
napi_value name_number(napi_env env, napi_callback_info info);
napi_value get_experiment_groups(napi_env env, napi_callback_info info);
napi_value get_parsed_user_agent_value_for_user(napi_env env, napi_callback_info info);
// The client initialize response (initialize_response_napi.cc).
napi_value get_client_initialize_response(napi_env env, napi_callback_info info);

// Events, log lines and manual exposures.
napi_value internal_log_layer_param_exposure(napi_env env, napi_callback_info info);
napi_value forward_log_line_event(napi_env env, napi_callback_info info);
napi_value get_delivery_queue_stats(napi_env env, napi_callback_info info);
napi_value get_exposure_delivery_stats(napi_env env, napi_callback_info info);
napi_value identify(napi_env env, napi_callback_info info);
napi_value log_event(napi_env env, napi_callback_info info);
napi_value manually_log_dynamic_config_exposure(napi_env env, napi_callback_info info);
napi_value manually_log_experiment_exposure(napi_env env, napi_callback_info info);
napi_value manually_log_feature_gate_exposure(napi_env env, napi_callback_info info);
napi_value manually_log_layer_param_exposure(napi_env env, napi_callback_info info);

// Entity lists and fields needed.
napi_value get_autotune_list(napi_env env, napi_callback_info info);
napi_value get_dynamic_config_list(napi_env env, napi_callback_info info);
napi_value get_experiment_list(napi_env env, napi_callback_info info);
napi_value get_feature_gate_list(napi_env env, napi_callback_info info);
napi_value get_fields_needed_for_dynamic_config(napi_env env, napi_callback_info info);
napi_value get_fields_needed_for_experiment(napi_env env, napi_callback_info info);
napi_value get_fields_needed_for_gate(napi_env env, napi_callback_info info);
napi_value get_fields_needed_for_layer(napi_env env, napi_callback_info info);
napi_value get_layer_list(napi_env env, napi_callback_info info);
napi_value get_parameter_store_list(napi_env env, napi_callback_info info);

// Overrides.
napi_value override_dynamic_config(napi_env env, napi_callback_info info);
napi_value override_experiment(napi_env env, napi_callback_info info);
napi_value override_experiment_by_group_name(napi_env env, napi_callback_info info);
napi_value override_gate(napi_env env, napi_callback_info info);
napi_value override_layer(napi_env env, napi_callback_info info);
napi_value override_parameter_store(napi_env env, napi_callback_info info);
napi_value remove_all_overrides(napi_env env, napi_callback_info info);
napi_value remove_dynamic_config_override(napi_env env, napi_callback_info info);
napi_value remove_experiment_override(napi_env env, napi_callback_info info);
napi_value remove_gate_override(napi_env env, napi_callback_info info);
napi_value remove_layer_override(napi_env env, napi_callback_info info);
napi_value remove_parameter_store_override(napi_env env, napi_callback_info info);

// SDK event subscriptions.
napi_value internal_subscribe(napi_env env, napi_callback_info info);
napi_value unsubscribe(napi_env env, napi_callback_info info);
napi_value unsubscribe_all(napi_env env, napi_callback_info info);
napi_value unsubscribe_by_id(napi_env env, napi_callback_info info);

}  // namespace tavrilo::napi::client_methods
