// Property keys of the hot paths, created once per environment and kept as references:
// reading or defining a property by a kept key neither decodes nor internalizes its text.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>

#include "binding_error.h"

namespace tavrilo::napi {

#define TAVRILO_PROPERTY_KEYS(X)                                                                            \
  X(userID) X(customIDs) X(email) X(ip) X(userAgent) X(country) X(locale) X(appVersion) X(tavriloEnvironment) \
  X(custom) X(privateAttributes) X(name) X(value) X(ruleID) X(idType) X(details) X(reason) X(lcut)          \
  X(received_at) X(version) X(groupName) X(isExperimentActive) X(secondaryExposures)                        \
  X(allocatedExperimentName) X(__exposure) X(gate) X(gateValue) X(disableExposureLogging)                   \
  X(userPersistedValues) X(enforceOverrides) X(enforceTargeting)

enum class Key : uint8_t {
#define TAVRILO_KEY_ENUM(k) k,
  TAVRILO_PROPERTY_KEYS(TAVRILO_KEY_ENUM)
#undef TAVRILO_KEY_ENUM
};

inline constexpr size_t kKeyCount = 0
#define TAVRILO_KEY_COUNT(k) +1
    TAVRILO_PROPERTY_KEYS(TAVRILO_KEY_COUNT)
#undef TAVRILO_KEY_COUNT
    ;

// The key's text, as JavaScript sees it.
const char* key_text(Key key);

// One environment's keys, made together on first use. Node-API 8 keeps no reference to a
// string, so they are the elements of one kept array.
class PropertyKeys {
 public:
  Outcome<napi_value> get(napi_env env, Key key);
  // Drops the reference; called when the environment's module data goes.
  void release(napi_env env);

 private:
  Outcome<napi_value> table(napi_env env);
  napi_ref table_ = nullptr;
};

// The kept key of the module in `env`.
Outcome<napi_value> property_key(napi_env env, Key key);

// A new plain object holding `values` under `keys`, in that order, defined in one call as
// assignment would define them (writable, enumerable, configurable).
Outcome<napi_value> object_from(napi_env env, const Key* keys, const napi_value* values, size_t count);

}  // namespace tavrilo::napi
