/*
 * Lets a data store written in JavaScript answer the core's data store calls. On the JavaScript
 * thread, from_js turns the object's members into threadsafe functions. Each operation later
 * awaits a call through one of them: its arguments wait as C++ values inside a closure, become
 * JavaScript values once that closure is given an env, and the answer goes through a reader that
 * checks its shape. Failed reads and writes end as errors, while failed queries are logged and
 * fall back to a plain answer. The two self-tests at the end drive a store through these
 * operations and settle a promise with what it answered.
 */
#include "data_store_napi.h"

#include <cmath>

#include "tavrilo/output_logger.h"
#include "js_call_bridge.h"
#include "js_values.h"
#include "napi_class.h"
#include "promise_work.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kTag = "DataStoreNapi";

// The caller has already built the text, so the level check only spares the log call.
void log_error(const std::string& msg) {
  if (log_level_enabled(LogLevel::Error)) log_message(kTag, LogLevel::Error, msg);
}

// Unreferenced: an idle store does not keep the process alive (a call in flight is kept
// alive by whatever the store itself waits on).
Outcome<std::optional<ThreadsafeFunction>> member(napi_env env, napi_value object, const char* name) {
  Outcome<std::optional<ThreadsafeFunction>> fn = tsfn_from_property(env, object, name);
  if (!fn.ok()) return std::move(fn).error().on("DataStore", name);
  if (fn.value()) {
    // Node-API allows unref only on the thread that owns `env`, so it happens here, while the
    // members are being read, and not later from a coroutine.
    if (Status st = fn.value()->unref(env); !st.ok()) {
      return BindingError(st.error().status(), "Unref threadsafe function failed").on("DataStore", name);
    }
  }
  return fn;
}

// Keeps only the text of the binding error; the core never sees the Node-API status.
TavriloErr store_failure(const BindingError& e) { return TavriloErr::DataStoreFailure(bridge_error_text(e)); }

Outcome<std::vector<napi_value>> no_args(napi_env) { return std::vector<napi_value>{}; }

// A missing time is passed as null and not left out, so the set members are called with three
// arguments either way. A present one becomes a JavaScript number, which is exact up to
// 9007199254740991.
Outcome<napi_value> time_to_js(napi_env env, std::optional<uint64_t> time) {
  if (!time) return js_null(env);
  napi_value v = nullptr;
  if (napi_status st = napi_create_int64(env, static_cast<int64_t>(*time), &v); st != napi_ok) {
    return BindingError(st, "");
  }
  return v;
}

// A member of an answer object; undefined and null are absent.
Outcome<std::optional<napi_value>> answer_member(napi_env env, napi_value object, const char* name) {
  // Lets a store spell out what it lacks: `{result: null, time: 5}` reads the same as `{time: 5}`.
  NAPI_ASSIGN(std::optional<napi_value> v, get_property(env, object, name));
  if (!v) return v;
  NAPI_ASSIGN(napi_valuetype type, type_of(env, *v));
  if (type == napi_null) return std::optional<napi_value>();
  return v;
}

Outcome<std::optional<uint64_t>> read_time(napi_env env, napi_value object, const char* record) {
  NAPI_ASSIGN_ON(std::optional<napi_value> v, answer_member(env, object, "time"), record, "time");
  if (!v) return std::optional<uint64_t>();
  NAPI_ASSIGN_ON(double d, f64_from_js(env, *v), record, "time");
  // Written as `!(d >= 0)` so that NaN is refused too, since every comparison with NaN is false.
  // 12 passes, while -1 fails the first test, 12.5 the second and Infinity the third.
  if (!(d >= 0) || d != std::floor(d) || d > 18446744073709551615.0) {
    return BindingError(napi_number_expected, "time must be a non-negative integer").on(record, "time");
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(d));
}

