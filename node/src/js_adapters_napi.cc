/*
 * Lets native code call JavaScript objects supplied by the application: a logger, a metrics client
 * and an exposure sender. Readers turn the objects' methods into thread-safe functions, and each
 * native call queues a `JsCall` whose `run` makes the JavaScript arguments once an env is at hand.
 * Logger and metrics calls are not waited for; what they throw is cleared and counted. An exposure
 * batch does have an answer: `SendCall` hooks the returned promise, and the first result to reach
 * the shared `SendState` wakes the coroutine in `send`. That state has to be settled on failures
 * too, or the coroutine would keep waiting.
 */
#include "js_adapters_napi.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <functional>
#include <utility>

#include "js_values.h"

namespace tavrilo::napi {

namespace {

Outcome<OptionalTsfn> member(napi_env env, napi_value object, const char* record, const char* name) {
  Outcome<OptionalTsfn> fn = tsfn_from_property(env, object, name);
  if (!fn.ok()) return std::move(fn).error().on(record, name);
  return fn;
}

// --- fire-and-forget calls ---------------------------------------------------------------

using ArgsBuilder = std::function<Outcome<std::vector<napi_value>>(napi_env)>;

// Calls of the application's that nobody waits for (log lines, metrics). What they throw must
// not take the server down: it is cleared, counted, and the first one is reported on stderr.
std::atomic<uint64_t> thrown_by_callbacks{0};

// Prefers an object's `message` and otherwise converts the thrown value itself: both `throw new
// Error("boom")` and `throw "boom"` give boom.
std::string exception_text(napi_env env, napi_value exception) {
  napi_value text = exception;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, exception, &type) == napi_ok && type == napi_object) {
    napi_value message = nullptr;
    if (napi_get_named_property(env, exception, "message", &message) == napi_ok) text = message;
  }
  napi_value coerced = nullptr;
  // Conversion to a string can run script code, such as a `toString` that throws, or fail on a
  // symbol. That second exception is cleared too, so it does not stay pending after the first was
  // handled.
  if (napi_coerce_to_string(env, text, &coerced) != napi_ok) {
    bool pending = false;
    napi_value ignored = nullptr;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
    return "(unprintable)";
  }
  Outcome<std::string> s = string_from_js(env, coerced);
  return s.ok() ? s.value() : "(unprintable)";
}

// Expects the status of the failed call. Only napi_pending_exception means there is a thrown value
// to fetch; anything else gets a fixed text.
void note_thrown(napi_env env, napi_status st) {
  std::string text;
  if (st == napi_pending_exception) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) return;
    text = exception != nullptr ? exception_text(env, exception) : "(unknown)";
  } else {
    text = "Call JavaScript callback failed in threadsafe function";
  }
  // fetch_add returns the count before the addition, so only the first caller sees 0 and prints,
  // even when several threads arrive together.
  if (thrown_by_callbacks.fetch_add(1) == 0) {
    std::fprintf(stderr,
                 "[Tavrilo] An application callback (logger or observability client) threw: %s. "
                 "It is ignored, as is every later one.\n",
                 text.c_str());
  }
}

// Carries a recipe for the arguments instead of the arguments, because napi values can only be
// made with an env and the caller may be on another thread.
class FireAndForget final : public JsCall {
 public:
  explicit FireAndForget(ArgsBuilder build) : build_(std::move(build)) {}
  void run(napi_env env, napi_value fn, napi_value receiver) override {
    Outcome<std::vector<napi_value>> args = build_(env);
    if (!args.ok()) return note_thrown(env, napi_generic_failure);
    napi_value result = nullptr;
    napi_status st = napi_call_function(env, receiver, fn, args.value().size(), args.value().data(), &result);
    if (st != napi_ok) note_thrown(env, st);
  }

 private:
  ArgsBuilder build_;
};

// An empty function, whether the application left it out or it was released, queues nothing, and
// `build` is never run. The queueing result is ignored, since no one waits for the call.
void call(const OptionalTsfn& fn, ArgsBuilder build) {
  if (fn) (void)fn->call(std::make_unique<FireAndForget>(std::move(build)));
}

