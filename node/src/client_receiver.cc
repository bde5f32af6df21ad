/*
 * Finds the native client for a call by comparing `this` with the one object remembered in the
 * module data, and on a miss unwraps it in full and remembers it instead.
 */
#include "client_receiver.h"

#include "module_data.h"

namespace tavrilo::napi {

Outcome<TavriloNapi*> ClientReceiver::unwrap(napi_env env, napi_value this_arg) {
  if (last_ != nullptr) {
    napi_value last = nullptr;
    bool same = false;
    // Once the object is collected the weak reference yields null, so the stale native_ is not
    // returned.
    if (napi_get_reference_value(env, last_, &last) == napi_ok && last != nullptr &&
        napi_strict_equals(env, last, this_arg, &same) == napi_ok && same) {
      return native_;
    }
  }
  NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, this_arg));
  // Done after the unwrap, so a failed one leaves the old entry in place.
  release(env);
  if (napi_create_reference(env, this_arg, 0, &last_) == napi_ok) {
    native_ = client;
  } else {
    last_ = nullptr;
  }
  return client;
}

void ClientReceiver::release(napi_env env) {
  if (last_ != nullptr) napi_delete_reference(env, last_);
  last_ = nullptr;
  native_ = nullptr;
}

Outcome<TavriloNapi*> unwrap_receiver(napi_env env, napi_value this_arg) {
  ModuleData* data = module_data(env);
  if (data == nullptr) return unwrap_client(env, this_arg);
  return data->receiver.unwrap(env, this_arg);
}

}  // namespace tavrilo::napi
