#include "promise_work.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tavrilo::napi {

namespace {

struct Job {
  napi_deferred deferred = nullptr;
  napi_ref keep_alive = nullptr;
  PromiseWork work;
  SettleStep settle;
  std::optional<BindingError> failure;  // a panic of the work
};

void reject(napi_env env, napi_deferred deferred, const BindingError &error) {
  napi_reject_deferred(env, deferred, error.to_js(env));
}

// On the JavaScript thread; a null env means the environment is going away and
// only the job is freed.
void settle_on_js_thread(napi_env env, napi_value, void *, void *data) {
  std::unique_ptr<Job> job(static_cast<Job *>(data));
  if (env == nullptr) return;
  if (job->keep_alive != nullptr) {
    uint32_t count = 0;
    napi_reference_unref(env, job->keep_alive, &count);
    if (napi_delete_reference(env, job->keep_alive) != napi_ok) {
      napi_fatal_error("TavriloNapi", NAPI_AUTO_LENGTH, "Failed to delete the reference to `this`", NAPI_AUTO_LENGTH);
    }
  }
  if (job->failure) return reject(env, job->deferred, *job->failure);
  std::optional<BindingError> error;
  napi_value value = nullptr;
  try {
    Outcome<napi_value> built = job->settle(env);
    if (built.ok()) {
      value = built.value();
    } else {
      error = std::move(built).error();
    }
  } catch (const std::exception &e) {
    error = BindingError::from_reason(e.what());
  } catch (...) {
    error = BindingError::panic();
  }
  if (error) return reject(env, job->deferred, *error);
  if (napi_resolve_deferred(env, job->deferred, value) != napi_ok) {
    reject(env, job->deferred, BindingError::from_reason("Resolve deferred value failed"));
  }
}

void run_job(napi_threadsafe_function tsfn, Job *job) {
  try {
    job->settle = job->work();
  } catch (const std::exception &e) {
    const std::string text = e.what();
    job->failure = text.empty() ? BindingError::panic() : BindingError::from_reason(text);
  } catch (...) {
    job->failure = BindingError::panic();
  }
  job->work = nullptr;  // what the work captured is released here, off the
                        // JavaScript thread
  if (napi_call_threadsafe_function(tsfn, job, napi_tsfn_blocking) != napi_ok) delete job;
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

}  // namespace

Outcome<napi_value> spawn_promise_work(napi_env env, PromiseWork work, napi_ref keep_alive) {
  auto job = std::make_unique<Job>();
  job->keep_alive = keep_alive;
  job->work = std::move(work);
  napi_value promise = nullptr;
  if (napi_status st = napi_create_promise(env, &job->deferred, &promise); st != napi_ok) {
    return BindingError(st, "Failed to create a promise");
  }
  napi_value name = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  napi_status st = napi_create_string_utf8(env, "TavriloPromiseWork", NAPI_AUTO_LENGTH, &name);
  if (st == napi_ok) {
    st = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr,
                                         settle_on_js_thread, &tsfn);
  }
  if (st != napi_ok) {
    // Thrown instead; the promise was never handed out, so it is left
    // unsettled.
    if (keep_alive != nullptr) napi_delete_reference(env, keep_alive);
    return BindingError(st, "Failed to create the promise's threadsafe function");
  }
  Job *raw = job.release();
  try {
    std::thread(run_job, tsfn, raw).detach();
  } catch (const std::exception &e) {
    std::unique_ptr<Job> owned(raw);
    napi_release_threadsafe_function(tsfn, napi_tsfn_abort);
    if (owned->keep_alive != nullptr) napi_delete_reference(env, owned->keep_alive);
    reject(env, owned->deferred, BindingError::from_reason(e.what()));
  }
  return promise;
}

}  // namespace tavrilo::napi
