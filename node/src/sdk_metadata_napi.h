// The SDK metadata of the Node build.
#pragma once

#include <node_api.h>

namespace tavrilo::napi {

// Records the SDK type, platform and, given an environment, the host's Node.js version
// (major.minor.patch; "unknown" without one or when the host cannot tell).
void update_metadata(napi_env env);

}  // namespace tavrilo::napi
