// The client class `TavriloNapiInternal` and the native record behind each instance.
#pragma once

#include <node_api.h>

#include <memory>

#include "binding_error.h"
#include "box_registry.h"
#include "napi_class.h"
#include "tavrilo/client.h"
#include "tavrilo/timed_lock.h"

namespace tavrilo::napi {

class ObservabilityClientNapi;
class OutputLoggerNapi;

// Attached to every `TavriloNapiInternal` object; released when the object is collected.
struct TavriloNapi {
  // The core client. Asynchronous members take their own share, so it outlives the object
  // while their work runs.
  std::shared_ptr<Tavrilo> inner;
  // The only strong handle of the JavaScript observability client (the core options hold a
  // weak one). Taken out by `shutdown`, under `observability_mu` with the usual deadline.
  TimedMutex observability_mu;
  std::shared_ptr<ObservabilityClientNapi> observability_client;
  // The JavaScript output logger of this client's options, released once it has shut down.
  std::shared_ptr<OutputLoggerNapi> output_logger;
};

// The boxes of one environment's client records; a box's number names its client to
// node/hot_paths.js.
using ClientRegistry = BoxRegistry<TavriloNapi>;

// The record behind `this`; fails with the unwrap error for anything but a client object.
Outcome<TavriloNapi*> unwrap_client(napi_env env, napi_value this_arg);

// The class with its constructor and every member, in prototype order.
ClassEntry client_class_entry();

}  // namespace tavrilo::napi
