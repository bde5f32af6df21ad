// SDK event subscriptions from JavaScript: each subscriber's function becomes an
// unreferenced threadsafe function, so it never keeps the process alive, and receives
// every event as its JSON text on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <string>
#include <string_view>

#include "binding_error.h"
#include "tavrilo/sdk_events.h"

namespace tavrilo::napi {

// Subscribes `callback` (a JavaScript function) to `event_name`; gives the subscription ID,
// or "ERROR@ERROR" for an unknown name. A non-function callback fails.
Outcome<std::string> subscribe_js_function(napi_env env, SdkEventEmitter& emitter, std::string_view event_name,
                                           napi_value callback);

}  // namespace tavrilo::napi
