// Threadsafe functions made from JavaScript functions: how worker threads reach JavaScript.
// The handle's closed flag is set by Node-API's finaliser; callers that find it closed must
// not call into JavaScript.
#pragma once

#include <node_api.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "binding_error.h"

namespace tavrilo::napi {

// One queued call: runs on the JavaScript thread with the function, or is dropped unrun (the
// destructor then stands for "never called") when the function was finalised first. Once
// finalised (environment teardown) the function is never touched again: Node-API frees it.
class JsCall {
 public:
  virtual ~JsCall() = default;
  // `receiver`: the object the function was read from, else undefined.
  virtual void run(napi_env env, napi_value fn, napi_value receiver) = 0;
};

struct TsfnState {
  std::mutex mu;
  napi_threadsafe_function fn = nullptr;
  bool closed = false;
};

// Owns one thread's use of a threadsafe function; releasing it lets Node-API finalise it.
class ThreadsafeFunction {
 public:
  // Unbounded queue, one initial thread. A non-function `fn` fails with Node-API's status.
  // `receiver`, when given, is held until the function is finalised and is `this` of its calls.
  static Outcome<ThreadsafeFunction> create(napi_env env, napi_value fn, napi_value receiver = nullptr);
  // Without a JavaScript function: the queued calls run native code on the JavaScript thread
  // (their `fn` is null).
  static Outcome<ThreadsafeFunction> create_native(napi_env env);

  ThreadsafeFunction(ThreadsafeFunction&&) noexcept = default;
  ThreadsafeFunction& operator=(ThreadsafeFunction&& other) noexcept;
  ThreadsafeFunction(const ThreadsafeFunction&) = delete;
  ThreadsafeFunction& operator=(const ThreadsafeFunction&) = delete;
  ~ThreadsafeFunction() { release(); }

  // Stops the function from keeping the event loop alive (JavaScript thread only).
  Status unref(napi_env env);

  // Queues `call` for the JavaScript thread, from any thread. False (and `call` dropped) when
  // the function was finalised or Node-API refused; the queue is unbounded, so this never waits.
  bool call(std::unique_ptr<JsCall> call) const;
  [[nodiscard]] const std::shared_ptr<TsfnState>& state() const { return state_; }

 private:
  explicit ThreadsafeFunction(std::shared_ptr<TsfnState> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<TsfnState> state_;
};

// The function property `name` of `object` as a threadsafe function called with `object` as
// `this`; absent gives none.
Outcome<std::optional<ThreadsafeFunction>> tsfn_from_property(napi_env env, napi_value object, std::string_view name);

}  // namespace tavrilo::napi
