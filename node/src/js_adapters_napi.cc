#include "js_adapters_napi.h"

#include "js_values.h"

namespace tavrilo::napi {

namespace {

Outcome<OptionalTsfn> member(napi_env env, napi_value object, const char* record, const char* name) {
  Outcome<OptionalTsfn> fn = tsfn_from_property(env, object, name);
  if (!fn.ok()) return std::move(fn).error().on(record, name);
  return fn;
}

// Absent, undefined and null all count as missing here.
Outcome<ThreadsafeFunction> required_member(napi_env env, napi_value object, const char* record, const char* name) {
  NAPI_ASSIGN(std::optional<napi_value> value, get_property(env, object, name));
  if (value) {
    NAPI_ASSIGN(napi_valuetype type, type_of(env, *value));
    if (type == napi_null) value.reset();
  }
  if (!value) return BindingError::missing_field(name);
  Outcome<ThreadsafeFunction> fn = ThreadsafeFunction::create(env, *value);
  if (!fn.ok()) return std::move(fn).error().on(record, name);
  return fn;
}

}  // namespace

Outcome<DataStoreNapi> DataStoreNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "DataStore";
  DataStoreNapi d;
  NAPI_ASSIGN(d.initialize, member(env, v, r, "initialize"));
  NAPI_ASSIGN(d.shutdown, member(env, v, r, "shutdown"));
  NAPI_ASSIGN(d.get, member(env, v, r, "get"));
  NAPI_ASSIGN(d.get_bytes, member(env, v, r, "getBytes"));
  NAPI_ASSIGN(d.set, member(env, v, r, "set"));
  NAPI_ASSIGN(d.set_bytes, member(env, v, r, "setBytes"));
  NAPI_ASSIGN(d.support_polling_updates_for, member(env, v, r, "supportPollingUpdatesFor"));
  NAPI_ASSIGN(d.supports_feature, member(env, v, r, "supportsFeature"));
  return d;
}

Outcome<OutputLoggerNapi> OutputLoggerNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "OutputLoggerProvider";
  OutputLoggerNapi d;
  NAPI_ASSIGN(d.initialize, member(env, v, r, "initialize"));
  NAPI_ASSIGN(d.debug, member(env, v, r, "debug"));
  NAPI_ASSIGN(d.info, member(env, v, r, "info"));
  NAPI_ASSIGN(d.warn, member(env, v, r, "warn"));
  NAPI_ASSIGN(d.error, member(env, v, r, "error"));
  NAPI_ASSIGN(d.shutdown, member(env, v, r, "shutdown"));
  return d;
}

Outcome<ObservabilityClientNapi> ObservabilityClientNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "ObservabilityClient";
  ObservabilityClientNapi d;
  NAPI_ASSIGN(d.initialize, member(env, v, r, "initialize"));
  NAPI_ASSIGN(d.increment, member(env, v, r, "increment"));
  NAPI_ASSIGN(d.gauge, member(env, v, r, "gauge"));
  NAPI_ASSIGN(d.dist, member(env, v, r, "dist"));
  NAPI_ASSIGN(d.error, member(env, v, r, "error"));
  return d;
}

Outcome<PersistentStorageNapi> PersistentStorageNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "PersistentStorageNapi";
  NAPI_ASSIGN(ThreadsafeFunction load, required_member(env, v, r, "load"));
  NAPI_ASSIGN(ThreadsafeFunction save, required_member(env, v, r, "save"));
  NAPI_ASSIGN(ThreadsafeFunction remove, required_member(env, v, r, "delete"));
  return PersistentStorageNapi{std::move(load), std::move(save), std::move(remove)};
}

Outcome<ExposureAdapterNapi> ExposureAdapterNapi::from_js(napi_env env, napi_value v) {
  NAPI_ASSIGN(std::optional<napi_value> send, get_property(env, v, "send"));
  if (!send) return BindingError::missing_field("send");
  Outcome<ThreadsafeFunction> fn = ThreadsafeFunction::create(env, *send);
  if (!fn.ok()) return std::move(fn).error().on("ExposureAdapterNapi", "send");
  if (Status st = fn.value().unref(env); !st.ok()) {
    return BindingError(st.error().status(), "Unref threadsafe function failed in Weak mode");
  }
  return ExposureAdapterNapi{std::move(fn).value()};
}

}  // namespace tavrilo::napi
