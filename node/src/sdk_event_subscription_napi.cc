/*
 * Delivers SDK events to JavaScript callbacks and implements the client's subscribe and
 * unsubscribe methods. Each subscription wraps its callback in a thread-safe function owned by the
 * emitter's listener; the listener queues a copy of the event's JSON text, and call_subscriber
 * later passes it to the callback on the JavaScript thread. The listener and the Node-API
 * finaliser meet in SubscriberFunction, whose mutex and closed flag keep a finalised function from
 * being used.
 */
#include "sdk_event_subscription_napi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "client_method_args.h"
#include "client_methods.h"
#include "js_values.h"
#include "napi_class.h"
#include "tavrilo/output_logger.h"
#include "client_napi.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kResourceName = "TavriloSdkEventSubscription";

// The raw function and whether Node-API has finalised it; the finaliser holds it weakly.
struct SubscriberFunction {
  // Shared while an event is queued, exclusive while the function is closed or released, so
  // closing waits for calls in progress.
  std::shared_mutex mu;
  napi_threadsafe_function fn = nullptr;
  bool closed = false;

  // Runs when the last owner lets go, such as when the listener is destroyed. The release gives
  // back the one thread count taken at creation; after finalisation the handle is dead and must
  // not be released.
  ~SubscriberFunction() {
    std::unique_lock<std::shared_mutex> lock(mu);
    if (!closed && fn != nullptr) napi_release_threadsafe_function(fn, napi_tsfn_release);
  }
};

void finalize_subscriber(napi_env, void* data, void*) {
  auto* weak = static_cast<std::weak_ptr<SubscriberFunction>*>(data);
  if (std::shared_ptr<SubscriberFunction> s = weak->lock()) {
    // The lock ends before s does. If s is the last owner, the destructor can then take mu, and it
    // finds closed set.
    std::unique_lock<std::shared_mutex> lock(s->mu);
    s->closed = true;
  }
  delete weak;
}

void throw_fatal(napi_env env, napi_value error) {
  if (error != nullptr) napi_fatal_exception(env, error);
}

// Runs on the JavaScript thread for each queued event text.
void call_subscriber(napi_env env, napi_value js_fn, void*, void* data) {
  std::unique_ptr<std::string> text(static_cast<std::string*>(data));
  // Node-API passes nulls when the environment is shutting down; the text is still freed by its
  // owner above.
  if (env == nullptr || js_fn == nullptr) return;
  napi_value undefined = nullptr;
  napi_value arg = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok ||
      napi_create_string_utf8(env, text->data(), text->size(), &arg) != napi_ok) {
    return;
  }
  // The JavaScript string is a copy, so the native text can go before the callback runs.
  text.reset();
  napi_value ignored = nullptr;
  const napi_status st = napi_call_function(env, undefined, js_fn, 1, &arg, &ignored);
  if (st == napi_ok) return;
  // A pending exception came from the callback and is reported as uncaught; without one, the
  // failed call itself is turned into an error whose code is the status name.
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env, &exception);
    throw_fatal(env, exception);
    return;
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  const std::string code_text(BindingError(st, "").status_name());
  if (napi_create_string_utf8(env, code_text.data(), code_text.size(), &code) == napi_ok &&
      napi_create_string_utf8(env, "Call JavaScript callback failed in threadsafe function", NAPI_AUTO_LENGTH,
                              &message) == napi_ok &&
      napi_create_error(env, code, message, &error) == napi_ok) {
    throw_fatal(env, error);
  }
}

