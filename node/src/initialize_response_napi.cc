// getClientInitializeResponse(user, options): the JSON text a client SDK
// takes as its initial values. Synchronous; reads the options object key by
// key and leaves the building to the core.
#include <optional>
#include <string>

#include "client_method_args.h"
#include "client_methods.h"
#include "client_napi.h"
#include "js_values.h"
#include "napi_class.h"
#include "tavrilo/initialize_response.h"
#include "user_napi.h"

namespace tavrilo::napi::client_methods {

namespace {

using events::ClientInitResponseOptions;
using events::GCIRResponseFormat;

// Names the options record in the errors that the reading macros below report, next to the key
// that failed.
constexpr const char* kRecord = "ClientInitResponseOptions";

// An absent key gives an empty optional, which is not an error. A value that does not convert to
// an integer keeps its status, but its message is rebuilt to name the enum, the status and the
// underlying reason.
Outcome<std::optional<GCIRResponseFormat>> read_response_format(napi_env env, napi_value object) {
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, "responseFormat"));
  if (!v) return std::optional<GCIRResponseFormat>();
  Outcome<int32_t> n = i32_from_js(env, *v);
  if (!n.ok()) {
    const BindingError& e = n.error();
    return BindingError(e.status(), "Failed to convert napi value into enum `GCIRResponseFormat`. " +
                                        std::string(e.status_name()) + ", " + e.reason());
  }
  // The range is checked before the cast because static_cast would accept any integer. 0, 1 and 2
  // pass; 3 and -1 fail with the number in the message.
  if (n.value() < 0 || n.value() > 2) {
    return BindingError::invalid_arg("value `" + std::to_string(n.value()) +
                                     "` does not match any variant of enum `GCIRResponseFormat`");
  }
  return std::optional<GCIRResponseFormat>(static_cast<GCIRResponseFormat>(n.value()));
}

// The keys in their reading order; the first failure names its key.
Outcome<ClientInitResponseOptions> read_options(napi_env env, napi_value object) {
  // Fields start at the struct's own defaults. A failure returns at once, so no half-read options
  // reach the client.
  ClientInitResponseOptions o;
  NAPI_ASSIGN_ON(std::optional<std::string> algorithm, read_optional_string_property(env, object, "hashAlgorithm"),
                 kRecord, "hashAlgorithm");
  // Assigned only when a name was given; otherwise the struct's default algorithm stands.
  if (algorithm) o.hash_algorithm = events::hash_algorithm_from_name(*algorithm);
  NAPI_ASSIGN_ON(o.client_sdk_key, read_optional_string_property(env, object, "clientSdkKey"), kRecord,
                 "clientSdkKey");
  NAPI_ASSIGN_ON(o.include_local_overrides, read_optional_bool_property(env, object, "includeLocalOverrides"),
                 kRecord, "includeLocalOverrides");
  NAPI_ASSIGN_ON(o.feature_gate_filter, read_js_iterable_strings(env, object, "featureGateFilter"), kRecord,
                 "featureGateFilter");
  NAPI_ASSIGN_ON(o.experiment_filter, read_js_iterable_strings(env, object, "experimentFilter"), kRecord,
                 "experimentFilter");
  NAPI_ASSIGN_ON(o.dynamic_config_filter, read_js_iterable_strings(env, object, "dynamicConfigFilter"), kRecord,
                 "dynamicConfigFilter");
  NAPI_ASSIGN_ON(o.layer_filter, read_js_iterable_strings(env, object, "layerFilter"), kRecord, "layerFilter");
  NAPI_ASSIGN_ON(o.param_store_filter, read_js_iterable_strings(env, object, "paramStoreFilter"), kRecord,
                 "paramStoreFilter");
  NAPI_ASSIGN_ON(o.remove_id_type, read_optional_bool_property(env, object, "removeIdType"), kRecord,
                 "removeIdType");
  NAPI_ASSIGN_ON(o.remove_default_value_gates, read_optional_bool_property(env, object, "removeDefaultValueGates"),
                 kRecord, "removeDefaultValueGates");
  // Read late, so a bad format is reported only when the keys above were all read without error.
  NAPI_ASSIGN_ON(o.response_format, read_response_format(env, object), kRecord, "responseFormat");
  NAPI_ASSIGN_ON(o.previous_response_hash, read_optional_string_property(env, object, "previousResponseHash"),
                 kRecord, "previousResponseHash");
  return o;
}

}  // namespace

// Checks its inputs in a fixed order: the receiver, then the user, then the options. With several
// bad ones, the first in that order decides the error.
napi_value get_client_initialize_response(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    NAPI_ASSIGN(TavriloUser* user, recover_tavrilo_user(env, args.argv[0]));
    NAPI_ASSIGN(bool no_options, is_nullish(env, args.argv[1]));
    // Undefined or null options skip `read_options` and use the core's own defaults. An empty
    // object is not nullish, so it takes the longer path below.
    if (no_options) return js_string(env, client->inner->get_client_initialize_response_with_defaults(*user));
    NAPI_ASSIGN(ClientInitResponseOptions options, read_options(env, args.argv[1]));
    return js_string(env, client->inner->get_client_initialize_response(*user, options));
  });
}

}  // namespace tavrilo::napi::client_methods
