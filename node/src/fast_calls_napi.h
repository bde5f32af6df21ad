// What node/hot_paths.js needs to answer per-request calls without the native methods' argument
// checks, put on `exports` as `__fastCalls` (the loader takes it off): the memory where the user
// constructor leaves the number of the box it filled, and the members that take such a number
// (`checkGateAt`, and in `byUserNumber` the getters).
#pragma once

#include <node_api.h>

#include "binding_error.h"
#include "module_data.h"

namespace tavrilo::napi {

Status define_fast_calls(napi_env env, napi_value exports, ModuleData* data);

}  // namespace tavrilo::napi
