/*
 * Carries the core's sticky-value operations over to three JavaScript functions. An operation
 * copies its strings and JSON into a call object and queues that on the member's threadsafe
 * function; the call object's `run` later makes the JavaScript arguments and calls the member.
 * `load` also shares a LoadChannel with its call: the call sends an answer or, when it is
 * destroyed, closes the channel, and either wakes the waiting thread. `save` and `delete_value`
 * share one path through `queue`. The self-test at the end drives the same adapter from a promise.
 */
#include "persistent_storage_napi.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "js_call_bridge.h"
#include "js_values.h"
#include "napi_class.h"
#include "promise_work.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi {

namespace {

constexpr const char* kTag = "PersistentStorageNapi";

void log_at(LogLevel level, const std::string& message) {
  if (log_level_enabled(level)) log_message(kTag, level, message);
}

// What JavaScript threw, cleared so that it goes no further.
std::string take_thrown(napi_env env) {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return "(no exception)";
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) return "(unknown)";
  // An object is reported by its `message`, other values by their own text: `throw new
  // Error("boom")` and `throw "boom"` both give `boom`.
  napi_value text = exception;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, exception, &type) == napi_ok && type == napi_object) {
    napi_value message = nullptr;
    if (napi_get_named_property(env, exception, "message", &message) == napi_ok) text = message;
  }
  napi_value coerced = nullptr;
  if (napi_coerce_to_string(env, text, &coerced) == napi_ok) {
    Outcome<std::string> s = string_from_js(env, coerced);
    if (s.ok()) return s.value();
  }
  // Reading `message` or turning the value into text can run JavaScript that throws again. That
  // second exception is cleared too, since a pending one would make later Node-API calls fail.
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  return "(unprintable)";
}

// Calls `fn` with `args`; a throw becomes the error, with its text.
Outcome<napi_value> call_member(napi_env env, napi_value fn, napi_value receiver, std::vector<napi_value> args) {
  napi_value result = nullptr;
  napi_status st = napi_call_function(env, receiver, fn, args.size(), args.data(), &result);
  if (st == napi_pending_exception) return BindingError(st, take_thrown(env));
  if (st != napi_ok) return BindingError(st, "Call JavaScript callback failed in threadsafe function");
  return result;
}

// The reply of one load: written once on the JavaScript thread, waited for by the caller.
struct LoadChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json::JsonTree> value;
  bool closed = false;         // the sending side went without an answer
  bool receiver_gone = false;  // the caller stopped waiting

  // False when nobody waits any more.
  bool send(json::JsonTree v) {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Read under the lock that the waiter holds when it gives up, so an answer is either stored
      // in time for the waiter or reported as late, and not lost without a log line.
      if (receiver_gone) return false;
      value = std::move(v);
    }
    cv.notify_all();
    return true;
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      // Comes after `send` too, because the call object's destructor calls it. `load` looks at
      // `value` first, so closing does not discard an answer.
      closed = true;
    }
    cv.notify_all();
  }
};

// Shares the channel with the waiting thread, so an answer that comes after the timeout still
// writes to live memory.
class LoadCall final : public JsCall {
 public:
  LoadCall(std::string key, std::shared_ptr<LoadChannel> channel) : key_(std::move(key)), channel_(std::move(channel)) {}
  // Run or dropped unrun: an answer not sent by now never comes.
  ~LoadCall() override { channel_->close(); }

  void run(napi_env env, napi_value fn, napi_value receiver) override {
    Outcome<json::JsonTree> answer = call(env, fn, receiver);
    if (!answer.ok()) {
      // Nothing is sent here. The destructor then closes the channel, which wakes the caller with
      // no answer instead of leaving it to the timeout.
      log_at(LogLevel::Error, "Failed to get result from 'load' function " + bridge_error_text(answer.error()));
      return;
    }
    if (!channel_->send(std::move(answer).value())) {
      log_at(LogLevel::Error, "Failed to send result to mpsc sending on a closed channel");
    }
  }

 private:
  Outcome<json::JsonTree> call(napi_env env, napi_value fn, napi_value receiver) {
    NAPI_ASSIGN(napi_value key, js_string(env, key_));
    NAPI_ASSIGN(napi_value result, call_member(env, fn, receiver, {key}));
    // The return value is converted as it stands and not awaited, so `load` has to answer with the
    // values themselves and not with a promise.
    Outcome<json::JsonTree> tree = json_from_js(env, result);
    if (!tree.ok()) (void)take_thrown(env);  // a throwing getter of the answer
    return tree;
  }

  std::string key_;
  std::shared_ptr<LoadChannel> channel_;
};

