// The classes of `experimental`: `ForwardProxyUserEnrichmentProvider` (a forward proxy
// that answers ID-list memberships) and `TavriloFPUserBuilder` (users enriched by it).
#pragma once

#include <node_api.h>

#include "binding_error.h"
#include "module_data.h"

namespace tavrilo::napi {

// Defines both classes on exports.experimental and keeps the provider's constructor in
// `data` (the binding instantiates it from `create`).
Status define_forward_proxy_classes(napi_env env, napi_value exports, ModuleData* data);

}  // namespace tavrilo::napi