Outcome<std::vector<napi_value>> null_only(napi_env env) {
  NAPI_ASSIGN(napi_value null, js_null(env));
  return std::vector<napi_value>{null};
}

// No tags become null, whereas an engaged but empty map becomes an empty object.
Outcome<napi_value> tags_to_js(napi_env env, const MetricTags& tags) {
  if (!tags) return js_null(env);
  napi_value object = nullptr;
  if (napi_status st = napi_create_object(env, &object); st != napi_ok) return BindingError(st, "");
  for (const auto& [key, value] : *tags) NAPI_TRY(set_named_string(env, object, key.c_str(), value));
  return object;
}

// Everything is captured by value because the builder runs later, when the caller's own strings
// may be gone.
ArgsBuilder metric_args(std::string metric, double value, MetricTags tags) {
  return [metric = std::move(metric), value, tags = std::move(tags)](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value name, js_string(env, metric));
    napi_value number = nullptr;
    if (napi_status st = napi_create_double(env, value, &number); st != napi_ok) return BindingError(st, "");
    NAPI_ASSIGN(napi_value tag_object, tags_to_js(env, tags));
    return std::vector<napi_value>{name, number, tag_object};
  };
}

ArgsBuilder log_args(std::string_view tag, std::string message) {
  return [tag = std::string(tag), message = std::move(message)](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value t, js_string(env, tag));
    NAPI_ASSIGN(napi_value m, js_string(env, message));
    return std::vector<napi_value>{t, m};
  };
}

// --- exposure batches --------------------------------------------------------------------

// The answer to one batch: written on the JavaScript thread, awaited on a runtime thread.
class SendState {
 public:
  void settle(bool accepted) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The first answer wins. Later ones, including the false that `~SendOutcome` sends after a
      // real answer, change nothing.
      if (accepted_) return;
      accepted_ = accepted;
    }
    // Signalled after the value is stored and the lock released, so a woken waiter finds the
    // answer and is not held up by this lock.
    notify_->notify_waiters();
  }
  std::optional<bool> get() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }
  const std::shared_ptr<Notify>& notify() const { return notify_; }

 private:
  std::mutex mu_;
  std::optional<bool> accepted_;
  std::shared_ptr<Notify> notify_ = std::make_shared<Notify>();
};

// Shared by the queued call and the promise handlers; when the last of them goes without an
// answer (the call dropped, the function finalised, the promise collected unsettled), the
// batch counts as not accepted.
class SendOutcome {
 public:
  explicit SendOutcome(std::shared_ptr<SendState> state) : state_(std::move(state)) {}
  ~SendOutcome() { state_->settle(false); }
  // With copies, the first one destroyed would settle the batch as refused while others still
  // waited. Sharing goes through `SharedOutcome`.
  SendOutcome(const SendOutcome&) = delete;
  SendOutcome& operator=(const SendOutcome&) = delete;
  void settle(bool accepted) { state_->settle(accepted); }

 private:
  std::shared_ptr<SendState> state_;
};
using SharedOutcome = std::shared_ptr<SendOutcome>;

// Frees one handler's share, not the outcome itself, which goes with the last share.
void delete_outcome(napi_env, void* data, void*) { delete static_cast<SharedOutcome*>(data); }

bool accepts(napi_env env, napi_value value) {
  Outcome<Json> json = json_from_js(env, value);
  if (!json.ok()) {
    bool pending = false;
    napi_value ignored = nullptr;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending)
      napi_get_and_clear_last_exception(env, &ignored);
    return false;
  }
  const Json& j = json.value();
  // The answer must be an object with the single key `accepted` holding the boolean true.
  // {accepted: true} passes; {accepted: true, id: 7} has size 2 and fails, as do {accepted: 1} and
  // a bare true.
  if (!j.is_object() || j.size() != 1) return false;
  auto it = j.find("accepted");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

template <bool kFulfilled>
napi_value on_settled(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  void* data = nullptr;
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, &data) != napi_ok || data == nullptr) return undefined;
  SharedOutcome& outcome = *static_cast<SharedOutcome*>(data);
  outcome->settle(kFulfilled && argc >= 1 && accepts(env, arg));
  return undefined;
}