// Node-API gives null and functions types of their own, so both are refused here, while an array
// counts as an object and passes. Callers use only the success or failure, not the returned type.
Outcome<napi_valuetype> require_object(napi_env env, napi_value value) {
  NAPI_ASSIGN(napi_valuetype type, type_of(env, value));
  if (type != napi_object) return BindingError(napi_object_expected, kind_mismatch("Object", type));
  return type;
}

// An empty object is a valid answer with neither field set. Undefined or null is not, so a store
// has to answer with an object even when it has nothing under the key.
Outcome<DataStoreResponse> read_response(napi_env env, napi_value value) {
  constexpr const char* r = "DataStoreResponse";
  NAPI_TRY(require_object(env, value));
  DataStoreResponse out;
  NAPI_ASSIGN_ON(std::optional<napi_value> result, answer_member(env, value, "result"), r, "result");
  // An empty string counts as a result and is kept apart from an absent one.
  if (result) {
    NAPI_ASSIGN_ON(std::string text, string_from_js(env, *result), r, "result");
    out.result = std::move(text);
  }
  NAPI_ASSIGN(out.time, read_time(env, value, r));
  return out;
}

// Takes the bytes as a plain array of numbers, so `[104, 105]` becomes the two bytes of "hi". The
// result and the time are each optional, as in read_response.
Outcome<DataStoreBytesResponse> read_bytes_response(napi_env env, napi_value value) {
  constexpr const char* r = "DataStoreBytesResponse";
  NAPI_TRY(require_object(env, value));
  DataStoreBytesResponse out;
  NAPI_ASSIGN_ON(std::optional<napi_value> result, answer_member(env, value, "result"), r, "result");
  if (result) {
    bool is_array = false;
    if (napi_status st = napi_is_array(env, *result, &is_array); st != napi_ok) return BindingError(st, "");
    // napi_is_array is true for real arrays only, so a Buffer or Uint8Array is refused here with
    // the name of the type that was found.
    if (!is_array) {
      NAPI_ASSIGN(napi_valuetype type, type_of(env, *result));
      return BindingError(napi_array_expected, kind_mismatch("Array", type)).on(r, "result");
    }
    uint32_t length = 0;
    if (napi_status st = napi_get_array_length(env, *result, &length); st != napi_ok) return BindingError(st, "");
    std::string bytes;
    bytes.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
      napi_value element = nullptr;
      if (napi_status st = napi_get_element(env, *result, i, &element); st != napi_ok) return BindingError(st, "");
      NAPI_ASSIGN_ON(double d, f64_from_js(env, element), r, "result");
      // Refuses 256, -1, 1.5 and NaN instead of wrapping or rounding them, because a changed byte
      // would corrupt the stored value unnoticed.
      if (!(d >= 0 && d <= 255) || d != std::floor(d)) {
        return BindingError(napi_invalid_arg, "number " + std::to_string(d) + " does not fit in a byte")
            .on(r, "result");
      }
      // Goes through uint8_t first because char may be signed: 200 fits an unsigned byte, but
      // converting the double straight to a signed char would be out of range.
      bytes.push_back(static_cast<char>(static_cast<uint8_t>(d)));
    }
    out.result = std::move(bytes);
  }
  NAPI_ASSIGN(out.time, read_time(env, value, r));
  return out;
}

// The closure owns the key because it runs later, when the caller's string may be gone. JavaScript
// values cannot be made at this point, as there is no env yet.
JsArgs key_args(std::string key) {
  return [key = std::move(key)](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value k, js_string(env, key));
    return std::vector<napi_value>{k};
  };
}

}  // namespace

// Has to run on the JavaScript thread, since it reads properties through `env`. A missing member
// leaves its field empty, and each operation tests for that before it uses the field.
Outcome<DataStoreNapi> DataStoreNapi::from_js(napi_env env, napi_value v) {
  DataStoreNapi d;
  NAPI_ASSIGN(d.initialize_, member(env, v, "initialize"));
  NAPI_ASSIGN(d.shutdown_, member(env, v, "shutdown"));
  NAPI_ASSIGN(d.get_, member(env, v, "get"));
  NAPI_ASSIGN(d.get_bytes_, member(env, v, "getBytes"));
  NAPI_ASSIGN(d.set_, member(env, v, "set"));
  NAPI_ASSIGN(d.set_bytes_, member(env, v, "setBytes"));
  NAPI_ASSIGN(d.support_polling_updates_for_, member(env, v, "supportPollingUpdatesFor"));
  NAPI_ASSIGN(d.supports_feature_, member(env, v, "supportsFeature"));
  return d;
}

