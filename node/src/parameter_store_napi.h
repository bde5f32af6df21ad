// The JavaScript class `ParameterStore`: one parameter store looked up for one user by the
// client member `getParameterStore`. Instances come only from there (`new` throws). Each
// instance owns a copy of the store's parameters and of the user, and holds the core client
// weakly: a retained store never keeps a dropped client alive, and once the client is gone
// every read gives its fallback.
#pragma once

#include <node_api.h>

#include "binding_error.h"
#include "napi_class.h"

namespace tavrilo::napi {

ClassEntry parameter_store_class_entry();

// getParameterStore(user, storeName, options?), a member of the client class.
napi_value get_parameter_store(napi_env env, napi_callback_info info);

}  // namespace tavrilo::napi
