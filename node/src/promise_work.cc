/*
 * Runs a coroutine on the process runtime and settles a promise with its result on the JavaScript
 * thread. `spawn_promise_work` makes the threadsafe function and the promise and starts the work;
 * when the work ends, its completion handler stores the outcome in the waiting `Settle` and queues
 * that. `Settle::run` then drops the kept reference and resolves or rejects.
 */
#include "promise_work.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "binding_runtime.h"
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

  void set_outcome(std::exception_ptr failure, SettleStep settle) {
    if (!failure) {
      settle_ = std::move(settle);
      return;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      const std::string text = e.what();
      // An exception without text gives nothing to report, so it is treated like one of unknown
      // type.
      failure_ = text.empty() ? BindingError::panic() : BindingError::from_reason(text);
    } catch (...) {
      failure_ = BindingError::panic();
    }
  }

  void run(napi_env env, napi_value, napi_value) override {
    if (keep_alive_ != nullptr) {
      uint32_t count = 0;
      // Done before the outcome is looked at, so resolving and rejecting both give the reference
      // up; the count goes from 1 to 0 and the reference is deleted.
      napi_reference_unref(env, keep_alive_, &count);
      if (napi_delete_reference(env, keep_alive_) != napi_ok) {
        napi_fatal_error("TavriloNapi", NAPI_AUTO_LENGTH, "Failed to delete the reference to `this`", NAPI_AUTO_LENGTH);
      }
    }
    // Has to come first: after a failed work `settle_` is empty, and calling it would throw.
    if (failure_) return reject(env, deferred_, *failure_);
    std::optional<BindingError> error;
    napi_value value = nullptr;
    // C++ exceptions must not travel out through Node's callback frames, so a throwing settle step
    // is turned into a rejection.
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

// Keeps `work` (and what it captured) alive for as long as its coroutine runs.
asio::awaitable<SettleStep> run_work(PromiseWork work) { co_return co_await work(); }

}  // namespace

// Takes over `keep_alive` from the start: the failure paths delete it here, and later `Settle`
// does, so the caller must not.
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
  std::shared_ptr<AsyncRuntime> runtime = binding_runtime();
  if (!runtime) napi_fatal_error("TavriloNapi", NAPI_AUTO_LENGTH, "No async runtime in the binding", NAPI_AUTO_LENGTH);
  // The outer shared pointer lets the completion handler be copied, while the `Settle` inside
  // keeps a single owner.
  auto settle = std::make_shared<std::unique_ptr<Settle>>(std::make_unique<Settle>(deferred, keep_alive));
  auto channel = std::make_shared<ThreadsafeFunction>(std::move(tsfn).value());
  // Each work gets a strand of its own, so its steps run one at a time even when the runtime has
  // several threads.
  asio::co_spawn(asio::make_strand(runtime->get_executor()), run_work(std::move(work)),
                 [settle, channel](std::exception_ptr failure, SettleStep step) mutable {
                   (*settle)->set_outcome(failure, std::move(step));
                   (void)channel->call(std::move(*settle));
                   channel.reset();  // the queued settle step still runs
                 });
  return promise;
}

}  // namespace tavrilo::napi
