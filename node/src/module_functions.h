// The module's functions on `exports`: the console-capture entry point and the adapter
// self-tests.
#pragma once

#include <node_api.h>

#include "binding_error.h"

namespace tavrilo::napi {

Outcome<napi_value> create_capture_log_line_function(napi_env env);
Outcome<napi_value> create_test_data_store_function(napi_env env);
Outcome<napi_value> create_test_data_store_feature_function(napi_env env);
Outcome<napi_value> create_test_output_logger_function(napi_env env);
Outcome<napi_value> create_test_persistent_storage_function(napi_env env);
Outcome<napi_value> create_test_observability_client_function(napi_env env);

}  // namespace tavrilo::napi