// The bool only fills the template's result type; whether the call succeeded is all that counts
// here, as in the other operations that read with read_undefined.
asio::awaitable<Result<void>> DataStoreNapi::initialize() {
  if (!initialize_) co_return TavriloErr::DataStoreFailure("No 'initialize' function provided");
  Outcome<bool> r = co_await call_awaited<bool>(*initialize_, no_args, read_undefined);
  if (!r.ok()) co_return store_failure(r.error());
  co_return Result<void>{};
}

// Only tells the JavaScript store to shut down. The threadsafe functions stay in their fields, and
// go when this object does.
asio::awaitable<Result<void>> DataStoreNapi::shutdown() {
  if (!shutdown_) co_return TavriloErr::DataStoreFailure("No 'shutdown' function provided");
  Outcome<bool> r = co_await call_awaited<bool>(*shutdown_, no_args, read_undefined);
  if (!r.ok()) co_return store_failure(r.error());
  co_return Result<void>{};
}

asio::awaitable<Result<DataStoreResponse>> DataStoreNapi::get(std::string key) {
  if (!get_) co_return TavriloErr::DataStoreFailure("No 'get' function provided");
  // The key is moved into the argument closure, so it must not be used after this line.
  Outcome<DataStoreResponse> r = co_await call_awaited<DataStoreResponse>(*get_, key_args(std::move(key)), read_response);
  if (!r.ok()) co_return store_failure(r.error());
  co_return std::move(r).value();
}

asio::awaitable<Result<DataStoreBytesResponse>> DataStoreNapi::get_bytes(std::string key) {
  // Has an error of its own, so that a caller can tell a store without byte support from one whose
  // call went wrong.
  if (!get_bytes_) co_return TavriloErr::BytesNotImplemented();
  Outcome<DataStoreBytesResponse> r =
      co_await call_awaited<DataStoreBytesResponse>(*get_bytes_, key_args(std::move(key)), read_bytes_response);
  if (!r.ok()) co_return store_failure(r.error());
  co_return std::move(r).value();
}

asio::awaitable<Result<void>> DataStoreNapi::set(std::string key, std::string value, std::optional<uint64_t> time) {
  if (!set_) co_return TavriloErr::DataStoreFailure("No 'set' function provided");
  // Key, value and time are moved or copied into the closure, which therefore does not depend on
  // this call's parameters. With no time given, the member is called as set(key, value, null).
  JsArgs args = [key = std::move(key), value = std::move(value), time](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value k, js_string(env, key));
    NAPI_ASSIGN(napi_value v, js_string(env, value));
    NAPI_ASSIGN(napi_value t, time_to_js(env, time));
    return std::vector<napi_value>{k, v, t};
  };
  Outcome<bool> r = co_await call_awaited<bool>(*set_, std::move(args), read_undefined);
  if (!r.ok()) co_return store_failure(r.error());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> DataStoreNapi::set_bytes(std::string key, std::string bytes,
                                                       std::optional<uint64_t> time) {
  if (!set_bytes_) co_return TavriloErr::BytesNotImplemented();
  // Sends the bytes as an array of numbers, the same shape that read_bytes_response accepts, so a
  // store can hand back from getBytes what it was given here.
  JsArgs args = [key = std::move(key), bytes = std::move(bytes), time](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value k, js_string(env, key));
    napi_value array = nullptr;
    if (napi_status st = napi_create_array_with_length(env, bytes.size(), &array); st != napi_ok) {
      return BindingError(st, "");
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
      napi_value n = nullptr;
      // Without the cast to uint8_t a byte of 0xFF could be -1 where char is signed, and would
      // reach JavaScript as 4294967295 instead of 255.
      if (napi_status st = napi_create_uint32(env, static_cast<uint8_t>(bytes[i]), &n); st != napi_ok) {
        return BindingError(st, "");
      }
      if (napi_status st = napi_set_element(env, array, static_cast<uint32_t>(i), n); st != napi_ok) {
        return BindingError(st, "");
      }
    }
    NAPI_ASSIGN(napi_value t, time_to_js(env, time));
    return std::vector<napi_value>{k, array, t};
  };
  Outcome<bool> r = co_await call_awaited<bool>(*set_bytes_, std::move(args), read_undefined);
  if (!r.ok()) co_return store_failure(r.error());
  co_return Result<void>{};
}

