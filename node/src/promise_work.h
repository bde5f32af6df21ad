// Promise-returning members: the work runs off the JavaScript thread, the promise settles
// on it through a threadsafe function that exists only while the work is pending.
#ifndef TAVRILO_NODE_PROMISE_WORK_H_
#define TAVRILO_NODE_PROMISE_WORK_H_

#include <node_api.h>

#include <functional>

#include "binding_error.h"

namespace tavrilo::napi {

// Runs on the JavaScript thread once the work has ended; gives the resolved value.
using SettleStep = std::function<Outcome<napi_value>(napi_env)>;
// Runs on a thread of its own (the core's blocking operations must not run on the JavaScript
// thread nor on a runtime worker); returns the settle step.
using PromiseWork = std::function<SettleStep()>;

// Starts `work` and returns its promise. `keep_alive`, when given, is a reference (count 1)
// that the settle step deletes. A work that throws rejects the promise with the exception's
// text, or "Panic in async function".
Outcome<napi_value> spawn_promise_work(napi_env env, PromiseWork work, napi_ref keep_alive);

}  // namespace tavrilo::napi

#endif  // TAVRILO_NODE_PROMISE_WORK_H_
