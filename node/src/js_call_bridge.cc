/*
 * Carries one call of a JavaScript function to the JavaScript thread and its answer back to the
 * waiting side. queue_awaited_call posts an AwaitedCall; when that runs, it builds the arguments,
 * calls the function and hangs a `then` and a `catch` handler on what came back. Whichever step
 * ends the call, a failure or a settled promise, reports through the `settle` of the shared parts.
 * The queued call and both handlers each own a share of those parts, and the wait can end as a
 * closed channel only once the last share is gone.
 */
#include "js_call_bridge.h"

#include "js_values.h"

namespace tavrilo::napi {

std::string bridge_error_text(const BindingError& error) {
  std::string text(error.status_name());
  if (!error.reason().empty()) text.append(", ").append(error.reason());
  return text;
}

namespace detail {

namespace {

// The message of an Error, else the value as a string.
std::string value_text(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_object) {
    // A `message` that is missing or not a string falls through to string coercion, so a thrown
    // {code: 1} reads "[object Object]".
    Outcome<std::optional<std::string>> message = read_optional_string_property(env, value, "message");
    if (message.ok() && message.value()) return *message.value();
  }
  napi_value text = nullptr;
  if (napi_coerce_to_string(env, value, &text) == napi_ok) {
    Outcome<std::string> s = string_from_js(env, text);
    if (s.ok()) return s.value();
  }
  // A throwing getter or toString, or a symbol, leaves an exception pending; it is cleared so that
  // it does not surface in unrelated JavaScript later.
  bool pending = false;
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  return "unprintable value";
}

// What JavaScript threw while the call ran, as an error for the waiting side.
BindingError take_exception(napi_env env, napi_status st) {
  napi_value exception = nullptr;
  // The exception is taken off the environment before value_text runs, because Node-API calls that
  // may run JavaScript fail while one is pending.
  if (st == napi_pending_exception && napi_get_and_clear_last_exception(env, &exception) == napi_ok &&
      exception != nullptr) {
    return BindingError(napi_pending_exception, value_text(env, exception));
  }
  return BindingError(st, "");
}

using SharedParts = std::shared_ptr<AwaitedCallParts>;

// Runs when a handler function is collected. Dropping the last share this way destroys the sender
// inside `settle`, which ends the wait for a promise that never settled.
void delete_parts(napi_env, void* data, void*) { delete static_cast<SharedParts*>(data); }

template <bool kFulfilled>
napi_value on_settled(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  void* data = nullptr;
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, &data) != napi_ok || data == nullptr) return undefined;
  const SharedParts& parts = *static_cast<SharedParts*>(data);
  // A thenable may call its handler with no argument; that counts as undefined.
  if (argc < 1 || arg == nullptr) arg = undefined;
  if (kFulfilled) {
    parts->settle(env, arg);
  } else {
    parts->settle(env, BindingError(napi_generic_failure, value_text(env, arg)));
  }
  // A failed conversion above is the waiting side's error, not an exception here.
  bool pending = false;
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  return undefined;
}

// Calls `method` of `object` with a native handler; gives what the method returned.
Outcome<napi_value> attach(napi_env env, napi_value object, const char* method, napi_callback cb,
                           const SharedParts& parts) {
  // Any object or function with the named method is accepted, so thenables work as well as real
  // promises.
  NAPI_ASSIGN(napi_valuetype type, type_of(env, object));
  if (type != napi_object && type != napi_function) {
    return BindingError(napi_object_expected, "the answer is not a promise: " + kind_mismatch("Promise", type));
  }
  napi_value fn_method = nullptr;
  if (napi_status st = napi_get_named_property(env, object, method, &fn_method); st != napi_ok) {
    return take_exception(env, st);
  }
  NAPI_ASSIGN(napi_valuetype method_type, type_of(env, fn_method));
  if (method_type != napi_function) {
    return BindingError(napi_function_expected, std::string("the answer is not a promise: no ") + method);
  }
  // Each handler gets its own heap-allocated share, owned by the finalizer once that is attached.
  auto* data = new SharedParts(parts);
  napi_value handler = nullptr;
  napi_status st = napi_create_function(env, method, NAPI_AUTO_LENGTH, cb, data, &handler);
  if (st == napi_ok) st = napi_add_finalizer(env, handler, data, delete_parts, nullptr, nullptr);
  // No finalizer took over the share, so it is freed here.
  if (st != napi_ok) {
    delete data;
    return BindingError(st, std::string("Failed to create the ") + method + " function");
  }
  napi_value result = nullptr;
  if ((st = napi_call_function(env, object, fn_method, 1, &handler, &result)) != napi_ok) {
    return take_exception(env, st);
  }
  return result;
}

class AwaitedCall final : public JsCall {
 public:
  explicit AwaitedCall(SharedParts parts) : parts_(std::move(parts)) {}
  // Failures before the handlers are in place are answered here. Should a handler answer too,
  // AnswerSlot keeps the first answer.
  void run(napi_env env, napi_value fn) override {
    if (Status st = call(env, fn); !st.ok()) parts_->settle(env, std::move(st).error());
  }

 private:
  Status call(napi_env env, napi_value fn) {
    // The arguments are built here and not by the queueing side, since napi_value handles can be
    // made only on the JavaScript thread.
    NAPI_ASSIGN(std::vector<napi_value> args, parts_->args(env));
    napi_value receiver = nullptr;
    napi_value answer = nullptr;
    if (napi_status st = napi_get_undefined(env, &receiver); st != napi_ok) return BindingError(st, "");
    if (napi_status st = napi_call_function(env, receiver, fn, args.size(), args.data(), &answer); st != napi_ok) {
      return take_exception(env, st);
    }
    // answer.then(T).catch(C): C also sees what T throws.
    NAPI_ASSIGN(napi_value chained, attach(env, answer, "then", on_settled<true>, parts_));
    NAPI_ASSIGN(napi_value ignored, attach(env, chained, "catch", on_settled<false>, parts_));
    (void)ignored;
    return ok_status();
  }

  SharedParts parts_;
};

}  // namespace

// The parts are moved into the queued call; a share kept elsewhere would stop a dropped call from
// closing the channel.
bool queue_awaited_call(const ThreadsafeFunction& fn, std::shared_ptr<AwaitedCallParts> parts) {
  return fn.call(std::make_unique<AwaitedCall>(std::move(parts)));
}

}  // namespace detail

// The true only signals success; null is refused like other values.
Outcome<bool> read_undefined(napi_env env, napi_value value) {
  NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
  if (type != napi_undefined) return BindingError(napi_invalid_arg, "Value is not undefined");
  return true;
}

Outcome<bool> read_boolean(napi_env env, napi_value value) { return bool_from_js(env, value); }

}  // namespace tavrilo::napi
