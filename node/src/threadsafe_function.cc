/*
 * Wraps Node-API threadsafe functions so that other threads can queue a JsCall for the JavaScript
 * thread. The handle and the finaliser share one TsfnState, whose mutex guards the raw function
 * and the closed flag; call, unref and release look at both under it before they touch Node-API. A
 * queued call belongs to the queue from the moment Node-API accepts it until call_js takes it
 * back.
 */
#include "threadsafe_function.h"

#include "js_values.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kResourceName = "TavriloThreadsafeFunction";

// Finalise data and call context of one function; lives until Node-API finalises it.
struct TsfnContext {
  // Weak, so a pending finaliser does not keep the state alive; when the handle went first there
  // may be no flag left to set.
  std::weak_ptr<TsfnState> state;
  napi_ref receiver = nullptr;
};

void finalize_tsfn(napi_env env, void* data, void*) {
  auto* context = static_cast<TsfnContext*>(data);
  if (std::shared_ptr<TsfnState> state = context->state.lock()) {
    std::lock_guard<std::mutex> lock(state->mu);
    state->closed = true;
  }
  if (context->receiver != nullptr && env != nullptr) napi_delete_reference(env, context->receiver);
  delete context;
}

// A null environment means the function is being finalised: the call is dropped unrun.
void call_js(napi_env env, napi_value fn, void* context, void* data) {
  // Ownership is taken before any check, so the call is destroyed on every return below, run or
  // not.
  std::unique_ptr<JsCall> call(static_cast<JsCall*>(data));
  if (env == nullptr || call == nullptr) return;
  napi_value receiver = nullptr;
  const napi_ref ref = context != nullptr ? static_cast<TsfnContext*>(context)->receiver : nullptr;
  if (ref == nullptr || napi_get_reference_value(env, ref, &receiver) != napi_ok || receiver == nullptr) {
    if (napi_get_undefined(env, &receiver) != napi_ok) return;
  }
  call->run(env, fn, receiver);
}

}  // namespace

Outcome<ThreadsafeFunction> ThreadsafeFunction::create_native(napi_env env) { return create(env, nullptr); }

Outcome<ThreadsafeFunction> ThreadsafeFunction::create(napi_env env, napi_value fn, napi_value receiver) {
  napi_value name = nullptr;
  if (napi_status st = napi_create_string_utf8(env, kResourceName, NAPI_AUTO_LENGTH, &name); st != napi_ok) {
    return BindingError(st, "");
  }
  auto state = std::make_shared<TsfnState>();
  auto* context = new TsfnContext{state, nullptr};
  napi_threadsafe_function raw = nullptr;
  // The context goes in twice: as finalise data for finalize_tsfn and as call context for call_js.
  napi_status st = napi_create_threadsafe_function(env, fn, nullptr, name, 0, 1, context, finalize_tsfn, context,
                                                   call_js, &raw);
  if (st == napi_ok && receiver != nullptr) {
    // Written before any call can run: calls run on this same thread, later.
    if (napi_status ref_st = napi_create_reference(env, receiver, 1, &context->receiver); ref_st != napi_ok) {
      napi_release_threadsafe_function(raw, napi_tsfn_abort);  // its finaliser frees the context
      return BindingError(ref_st, "");
    }
  }
  // No finaliser runs for a function that was never made, so the context is freed here.
  if (st != napi_ok) {
    delete context;
    napi_valuetype type = napi_undefined;
    if (fn != nullptr) napi_typeof(env, fn, &type);
    return BindingError(st, type == napi_function ? "" : kind_mismatch("Function", type));
  }
  std::lock_guard<std::mutex> lock(state->mu);
  state->fn = raw;
  return ThreadsafeFunction(std::move(state));
}

ThreadsafeFunction& ThreadsafeFunction::operator=(ThreadsafeFunction&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Needs a handle that still has its state, so not a moved-from one. A closed function counts as
// success.
Status ThreadsafeFunction::unref(napi_env env) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->closed || state_->fn == nullptr) return ok_status();
  return check(napi_unref_threadsafe_function(env, state_->fn));
}

bool ThreadsafeFunction::call(std::unique_ptr<JsCall> call) const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->closed || state_->fn == nullptr) return false;
  if (napi_call_threadsafe_function(state_->fn, call.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  // The JavaScript thread may have run and deleted the call already; release() only forgets the
  // pointer. On a refusal above, the unique_ptr still deletes it.
  call.release();
  return true;
}

void ThreadsafeFunction::release() {
  // Emptying the member first makes a second release do nothing, and the local pointer keeps the
  // mutex alive until the lock is gone.
  std::shared_ptr<TsfnState> state = std::move(state_);
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mu);
  if (!state->closed && state->fn != nullptr) {
    napi_release_threadsafe_function(state->fn, napi_tsfn_release);
    state->fn = nullptr;
  }
}

Outcome<std::optional<ThreadsafeFunction>> tsfn_from_property(napi_env env, napi_value object, std::string_view name) {
  NAPI_ASSIGN(std::optional<napi_value> value, get_property(env, object, name));
  if (!value) return std::optional<ThreadsafeFunction>();
  NAPI_ASSIGN(ThreadsafeFunction fn, ThreadsafeFunction::create(env, *value, object));
  return std::optional<ThreadsafeFunction>(std::move(fn));
}

}  // namespace tavrilo::napi