// Calls `method` of `object` with one native function that settles `outcome`; gives what the
// method returned.
Outcome<napi_value> attach(napi_env env, napi_value object, const char* method, napi_callback cb,
                           const SharedOutcome& outcome) {
  napi_value fn_method = nullptr;
  NAPI_ASSIGN(napi_valuetype type, type_of(env, object));
  if (type != napi_object && type != napi_function) return BindingError(napi_object_expected, "not a promise");
  if (napi_status st = napi_get_named_property(env, object, method, &fn_method); st != napi_ok) {
    return BindingError(st, "");
  }
  NAPI_ASSIGN(napi_valuetype method_type, type_of(env, fn_method));
  if (method_type != napi_function) return BindingError(napi_function_expected, "not a promise");
  // Each handler gets its own heap-held share, which keeps the outcome alive as long as JavaScript
  // can still call the handler.
  auto* data = new SharedOutcome(outcome);
  napi_value handler = nullptr;
  napi_status st = napi_create_function(env, method, NAPI_AUTO_LENGTH, cb, data, &handler);
  // Once the finalizer is attached the function owns `data`. Before that, a failure must delete it
  // here; after it, a delete would free it twice, so the error path of the call below leaves it
  // alone.
  if (st == napi_ok) st = napi_add_finalizer(env, handler, data, delete_outcome, nullptr, nullptr);
  if (st != napi_ok) {
    delete data;
    return BindingError(st, std::string("Failed to attach ") + method);
  }
  napi_value result = nullptr;
  if ((st = napi_call_function(env, object, fn_method, 1, &handler, &result)) != napi_ok) return BindingError(st, "");
  return result;
}

class SendCall final : public JsCall {
 public:
  SendCall(std::vector<std::string> batch, SharedOutcome outcome)
      : batch_(std::move(batch)), outcome_(std::move(outcome)) {}

  void run(napi_env env, napi_value fn, napi_value receiver) override {
    if (!deliver(env, fn, receiver).ok()) {
      bool pending = false;
      napi_value ignored = nullptr;
      if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_get_and_clear_last_exception(env, &ignored);
      }
      // Settled outright rather than left to the destructor: if `then` was attached and `catch`
      // failed, the first handler still holds a share, and the batch would wait until that
      // function was called or collected.
      outcome_->settle(false);
    }
  }

 private:
  Status deliver(napi_env env, napi_value fn, napi_value receiver) {
    napi_value records = nullptr;
    if (napi_status st = napi_create_array_with_length(env, batch_.size(), &records); st != napi_ok) {
      return BindingError(st, "");
    }
    for (size_t i = 0; i < batch_.size(); ++i) {
      // Parsed with exceptions off, so bad text yields a discarded value. One such record fails
      // the whole batch before the application's function is called.
      Json record = Json::parse(batch_[i], nullptr, false);
      if (record.is_discarded()) return BindingError::from_reason("exposure record is not JSON");
      NAPI_ASSIGN(napi_value value, json_to_js(env, record));
      if (napi_status st = napi_set_element(env, records, static_cast<uint32_t>(i), value); st != napi_ok) {
        return BindingError(st, "");
      }
    }
    napi_value answer = nullptr;
    if (napi_status st = napi_call_function(env, receiver, fn, 1, &records, &answer); st != napi_ok) {
      return BindingError(st, "");
    }
    // answer.then(T).catch(C): C also sees what T throws.
    NAPI_ASSIGN(napi_value chained, attach(env, answer, "then", on_settled<true>, outcome_));
    NAPI_ASSIGN(napi_value ignored, attach(env, chained, "catch", on_settled<false>, outcome_));
    (void)ignored;
    return ok_status();
  }

  std::vector<std::string> batch_;
  SharedOutcome outcome_;
};

}  // namespace

// --- readers -----------------------------------------------------------------------------

