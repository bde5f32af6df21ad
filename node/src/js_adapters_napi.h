// Readers of the JavaScript adapter objects of the options: each member function becomes a
// threadsafe function. The calls into JavaScript through them are the adapters' own business.
#ifndef TAVRILO_NODE_JS_ADAPTERS_NAPI_H_
#define TAVRILO_NODE_JS_ADAPTERS_NAPI_H_

#include <node_api.h>

#include <optional>

#include "binding_error.h"
#include "threadsafe_function.h"

namespace tavrilo::napi {

using OptionalTsfn = std::optional<ThreadsafeFunction>;

struct DataStoreNapi {
  OptionalTsfn initialize, shutdown, get, get_bytes, set, set_bytes, support_polling_updates_for, supports_feature;
  static Outcome<DataStoreNapi> from_js(napi_env env, napi_value value);
};

struct OutputLoggerNapi {
  OptionalTsfn initialize, debug, info, warn, error, shutdown;
  static Outcome<OutputLoggerNapi> from_js(napi_env env, napi_value value);
};

struct ObservabilityClientNapi {
  OptionalTsfn initialize, increment, gauge, dist, error;
  static Outcome<ObservabilityClientNapi> from_js(napi_env env, napi_value value);
};

struct PersistentStorageNapi {
  ThreadsafeFunction load, save, remove;  // `delete` in JavaScript
  static Outcome<PersistentStorageNapi> from_js(napi_env env, napi_value value);
};

// `send` is unreferenced so that it never keeps the event loop alive.
struct ExposureAdapterNapi {
  ThreadsafeFunction send;
  static Outcome<ExposureAdapterNapi> from_js(napi_env env, napi_value value);
};

}  // namespace tavrilo::napi

#endif  // TAVRILO_NODE_JS_ADAPTERS_NAPI_H_
