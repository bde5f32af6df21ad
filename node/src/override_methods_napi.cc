// Overrides, entity lists and fields-needed members of `TavriloNapiInternal`.
#include <optional>
#include <string>

#include "client_method_args.h"
#include "client_methods.h"
#include "js_values.h"
#include "tavrilo/override_adapter.h"
#include "tavrilo/client.h"
#include "client_napi.h"

namespace tavrilo::napi::client_methods {

namespace {

// Receiver, the name, and `Extra` more arguments after it.
template <size_t N>
struct NamedCall {
  Tavrilo* client = nullptr;
  std::string name;
  MethodArgs<N> args;
};

template <size_t N>
Outcome<NamedCall<N>> read_named_call(napi_env env, napi_callback_info info) {
  NamedCall<N> call;
  NAPI_ASSIGN(call.args, method_args<N>(env, info));
  NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, call.args.this_arg));
  call.client = client->inner.get();
  NAPI_ASSIGN(call.name, string_from_js(env, call.args.argv[0]));
  return call;
}

// override<Kind>(name, value object, id?)
template <void (eval::OverrideAdapter::*Set)(std::string_view, const eval::JsonMap&, std::optional<std::string>)>
napi_value override_with_object(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(NamedCall<3> call, read_named_call<3>(env, info));
    NAPI_ASSIGN(napi_valuetype type, type_of(env, call.args.argv[1]));
    if (type != napi_object) return BindingError::invalid_arg(kind_mismatch("Object", type));
    NAPI_ASSIGN(JsonMap map, json_map_from_js(env, call.args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> id, option_string_from_napi(env, call.args.argv[2]));
    // The keys are already unique; the tree's own insert would search them linearly.
    eval::JsonMap value(std::move(map));
    (call.client->override_adapter().get()->*Set)(call.name, value, std::move(id));
    return js_undefined(env);
  });
}

// remove<Kind>Override(name, id?)
template <void (eval::OverrideAdapter::*Remove)(std::string_view, std::optional<std::string>)>
napi_value remove_override(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(NamedCall<2> call, read_named_call<2>(env, info));
    NAPI_ASSIGN(std::optional<std::string> id, option_string_from_napi(env, call.args.argv[1]));
    (call.client->override_adapter().get()->*Remove)(call.name, std::move(id));
    return js_undefined(env);
  });
}

napi_value entity_list(napi_env env, napi_callback_info info, std::string_view kind, std::string_view top_level_key,
                       std::string_view filter) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    return strings_to_js_array(env, client->inner->get_entity_list(kind, top_level_key, filter));
  });
}

napi_value fields_needed(napi_env env, napi_callback_info info, int entity_index) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(NamedCall<1> call, read_named_call<1>(env, info));
    return strings_to_js_array(env, call.client->get_fields_needed_for_entity(call.name, entity_index));
  });
}

}  // namespace

napi_value override_gate(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(NamedCall<3> call, read_named_call<3>(env, info));
    NAPI_ASSIGN(bool value, bool_from_js(env, call.args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> id, option_string_from_napi(env, call.args.argv[2]));
    call.client->override_adapter()->override_gate(call.name, value, std::move(id));
    return js_undefined(env);
  });
}

napi_value override_dynamic_config(napi_env env, napi_callback_info info) {
  return override_with_object<&eval::OverrideAdapter::override_dynamic_config>(env, info);
}
napi_value override_experiment(napi_env env, napi_callback_info info) {
  return override_with_object<&eval::OverrideAdapter::override_experiment>(env, info);
}
napi_value override_layer(napi_env env, napi_callback_info info) {
  return override_with_object<&eval::OverrideAdapter::override_layer>(env, info);
}
napi_value override_parameter_store(napi_env env, napi_callback_info info) {
  return override_with_object<&eval::OverrideAdapter::override_parameter_store>(env, info);
}

napi_value override_experiment_by_group_name(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(NamedCall<3> call, read_named_call<3>(env, info));
    NAPI_ASSIGN(std::string group, string_from_js(env, call.args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> id, option_string_from_napi(env, call.args.argv[2]));
    call.client->override_adapter()->override_experiment_by_group_name(call.name, group, std::move(id));
    return js_undefined(env);
  });
}

napi_value remove_gate_override(napi_env env, napi_callback_info info) {
  return remove_override<&eval::OverrideAdapter::remove_gate_override>(env, info);
}
napi_value remove_dynamic_config_override(napi_env env, napi_callback_info info) {
  return remove_override<&eval::OverrideAdapter::remove_dynamic_config_override>(env, info);
}
napi_value remove_experiment_override(napi_env env, napi_callback_info info) {
  return remove_override<&eval::OverrideAdapter::remove_experiment_override>(env, info);
}
napi_value remove_layer_override(napi_env env, napi_callback_info info) {
  return remove_override<&eval::OverrideAdapter::remove_layer_override>(env, info);
}
napi_value remove_parameter_store_override(napi_env env, napi_callback_info info) {
  return remove_override<&eval::OverrideAdapter::remove_parameter_store_override>(env, info);
}

napi_value remove_all_overrides(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    client->inner->override_adapter()->remove_all_overrides();
    return js_undefined(env);
  });
}

napi_value get_feature_gate_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "feature_gate", "feature_gates", "feature_gate");
}
napi_value get_dynamic_config_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "dynamic_config", "dynamic_configs", "dynamic_config");
}
napi_value get_experiment_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "experiment", "dynamic_configs", "experiment");
}
napi_value get_autotune_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "autotune", "dynamic_configs", "autotune");
}
napi_value get_layer_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "layer", "layer_configs", "*");
}
napi_value get_parameter_store_list(napi_env env, napi_callback_info info) {
  return entity_list(env, info, "parameter_store", "param_stores", "*");
}

napi_value get_fields_needed_for_gate(napi_env env, napi_callback_info info) { return fields_needed(env, info, 0); }
napi_value get_fields_needed_for_dynamic_config(napi_env env, napi_callback_info info) {
  return fields_needed(env, info, 1);
}
napi_value get_fields_needed_for_experiment(napi_env env, napi_callback_info info) {
  return fields_needed(env, info, 2);
}
napi_value get_fields_needed_for_layer(napi_env env, napi_callback_info info) { return fields_needed(env, info, 3); }

}  // namespace tavrilo::napi::client_methods