// `fn` must hold a function, as it is dereferenced unchecked; the three callers test it first.
// Both `fn` and `arg` are borrowed and an asio coroutine starts only when awaited, so callers
// await it in the same expression that makes the arguments.
asio::awaitable<std::optional<bool>> DataStoreNapi::ask(const OptionalTsfn& fn, std::string_view arg,
                                                        const char* what) {
  Outcome<bool> r = co_await call_awaited<bool>(*fn, key_args(std::string(arg)), read_boolean);
  if (!r.ok()) {
    log_error(std::string(what) + " error " + bridge_error_text(r.error()));
    co_return std::nullopt;
  }
  co_return r.value();
}

asio::awaitable<bool> DataStoreNapi::support_polling_updates_for(RequestPath path) {
  // No member and a failed call both come out as false, but only the failed call leaves a log
  // line.
  if (!support_polling_updates_for_) co_return false;
  auto r = co_await ask(support_polling_updates_for_, request_path_text(path), "supportPollingUpdatesFor");
  co_return r.value_or(false);
}

asio::awaitable<bool> DataStoreNapi::supports_feature(DataStoreKind kind) {
  // A store that does not say what it supports is taken to handle config specs and nothing else.
  // One that has the member but fails to answer gets false for config specs too.
  if (!supports_feature_) co_return kind == DataStoreKind::ConfigSpecs;
  auto r = co_await ask(supports_feature_, data_store_kind_text(kind), "supportsFeature");
  co_return r.value_or(false);
}

// Asks the same JavaScript member as support_polling_updates_for, but with the text of a kind
// instead of a request path. It passes "no answer" on as an empty value and leaves the choice of a
// default to the caller.
asio::awaitable<std::optional<bool>> DataStoreNapi::support_polling_updates_for_kind(DataStoreKind kind) {
  if (!support_polling_updates_for_) co_return std::nullopt;
  co_return co_await ask(support_polling_updates_for_, data_store_kind_text(kind), "supportPollingUpdatesFor");
}

// ---- self-tests ----

namespace {

// Logs and returns, so the self-test carries on with the next operation after a failure.
void log_test_failure(const Result<void>& r) {
  if (!r.ok()) log_error("TEST DataStoreFailure " + r.error().to_string());
}

Outcome<napi_value> bool_to_js(napi_env env, std::optional<bool> v) { return option_bool_to_napi(env, v); }

}  // namespace

