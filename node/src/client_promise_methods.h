// The five promise-returning members of `TavriloNapiInternal`. Each reads its arguments and
// prepares on the JavaScript thread, runs the core operation off it, and resolves on it;
// a core failure resolves a status result, never a rejection.
#pragma once

#include <node_api.h>

namespace tavrilo::napi::promise_methods {

napi_value initialize(napi_env env, napi_callback_info info);
napi_value shutdown(napi_env env, napi_callback_info info);
napi_value flush_events(napi_env env, napi_callback_info info);
napi_value flush_exposures(napi_env env, napi_callback_info info);
napi_value flush_diagnostics(napi_env env, napi_callback_info info);

}  // namespace tavrilo::napi::promise_methods
