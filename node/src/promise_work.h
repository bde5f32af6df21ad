// Promise-returning members: the work is a coroutine on the process runtime, and the promise
// settles on the JavaScript thread through a threadsafe function that exists only while the
// work is pending.
#pragma once

#include <node_api.h>

#include <asio/awaitable.hpp>
#include <functional>

#include "binding_error.h"

namespace tavrilo::napi {

// Runs on the JavaScript thread once the work has ended; gives the resolved value.
using SettleStep = std::function<Outcome<napi_value>(napi_env)>;
// Runs on the process runtime, untracked (a client's shutdown aborts only its own tasks);
// gives the settle step.
using PromiseWork = std::function<asio::awaitable<SettleStep>()>;

// Starts `work` and returns its promise. `keep_alive`, when given, is a reference (count 1)
// that the settle step deletes. A work that throws rejects the promise with the exception's
// text, or "Panic in async function".
Outcome<napi_value> spawn_promise_work(napi_env env, PromiseWork work, napi_ref keep_alive);

}  // namespace tavrilo::napi