// save and delete: nobody waits, the answer is ignored.
class FireCall final : public JsCall {
 public:
  FireCall(const char* member, std::string key, std::string config_name, std::optional<json::JsonTree> record)
      : member_(member), key_(std::move(key)), config_name_(std::move(config_name)), record_(std::move(record)) {}

  void run(napi_env env, napi_value fn, napi_value receiver) override {
    Status st = call(env, fn, receiver);
    if (!st.ok()) {
      log_at(LogLevel::Error, std::string("'") + member_ + "' function failed " + bridge_error_text(st.error()));
    }
  }

 private:
  Status call(napi_env env, napi_value fn, napi_value receiver) {
    std::vector<napi_value> args;
    NAPI_ASSIGN(napi_value key, js_string(env, key_));
    NAPI_ASSIGN(napi_value config, js_string(env, config_name_));
    // The member gets `(key, configName)` for a delete and `(key, configName, record)` for a save,
    // depending on whether a record was given.
    args = {key, config};
    if (record_) {
      NAPI_ASSIGN(napi_value record, json_to_js(env, *record_));
      args.push_back(record);
    }
    NAPI_ASSIGN(napi_value ignored, call_member(env, fn, receiver, std::move(args)));
    (void)ignored;
    return ok_status();
  }

  // A borrowed pointer, read when the call runs and not when it is queued, so it must point to
  // text that lasts; the callers pass string literals.
  const char* member_;
  std::string key_;
  std::string config_name_;
  std::optional<json::JsonTree> record_;
};

// Required, but null switches the member off. Unreferenced: an idle storage does not keep
// the process running.
Outcome<std::optional<ThreadsafeFunction>> storage_member(napi_env env, napi_value object, const char* name) {
  constexpr const char* kRecord = "PersistentStorageNapi";
  Outcome<std::optional<napi_value>> value = get_property(env, object, name);
  if (!value.ok()) return std::move(value).error().on(kRecord, name);
  if (!value.value()) return BindingError::missing_field(name);
  NAPI_ASSIGN(napi_valuetype type, type_of(env, *value.value()));
  if (type == napi_null) return std::optional<ThreadsafeFunction>();
  Outcome<ThreadsafeFunction> fn = ThreadsafeFunction::create(env, *value.value(), object);
  if (!fn.ok()) return std::move(fn).error().on(kRecord, name);
  if (Status st = fn.value().unref(env); !st.ok()) {
    return BindingError(st.error().status(), "Unref threadsafe function failed").on(kRecord, name);
  }
  return std::optional<ThreadsafeFunction>(std::move(fn).value());
}

}  // namespace

// Members are made one by one, and the first failure returns its error; the functions made before
// it go with `s`.
Outcome<PersistentStorageNapi> PersistentStorageNapi::from_js(napi_env env, napi_value value) {
  PersistentStorageNapi s;
  NAPI_ASSIGN(s.load_, storage_member(env, value, "load"));
  NAPI_ASSIGN(s.save_, storage_member(env, value, "save"));
  NAPI_ASSIGN(s.delete_, storage_member(env, value, "delete"));
  s.js_thread_ = std::this_thread::get_id();
  return s;
}

std::optional<eval::UserPersistedValues> PersistentStorageNapi::load(const std::string& key) {
  if (!load_) {
    log_at(LogLevel::Warn, "No 'load' function provided");
    return std::nullopt;
  }
  // Checked before a call is queued, so a refused load leaves nothing behind to run later.
  if (std::this_thread::get_id() == js_thread_) {
    log_at(LogLevel::Error, "Refused to call 'load' on the JavaScript thread, which would wait for its own answer");
    return std::nullopt;
  }
  auto channel = std::make_shared<LoadChannel>();
  if (!load_->call(std::make_unique<LoadCall>(key, channel))) {
    log_at(LogLevel::Error, "Failed to call 'load' function");
    return std::nullopt;
  }
  std::optional<json::JsonTree> answer;
  {
    std::unique_lock<std::mutex> lock(channel->mu);
    // The predicate is tested under the lock before waiting and again after a wake-up or the
    // timeout. An answer that came before the wait began is therefore found at once, and a
    // spurious wake-up does not end the wait.
    const bool settled = channel->cv.wait_for(lock, kLoadTimeout, [&] { return channel->value || channel->closed; });
    if (!settled) {
      // Set while the lock is held, so a later `send` sees it; the lock is then dropped before
      // logging to keep the JavaScript thread from waiting on the log.
      channel->receiver_gone = true;
      lock.unlock();
      log_at(LogLevel::Error, "Failed to receive result from mpsc timed out waiting on channel");
      return std::nullopt;
    }
    answer = std::move(channel->value);
  }
  // The channel was closed with no value: the member threw, its answer did not convert, or the
  // call was dropped before it ran.
  if (!answer) {
    log_at(LogLevel::Error, "Failed to receive result from mpsc channel is empty and sending half is closed");
    return std::nullopt;
  }
  Result<eval::UserPersistedValues> values = eval::StickyValues::map_from_json(*answer);
  if (!values.ok()) {
    log_at(LogLevel::Error, "Failed to parse sticky values " + values.error().detail());
    return std::nullopt;
  }
  return values.take_value();
}