Outcome<OutputLoggerNapi> OutputLoggerNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "OutputLoggerProvider";
  OutputLoggerNapi d;
  NAPI_ASSIGN(d.initialize_, member(env, v, r, "initialize"));
  NAPI_ASSIGN(d.debug_, member(env, v, r, "debug"));
  NAPI_ASSIGN(d.info_, member(env, v, r, "info"));
  NAPI_ASSIGN(d.warn_, member(env, v, r, "warn"));
  NAPI_ASSIGN(d.error_, member(env, v, r, "error"));
  NAPI_ASSIGN(d.shutdown_, member(env, v, r, "shutdown"));
  // Log lines are never waited for: a client dropped without shutdown, whose logger lives until
  // the object is collected, must not keep the process running.
  for (OptionalTsfn* fn : {&d.initialize_, &d.debug_, &d.info_, &d.warn_, &d.error_, &d.shutdown_}) {
    if (*fn) NAPI_TRY((*fn)->unref(env));
  }
  return d;
}

Outcome<ObservabilityClientNapi> ObservabilityClientNapi::from_js(napi_env env, napi_value v) {
  constexpr const char* r = "ObservabilityClient";
  ObservabilityClientNapi d;
  NAPI_ASSIGN(d.initialize_, member(env, v, r, "initialize"));
  NAPI_ASSIGN(d.increment_, member(env, v, r, "increment"));
  NAPI_ASSIGN(d.gauge_, member(env, v, r, "gauge"));
  NAPI_ASSIGN(d.dist_, member(env, v, r, "dist"));
  NAPI_ASSIGN(d.error_, member(env, v, r, "error"));
  return d;
}

Outcome<ExposureAdapterNapi> ExposureAdapterNapi::from_js(napi_env env, napi_value v) {
  // `send` is required, unlike the methods of the other two objects, so its absence is an error.
  NAPI_ASSIGN(std::optional<napi_value> send, get_property(env, v, "send"));
  if (!send) return BindingError::missing_field("send");
  Outcome<ThreadsafeFunction> fn = ThreadsafeFunction::create(env, *send, v);
  if (!fn.ok()) return std::move(fn).error().on("ExposureAdapterNapi", "send");
  if (Status st = fn.value().unref(env); !st.ok()) {
    return BindingError(st.error().status(), "Unref threadsafe function failed in Weak mode");
  }
  return ExposureAdapterNapi(std::move(fn).value());
}

// --- output logger -----------------------------------------------------------------------

void OutputLoggerNapi::call_member(const OptionalTsfn& fn, ArgsBuilder build) {
  // `fn` refers to a member that `release` can reset from another thread, so it is both tested and
  // called under the lock.
  std::lock_guard<std::mutex> lock(*mu_);
  call(fn, std::move(build));
}

// Only this method and `shutdown` report a missing function; log lines without one are dropped
// silently.
void OutputLoggerNapi::initialize() {
  {
    // This lock ends with the block because `call_member` takes the same non-recursive mutex
    // again.
    std::lock_guard<std::mutex> lock(*mu_);
    if (!initialize_) {
      std::fputs("[OutputLoggerNapi] No 'initialize' function provided\n", stderr);
      return;
    }
  }
  call_member(initialize_, null_only);
}

void OutputLoggerNapi::debug(std::string_view tag, std::string message) {
  call_member(debug_, log_args(tag, std::move(message)));
}
void OutputLoggerNapi::info(std::string_view tag, std::string message) {
  call_member(info_, log_args(tag, std::move(message)));
}
void OutputLoggerNapi::warn(std::string_view tag, std::string message) {
  call_member(warn_, log_args(tag, std::move(message)));
}
void OutputLoggerNapi::error(std::string_view tag, std::string message) {
  call_member(error_, log_args(tag, std::move(message)));
}

void OutputLoggerNapi::shutdown() {
  {
    std::lock_guard<std::mutex> lock(*mu_);
    if (!shutdown_) std::fputs("[OutputLoggerNapi] No 'shutdown' function provided\n", stderr);
    // Uses `call` directly because the lock is already held. The call is queued before `release`
    // empties the member, and `release` comes after the block because it locks too.
    call(shutdown_, null_only);
  }
  release();
}

