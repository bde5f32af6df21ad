// Stand-ins for the members not built yet: each throws until its real
// definition replaces it.
#include <string>

#include "binding_error.h"
#include "client_methods.h"
#include "napi_class.h"

namespace tavrilo::napi::client_methods {

namespace {

napi_value not_available(napi_env env, const char *name) {
  // The return type is spelled out because the body returns nothing but an error, from which
  // napi_value could not be deduced.
  return guarded(env, [&]() -> Outcome<napi_value> {
    // The left operand has to be a std::string first, as two plain character pointers cannot be
    // added.
    return BindingError::from_reason(std::string(name) + " is not available in this build");
  });
}

}  // namespace

napi_value internal_get_dynamic_config(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_getDynamicConfig");
}
napi_value internal_get_experiment(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_getExperiment");
}
// This text and the property name in client_class_entry are separate literals, so a rename has to
// change both; otherwise the error names a property the class does not have.
napi_value internal_get_experiment_by_group_id_advanced(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_getExperimentByGroupIdAdvanced");
}
napi_value internal_get_experiment_by_group_name(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_getExperimentByGroupName");
}
napi_value internal_get_feature_gate(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_getFeatureGate");
}
napi_value internal_get_layer(napi_env env, napi_callback_info) { return not_available(env, "__INTERNAL_getLayer"); }
napi_value check_gate(napi_env env, napi_callback_info) { return not_available(env, "checkGate"); }
napi_value get_experiment_groups(napi_env env, napi_callback_info) { return not_available(env, "getExperimentGroups"); }
napi_value get_parsed_user_agent_value_for_user(napi_env env, napi_callback_info) {
  return not_available(env, "getParsedUserAgentValueForUser");
}
// The order of the functions here has no effect on JavaScript: the class records follow the table
// in client_class_entry.
napi_value internal_log_layer_param_exposure(napi_env env, napi_callback_info) {
  return not_available(env, "__INTERNAL_logLayerParamExposure");
}
napi_value forward_log_line_event(napi_env env, napi_callback_info) {
  return not_available(env, "forwardLogLineEvent");
}
// Throwing, rather than returning an empty object, keeps a caller from taking the lack of figures
// for an idle queue.
napi_value get_delivery_queue_stats(napi_env env, napi_callback_info) {
  return not_available(env, "getDeliveryQueueStats");
}
napi_value get_exposure_delivery_stats(napi_env env, napi_callback_info) {
  return not_available(env, "getExposureDeliveryStats");
}
napi_value identify(napi_env env, napi_callback_info) { return not_available(env, "identify"); }
// The exception leaves the call itself, unlike a core failure in promise_methods, which settles a
// promise. No event is queued, since the client is not touched.
napi_value log_event(napi_env env, napi_callback_info) { return not_available(env, "logEvent"); }
napi_value manually_log_dynamic_config_exposure(napi_env env, napi_callback_info) {
  return not_available(env, "manuallyLogDynamicConfigExposure");
}
napi_value manually_log_experiment_exposure(napi_env env, napi_callback_info) {
  return not_available(env, "manuallyLogExperimentExposure");
}
napi_value manually_log_feature_gate_exposure(napi_env env, napi_callback_info) {
  return not_available(env, "manuallyLogFeatureGateExposure");
}
napi_value manually_log_layer_param_exposure(napi_env env, napi_callback_info) {
  return not_available(env, "manuallyLogLayerParamExposure");
}
napi_value get_autotune_list(napi_env env, napi_callback_info) { return not_available(env, "getAutotuneList"); }
napi_value get_dynamic_config_list(napi_env env, napi_callback_info) {
  return not_available(env, "getDynamicConfigList");
}
napi_value get_experiment_list(napi_env env, napi_callback_info) { return not_available(env, "getExperimentList"); }
napi_value get_feature_gate_list(napi_env env, napi_callback_info) { return not_available(env, "getFeatureGateList"); }
napi_value get_fields_needed_for_dynamic_config(napi_env env, napi_callback_info) {
  return not_available(env, "getFieldsNeededForDynamicConfig");
}
napi_value get_fields_needed_for_experiment(napi_env env, napi_callback_info) {
  return not_available(env, "getFieldsNeededForExperiment");
}
napi_value get_fields_needed_for_gate(napi_env env, napi_callback_info) {
  return not_available(env, "getFieldsNeededForGate");
}
napi_value get_fields_needed_for_layer(napi_env env, napi_callback_info) {
  return not_available(env, "getFieldsNeededForLayer");
}
napi_value get_layer_list(napi_env env, napi_callback_info) { return not_available(env, "getLayerList"); }
napi_value get_parameter_store_list(napi_env env, napi_callback_info) {
  return not_available(env, "getParameterStoreList");
}
// Fails before any state is touched, so a script that catches the error goes on with the client's
// overrides unchanged.
napi_value override_dynamic_config(napi_env env, napi_callback_info) {
  return not_available(env, "overrideDynamicConfig");
}
napi_value override_experiment(napi_env env, napi_callback_info) { return not_available(env, "overrideExperiment"); }
napi_value override_experiment_by_group_name(napi_env env, napi_callback_info) {
  return not_available(env, "overrideExperimentByGroupName");
}
napi_value override_gate(napi_env env, napi_callback_info) { return not_available(env, "overrideGate"); }
napi_value override_layer(napi_env env, napi_callback_info) { return not_available(env, "overrideLayer"); }
napi_value override_parameter_store(napi_env env, napi_callback_info) {
  return not_available(env, "overrideParameterStore");
}
// Throws even when there is nothing to remove, so clean-up code that calls it unconditionally has
// to expect the exception.
napi_value remove_all_overrides(napi_env env, napi_callback_info) { return not_available(env, "removeAllOverrides"); }
napi_value remove_dynamic_config_override(napi_env env, napi_callback_info) {
  return not_available(env, "removeDynamicConfigOverride");
}
napi_value remove_experiment_override(napi_env env, napi_callback_info) {
  return not_available(env, "removeExperimentOverride");
}
napi_value remove_gate_override(napi_env env, napi_callback_info) { return not_available(env, "removeGateOverride"); }
napi_value remove_layer_override(napi_env env, napi_callback_info) { return not_available(env, "removeLayerOverride"); }
napi_value remove_parameter_store_override(napi_env env, napi_callback_info) {
  return not_available(env, "removeParameterStoreOverride");
}
napi_value internal_subscribe(napi_env env, napi_callback_info) { return not_available(env, "__INTERNAL_subscribe"); }
napi_value unsubscribe(napi_env env, napi_callback_info) { return not_available(env, "unsubscribe"); }
napi_value unsubscribe_all(napi_env env, napi_callback_info) { return not_available(env, "unsubscribeAll"); }
// No lookup takes place: a known, an unknown and an absent id all get the same error, as the
// argument is not read.
napi_value unsubscribe_by_id(napi_env env, napi_callback_info) { return not_available(env, "unsubscribeById"); }

}  // namespace tavrilo::napi::client_methods