void PersistentStorageNapi::queue(const std::optional<ThreadsafeFunction>& fn, const char* member, std::string key,
                                  std::string config_name, std::optional<json::JsonTree> record) {
  if (!fn) {
    log_at(LogLevel::Warn, std::string("No '") + member + "' function provided");
    return;
  }
  // The strings and the record move into the call object because the JavaScript thread may read
  // them after this function has returned.
  if (!fn->call(std::make_unique<FireCall>(member, std::move(key), std::move(config_name), std::move(record)))) {
    log_at(LogLevel::Error, std::string("Failed to call '") + member + "' function");
  }
}

void PersistentStorageNapi::save(const std::string& key, const std::string& config_name,
                                 const eval::StickyValues& data) {
  // The JSON copy is made on the calling thread, so `data` need not outlive this call.
  queue(save_, "save", key, config_name, data.to_json_value());
}

void PersistentStorageNapi::delete_value(const std::string& key, const std::string& config_name) {
  queue(delete_, "delete", key, config_name, std::nullopt);
}

// --- self-test ---------------------------------------------------------------------------

namespace {

Outcome<napi_value> loaded_to_js(napi_env env, const std::optional<eval::UserPersistedValues>& values) {
  if (!values) return js_null(env);
  napi_value object = nullptr;
  NAPI_TRY(check(napi_create_object(env, &object)));
  for (const auto& [config_name, record] : *values) {
    // Each record becomes JSON text and not an object. No values at all give null, while an empty
    // map gives an empty object.
    NAPI_TRY(set_named_string(env, object, config_name.c_str(), record.to_json_value().dump()));
  }
  return object;
}

SettleStep settle_null() {
  return [](napi_env env) { return js_null(env); };
}

SettleStep settle_error(std::string text) {
  return [text = std::move(text)](napi_env) -> Outcome<napi_value> { return BindingError::from_reason(text); };
}

}  // namespace

napi_value test_persistent_storage(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 5));
    // JavaScript values are read here, on the JavaScript thread, because the coroutine below runs
    // on another thread and may not use `env`.
    NAPI_ASSIGN(PersistentStorageNapi adapter, PersistentStorageNapi::from_js(env, args.argv[0]));
    NAPI_ASSIGN(std::string action, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(std::optional<std::string> key, option_string_from_napi(env, args.argv[2]));
    NAPI_ASSIGN(std::optional<std::string> config_name, option_string_from_napi(env, args.argv[3]));
    NAPI_ASSIGN(std::optional<json::JsonTree> value, option_json_value_from_napi(env, args.argv[4]));
    // PromiseWork is a std::function and needs a copyable callable; through the shared pointer,
    // copies of the closure refer to one adapter.
    auto storage = std::make_shared<PersistentStorageNapi>(std::move(adapter));
    // The work runs on a runtime worker, never on this thread, so a load can be answered.
    return spawn_promise_work(
        env,
        [storage = std::move(storage), action = std::move(action), key = std::move(key),
         config_name = std::move(config_name), value = std::move(value)]() mutable -> asio::awaitable<SettleStep> {
          std::shared_ptr<PersistentStorageNapi> s = std::move(storage);
          if (action == "load") {
            // Blocks this worker until an answer or the timeout. The key is fixed to `test`, so
            // the `key` argument matters to save and delete alone.
            std::optional<eval::UserPersistedValues> loaded = s->load("test");
            co_return [loaded = std::move(loaded)](napi_env e) { return loaded_to_js(e, loaded); };
          }
          if (action != "save" && action != "delete") co_return settle_null();
          if (!key || !config_name) co_return settle_error("The action " + action + " needs a key and a config name");
          if (action == "delete") {
            s->delete_value(*key, *config_name);
            co_return settle_null();
          }
          Result<eval::StickyValues> record = eval::StickyValues::from_json(value.value_or(json::JsonTree()));
          if (!record.ok()) {
            co_return settle_error("Failed to deserialize sticky values for key: " + *key + " " +
                                   record.error().detail());
          }
          // The promise resolves once the call is queued, so the member may not have run by then
          // and its failure shows in the log alone.
          s->save(*key, *config_name, record.value());
          co_return settle_null();
        },
        nullptr);
  });
}

}  // namespace tavrilo::napi