Outcome<std::shared_ptr<SubscriberFunction>> make_subscriber(napi_env env, napi_value callback) {
  napi_valuetype type;
  if (napi_status st = napi_typeof(env, callback, &type); st != napi_ok) {
    return BindingError(st, "Failed to convert napi value into a function");
  }
  napi_value name = nullptr;
  NAPI_TRY(check(napi_create_string_utf8(env, kResourceName, NAPI_AUTO_LENGTH, &name)));
  auto subscriber = std::make_shared<SubscriberFunction>();
  auto* weak = new std::weak_ptr<SubscriberFunction>(subscriber);
  napi_threadsafe_function raw = nullptr;
  // A queue limit of 0 means unlimited, and 1 is the initial thread count. On success the
  // finaliser owns weak; on failure it never runs, so weak is deleted here.
  napi_status st = napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, weak, finalize_subscriber,
                                                   nullptr, call_subscriber, &raw);
  if (st != napi_ok) {
    delete weak;
    return BindingError(st, "");
  }
  subscriber->fn = raw;
  // Unreferenced, the function does not keep the event loop alive. Should this fail, subscriber
  // already holds raw, so its destructor releases it.
  if (napi_unref_threadsafe_function(env, raw) != napi_ok) {
    return BindingError(napi_generic_failure, "Unref threadsafe function failed in Weak mode");
  }
  return subscriber;
}

}  // namespace

Outcome<std::string> subscribe_js_function(napi_env env, SdkEventEmitter& emitter, std::string_view event_name,
                                           napi_value callback) {
  NAPI_ASSIGN(std::shared_ptr<SubscriberFunction> subscriber, make_subscriber(env, callback));
  return emitter.subscribe(event_name, [subscriber](const SdkEvent& event) {
    std::shared_lock<std::shared_mutex> lock(subscriber->mu);
    if (subscriber->closed || subscriber->fn == nullptr) return;
    auto text = std::make_unique<std::string>(event.raw_json());
    // Ownership of the text passes to the queue only on napi_ok; otherwise the unique_ptr frees
    // it.
    if (napi_call_threadsafe_function(subscriber->fn, text.get(), napi_tsfn_blocking) == napi_ok) text.release();
  });
}

}  // namespace tavrilo::napi

namespace tavrilo::napi::client_methods {

namespace {

Outcome<SdkEventEmitter*> emitter_of(napi_env env, napi_value this_arg) {
  NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, this_arg));
  return &client->inner->sdk_event_emitter();
}

}  // namespace

napi_value internal_subscribe(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<2> args, method_args<2>(env, info));
    NAPI_ASSIGN(SdkEventEmitter* emitter, emitter_of(env, args.this_arg));
    NAPI_ASSIGN(std::string event_name, string_from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string id, subscribe_js_function(env, *emitter, event_name, args.argv[1]));
    return js_string(env, id);
  });
}

napi_value unsubscribe(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(SdkEventEmitter* emitter, emitter_of(env, args.this_arg));
    NAPI_ASSIGN(std::string event_name, string_from_js(env, args.argv[0]));
    emitter->unsubscribe(event_name);
    return js_undefined(env);
  });
}

napi_value unsubscribe_all(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<0> args, method_args<0>(env, info));
    NAPI_ASSIGN(SdkEventEmitter* emitter, emitter_of(env, args.this_arg));
    emitter->unsubscribe_all();
    return js_undefined(env);
  });
}

napi_value unsubscribe_by_id(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<1> args, method_args<1>(env, info));
    NAPI_ASSIGN(SdkEventEmitter* emitter, emitter_of(env, args.this_arg));
    NAPI_ASSIGN(std::string id, string_from_js(env, args.argv[0]));
    // Exactly one '@' is required: a@b goes on to the emitter, while ab and a@b@c are logged at
    // error level, if enabled, and ignored without an exception.
    if (std::count(id.begin(), id.end(), '@') != 1) {
      if (log_level_enabled(LogLevel::Error)) {
        log_message("SdkEventEmitterNapi", LogLevel::Error, "Invalid subscription ID: " + id);
      }
      return js_undefined(env);
    }
    emitter->unsubscribe_by_id(id);
    return js_undefined(env);
  });
}

}  // namespace tavrilo::napi::client_methods
