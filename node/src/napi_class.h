// Small layer over Node-API's class definition and callbacks: property records, the
// guard that turns BindingErrors and C++ exceptions into JavaScript throws, argument reading.
#pragma once

#include <node_api.h>

#include <exception>
#include <string>
#include <vector>

#include "binding_error.h"

namespace tavrilo::napi {

// One class member. Exactly one record of a class may be the constructor.
struct PropertyRecord {
  std::string name;
  napi_callback method = nullptr;
  napi_callback getter = nullptr;
  napi_callback setter = nullptr;
  napi_property_attributes attributes = napi_default;
  bool is_constructor = false;
};

struct ClassEntry {
  std::string js_name;
  std::string ns;  // empty: the class goes on exports itself
  std::vector<PropertyRecord> records;
};

// Defines the class, puts it on `exports` (or on exports[ns], created when missing) and
// gives a strong reference to its constructor for this environment.
Outcome<napi_ref> define_class(napi_env env, napi_value exports, const ClassEntry& entry);

struct CallArgs {
  napi_value this_arg = nullptr;
  napi_value new_target = nullptr;
  std::vector<napi_value> argv;  // missing arguments read as undefined
  void* data = nullptr;
};
Outcome<CallArgs> call_args(napi_env env, napi_callback_info info, size_t count);

// Runs a callback body; a failed Outcome or any C++ exception becomes a JavaScript throw,
// so nothing can unwind into the host.
template <class Body>
napi_value guarded(napi_env env, Body&& body) noexcept {
  try {
    Outcome<napi_value> result = body();
    if (result.ok()) return result.value();
    result.error().throw_js(env);
  } catch (const std::exception& e) {
    BindingError::from_reason(e.what()).throw_js(env);
  } catch (...) {
    BindingError::from_reason("A native exception was thrown").throw_js(env);
  }
  return nullptr;
}

Outcome<napi_value> js_undefined(napi_env env);

}  // namespace tavrilo::napi