// Can run more than once, since resetting an empty member does nothing. Log calls made afterwards
// find no function and are dropped.
void OutputLoggerNapi::release() {
  std::lock_guard<std::mutex> lock(*mu_);
  for (OptionalTsfn* fn : {&initialize_, &debug_, &info_, &warn_, &error_, &shutdown_}) fn->reset();
}

// --- observability client ----------------------------------------------------------------

asio::awaitable<void> ObservabilityClientNapi::handle_event(OpsStatsEvent event) {
  // Handles metric and error events; any other kind is ignored. Nothing here suspends, as the
  // calls are only queued.
  if (auto* metric = std::get_if<ObservabilityEvent>(&event)) {
    MetricTags tags;
    if (metric->tags) {
      tags.emplace();
      // High-cardinality tags are never forwarded.
      for (const auto& [k, v] : *metric->tags) {
        // If these two were the only tags, the map stays engaged but empty and the application
        // receives {} instead of null.
        if (k != "lcut" && k != "prev_lcut") tags->emplace(k, v);
      }
    }
    const std::string name = "tavrilo.sdk." + metric->metric_name;
    switch (metric->metric_type) {
      case MetricType::Dist:
        dist(name, metric->value, tags);
        break;
      case MetricType::Gauge:
        gauge(name, metric->value, tags);
        break;
      default:
        increment(name, metric->value, tags);
        break;
    }
  } else if (auto* err = std::get_if<ErrorBoundaryEvent>(&event)) {
    error(err->tag, err->exception);
    // The same event also adds 1 to a counter, labelled with its tag and exception, so one error
    // makes two calls.
    increment("tavrilo.sdk.sdk_exceptions_count", 1,
              std::map<std::string, std::string>{{"tag", err->tag}, {"exception", err->exception}});
  }
  co_return;
}

void ObservabilityClientNapi::init() { call(initialize_, null_only); }

void ObservabilityClientNapi::increment(const std::string& metric, double value, const MetricTags& tags) {
  call(increment_, metric_args(metric, value, tags));
}
void ObservabilityClientNapi::gauge(const std::string& metric, double value, const MetricTags& tags) {
  call(gauge_, metric_args(metric, value, tags));
}
void ObservabilityClientNapi::dist(const std::string& metric, double value, const MetricTags& tags) {
  call(dist_, metric_args(metric, value, tags));
}

void ObservabilityClientNapi::error(const std::string& tag, const std::string& text) {
  // The application's method receives null first and then one array, [tag, text], not two separate
  // strings.
  call(error_, [tag, text](napi_env env) -> Outcome<std::vector<napi_value>> {
    NAPI_ASSIGN(napi_value null, js_null(env));
    NAPI_ASSIGN(napi_value pair, strings_to_js_array(env, {tag, text}));
    return std::vector<napi_value>{null, pair};
  });
}

bool ObservabilityClientNapi::should_enable_high_cardinality_for_this_tag(const std::string&) { return false; }

std::shared_ptr<OpsStatsEventObserver> ObservabilityClientNapi::to_ops_stats_event_observer() {
  // The client must already be owned by a shared_ptr; otherwise shared_from_this throws
  // std::bad_weak_ptr.
  return shared_from_this();
}

// --- exposure adapter --------------------------------------------------------------------

asio::awaitable<bool> ExposureAdapterNapi::send(std::vector<std::string> batch) {
  // Shared with the queued call and its handlers, so a late answer is still written to live memory
  // if this coroutine is gone.
  auto state = std::make_shared<SendState>();
  // A refused call drops its outcome at once, which settles the batch as not accepted.
  (void)send_.call(std::make_unique<SendCall>(std::move(batch), std::make_shared<SendOutcome>(state)));
  while (true) {
    // The epoch is read before the answer is checked. A settle that lands between the check and
    // the wait then moves the epoch past `seen`, and the wait does not miss it.
    const uint64_t seen = state->notify()->epoch();
    if (std::optional<bool> accepted = state->get()) co_return *accepted;
    co_await state->notify()->wait(seen);
  }
}

}  // namespace tavrilo::napi