napi_value test_data_store(napi_env env, napi_callback_info info) {
  // Everything that needs `env` is read before the coroutine is spawned; the coroutine itself
  // holds only C++ values.
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 3));
    NAPI_ASSIGN(DataStoreNapi read, DataStoreNapi::from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string path, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::string value, string_from_js(env, args.argv[2]));
    auto store = std::make_shared<DataStoreNapi>(std::move(read));
    return spawn_promise_work(
        env,
        [store = std::move(store), path = std::move(path), value = std::move(value)]() mutable
        -> asio::awaitable<SettleStep> {
          log_test_failure(co_await store->initialize());
          std::optional<DataStoreResponse> got;
          // Runs before the set below, so the promise reports what the store held under the path
          // earlier, not the value that this test writes.
          Result<DataStoreResponse> g = co_await store->get(path);
          if (g.ok()) {
            got = g.take_value();
          } else {
            log_error("TEST DataStoreFailure " + g.error().to_string());
          }
          log_test_failure(co_await store->set(path, value, std::nullopt));
          // The path serves as a plain key for get and set and is checked as a request path only
          // now, so both have already run when an unknown path ends the test with an error.
          std::optional<RequestPath> request_path = request_path_from_text(path);
          if (!request_path) {
            store.reset();
            co_return [path](napi_env) -> Outcome<napi_value> {
              return BindingError::from_reason("Invalid request path: " + path);
            };
          }
          const bool polling = co_await store->support_polling_updates_for(*request_path);
          log_test_failure(co_await store->shutdown());
          // Lets go of the store, and with it the threadsafe functions, before the settle step is
          // handed over.
          store.reset();
          // The settle step is where an env is available again, so the answer is carried as C++
          // values until then. It yields a pair such as `[{result: "x"}, false]`, with null in
          // first place when get failed.
          co_return [got = std::move(got), polling](napi_env env) -> Outcome<napi_value> {
            napi_value array = nullptr;
            if (napi_status st = napi_create_array_with_length(env, 2, &array); st != napi_ok) {
              return BindingError(st, "");
            }
            napi_value first = nullptr;
            if (got) {
              if (napi_status st = napi_create_object(env, &first); st != napi_ok) return BindingError(st, "");
              // Absent fields are left out of the object, not set to null, so a script can see
              // which ones the store really gave.
              if (got->result) NAPI_TRY(set_named_string(env, first, "result", *got->result));
              if (got->time) {
                NAPI_ASSIGN(napi_value t, time_to_js(env, got->time));
                NAPI_TRY(set_named_value(env, first, "time", t));
              }
            } else {
              NAPI_ASSIGN(first, js_null(env));
            }
            NAPI_ASSIGN(napi_value second, bool_to_js(env, polling));
            if (napi_status st = napi_set_element(env, array, 0, first); st != napi_ok) return BindingError(st, "");
            if (napi_status st = napi_set_element(env, array, 1, second); st != napi_ok) return BindingError(st, "");
            return array;
          };
        },
        nullptr);
  });
}

// Puts the query members through one fixed series of questions, without calling initialize first.
// The position in the array is the only link between an answer and its question, so the order must
// not change.
napi_value test_data_store_feature(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    NAPI_ASSIGN(DataStoreNapi read, DataStoreNapi::from_js(env, args.argv[0]));
    auto store = std::make_shared<DataStoreNapi>(std::move(read));
    return spawn_promise_work(
        env,
        [store = std::move(store)]() mutable -> asio::awaitable<SettleStep> {
          std::vector<std::optional<bool>> answers;
          // A store with neither query member yields true, false, no answer and false, in that
          // order.
          answers.push_back(co_await store->supports_feature(DataStoreKind::ConfigSpecs));
          answers.push_back(co_await store->supports_feature(DataStoreKind::IdListSnapshot));
          answers.push_back(co_await store->support_polling_updates_for_kind(DataStoreKind::IdListSnapshot));
          answers.push_back(co_await store->supports_feature(DataStoreKind::IdListSnapshotWrite));
          store.reset();
          co_return [answers = std::move(answers)](napi_env env) -> Outcome<napi_value> {
            napi_value array = nullptr;
            if (napi_status st = napi_create_array_with_length(env, answers.size(), &array); st != napi_ok) {
              return BindingError(st, "");
            }
            for (size_t i = 0; i < answers.size(); ++i) {
              NAPI_ASSIGN(napi_value v, bool_to_js(env, answers[i]));
              if (napi_status st = napi_set_element(env, array, static_cast<uint32_t>(i), v); st != napi_ok) {
                return BindingError(st, "");
              }
            }
            return array;
          };
        },
        nullptr);
  });
}

}  // namespace tavrilo::napi
