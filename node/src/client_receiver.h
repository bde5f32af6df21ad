// The client a member is called on, remembered between calls: a call on the client of the
// last call (the usual case) is recognized by identity, without reading its tag and wrap.
#pragma once

#include <node_api.h>

#include "binding_error.h"
#include "client_napi.h"

namespace tavrilo::napi {

class ClientReceiver {
 public:
  // What unwrap_client gives for `this_arg`, errors included.
  Outcome<TavriloNapi*> unwrap(napi_env env, napi_value this_arg);
  // Drops the reference; called when the environment's module data goes.
  void release(napi_env env);

 private:
  // Weak: the remembered client is collected as if it were not remembered. Its native record
  // lives as long as the object does, so a hit gives a live record.
  napi_ref last_ = nullptr;
  TavriloNapi* native_ = nullptr;
};

// unwrap_client through the module's ClientReceiver in `env`.
Outcome<TavriloNapi*> unwrap_receiver(napi_env env, napi_value this_arg);

}  // namespace tavrilo::napi
