#include "promise_work.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "threadsafe_function.h"

namespace tavrilo::napi {

namespace {

void reject(napi_env env, napi_deferred deferred, const BindingError& error) {
  napi_reject_deferred(env, deferred, error.to_js(env));
}

// The outcome of one work, settled on the JavaScript thread. Dropped unrun when the
// environment went away first: then the promise and the reference go with it.
class Settle final : public JsCall {
 public:
  Settle(napi_deferred deferred, napi_ref keep_alive) : deferred_(deferred), keep_alive_(keep_alive) {}

  void run_work(PromiseWork& work) {
    try {
      settle_ = work();
    } catch (const std::exception& e) {
      const std::string text = e.what();
      failure_ = text.empty() ? BindingError::panic() : BindingError::from_reason(text);
    } catch (...) {
      failure_ = BindingError::panic();
    }
  }

  void run(napi_env env, napi_value) override {
    if (keep_alive_ != nullptr) {
      uint32_t count = 0;
      napi_reference_unref(env, keep_alive_, &count);
      if (napi_delete_reference(env, keep_alive_) != napi_ok) {
        napi_fatal_error("TavriloNapi", NAPI_AUTO_LENGTH, "Failed to delete the reference to `this`", NAPI_AUTO_LENGTH);
      }
    }
    if (failure_) return reject(env, deferred_, *failure_);
    std::optional<BindingError> error;
    napi_value value = nullptr;
    try {
      Outcome<napi_value> built = settle_(env);
      if (built.ok()) {
        value = built.value();
      } else {
        error = std::move(built).error();
      }
    } catch (const std::exception& e) {
      error = BindingError::from_reason(e.what());
    } catch (...) {
      error = BindingError::panic();
    }
    if (error) return reject(env, deferred_, *error);
    if (napi_resolve_deferred(env, deferred_, value) != napi_ok) {
      reject(env, deferred_, BindingError::from_reason("Resolve deferred value failed"));
    }
  }

 private:
  napi_deferred deferred_;
  napi_ref keep_alive_;
  SettleStep settle_;
  std::optional<BindingError> failure_;  // a panic of the work
};

void run_job(ThreadsafeFunction tsfn, PromiseWork work, std::unique_ptr<Settle> settle) {
  settle->run_work(work);
  work = nullptr;  // what the work captured is released here, off the JavaScript thread
  (void)tsfn.call(std::move(settle));
  // `tsfn` is released on return; the queued settle step still runs.
}

}  // namespace

Outcome<napi_value> spawn_promise_work(napi_env env, PromiseWork work, napi_ref keep_alive) {
  // Referenced: a pending promise keeps the event loop alive, as any pending I/O would.
  Outcome<ThreadsafeFunction> tsfn = ThreadsafeFunction::create_native(env);
  if (!tsfn.ok()) {
    if (keep_alive != nullptr) napi_delete_reference(env, keep_alive);
    return BindingError(tsfn.error().status(), "Failed to create the promise's threadsafe function");
  }
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_status st = napi_create_promise(env, &deferred, &promise); st != napi_ok) {
    if (keep_alive != nullptr) napi_delete_reference(env, keep_alive);
    return BindingError(st, "Failed to create a promise");
  }
  auto settle = std::make_unique<Settle>(deferred, keep_alive);
  try {
    std::thread(run_job, std::move(tsfn).value(), std::move(work), std::move(settle)).detach();
  } catch (const std::exception& e) {
    // No thread: the promise is settled here, on the JavaScript thread.
    if (keep_alive != nullptr) napi_delete_reference(env, keep_alive);
    reject(env, deferred, BindingError::from_reason(e.what()));
  }
  return promise;
}

}  // namespace tavrilo::napi
