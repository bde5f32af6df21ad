/*
 * Runs the client's long operations and turns their outcomes into JavaScript results. An entry
 * point does its Node-API work inside guarded, then gives spawn_promise_work a coroutine that
 * holds a share of the core client instead of a pointer to the record. The coroutine cannot create
 * JavaScript values where it runs, so it returns a SettleStep that builds them later from an env.
 * The three flushes share flush_member and differ in the step they pass, while initialize and
 * shutdown have bodies of their own. Shutdown is the one that does not keep the JavaScript object
 * alive.
 */
#include "client_promise_methods.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "js_adapters_napi.h"
#include "js_values.h"
#include "napi_class.h"
#include "promise_work.h"
#include "client_napi.h"
#include "tavrilo/client.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi::promise_methods {

namespace {

constexpr uint32_t kDefaultTimeoutMs = 3000;
constexpr const char *kTag = "TavriloNapi";

// A reference (count 1) to `this` that keeps the object alive while the work
// runs; deleted here unless handed to the work.
class ThisReference {
 public:
  // Rejects an undefined or null `this` with its own message. Callers create the reference before
  // unwrap_client, so this error comes ahead of the unwrap one.
  static Outcome<ThisReference> create(napi_env env, napi_value this_arg) {
    NAPI_ASSIGN(napi_valuetype type, type_of(env, this_arg));
    if (type == napi_undefined || type == napi_null) return BindingError::invalid_arg("referenced ptr is null");
    napi_ref ref = nullptr;
    if (napi_status st = napi_create_reference(env, this_arg, 1, &ref); st != napi_ok) {
      return BindingError(st, "failed to create napi ref");
    }
    return ThisReference(env, ref);
  }
  // Emptying the source leaves a single owner; otherwise both destructors would delete the same
  // reference.
  ThisReference(ThisReference &&o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
  ThisReference(const ThisReference &) = delete;
  ThisReference &operator=(const ThisReference &) = delete;
  ThisReference &operator=(ThisReference &&) = delete;
  ~ThisReference() {
    if (ref_ != nullptr) napi_delete_reference(env_, ref_);
  }
  // After this the destructor does nothing and the receiver of the reference has to delete it.
  // Handing over the bare reference keeps this class, whose destructor calls Node-API, out of the
  // coroutine.
  napi_ref release() { return std::exchange(ref_, nullptr); }

 private:
  ThisReference(napi_env env, napi_ref ref) : env_(env), ref_(ref) {}
  napi_env env_;
  napi_ref ref_;
};

// {isSuccess, error}: `error` only on failure.
Outcome<napi_value> status_result_to_js(napi_env env, const std::optional<std::string> &error) {
  napi_value object = nullptr;
  napi_value success = nullptr;
  if (napi_status st = napi_create_object(env, &object); st != napi_ok) return BindingError(st, "");
  // Success means that no error is present, not that its text is empty: an error holding "" still
  // gives isSuccess false and an `error` property.
  if (napi_status st = napi_get_boolean(env, !error.has_value(), &success); st != napi_ok) return BindingError(st, "");
  NAPI_TRY(set_named_value(env, object, "isSuccess", success));
  if (error) NAPI_TRY(set_named_string(env, object, "error", *error));
  return object;
}

// Captures plain text only; the JavaScript object is made when the step is called with an env.
SettleStep settle_status(std::optional<std::string> error) {
  return [error = std::move(error)](napi_env env) { return status_result_to_js(env, error); };
}

Outcome<napi_value> number(napi_env env, uint64_t n) {
  napi_value v = nullptr;
  // A double holds whole numbers exactly up to 2^53; a larger count would be rounded.
  if (napi_status st = napi_create_double(env, static_cast<double>(n), &v); st != napi_ok) return BindingError(st, "");
  return v;
}

Outcome<napi_value> flush_report_to_js(napi_env env, const events::ExposureFlushResult &r) {
  napi_value object = nullptr;
  napi_value expired = nullptr;
  if (napi_status st = napi_create_object(env, &object); st != napi_ok) return BindingError(st, "");
  const std::pair<const char *, uint64_t> counts[] = {{"watermark", r.watermark},
                                                      {"accepted", r.accepted},
                                                      {"pending", r.pending},
                                                      {"terminalUnaccepted", r.terminal_unaccepted}};
  for (const auto &[name, n] : counts) {
    NAPI_ASSIGN(napi_value v, number(env, n));
    NAPI_TRY(set_named_value(env, object, name, v));
  }
  if (napi_status st = napi_get_boolean(env, r.deadline_expired, &expired); st != napi_ok) return BindingError(st, "");
  NAPI_TRY(set_named_value(env, object, "deadlineExpired", expired));
  return object;
}

// The failure an initialize reports: the time-out winning, or a failed first load that left
// no specs in use. A client serving specs from any source has initialized.
std::optional<std::string> initialize_failure(const InitializeDetails &d) {
  // No failure details means that the first load went well, whatever the source.
  if (!d.failure_details) return std::nullopt;
  // Details without an error stand for the time-out, which is reported even if specs are in use.
  const bool timed_out = !d.failure_details->error.has_value();
  using Kind = specs::SpecsSource::Kind;
  const Kind kind = d.source.kind();
  const bool specs_in_use = kind == Kind::Bootstrap || kind == Kind::Adapter || kind == Kind::Network;
  // With an error present and the source at Network, the load failed but specs are being served,
  // so the result is no failure. The same error with a kind outside the three gives the reason
  // text.
  if (timed_out || !specs_in_use) return d.failure_details->reason;
  return std::nullopt;
}

Outcome<std::chrono::milliseconds> timeout_argument(napi_env env, napi_value value) {
  NAPI_ASSIGN(std::optional<uint32_t> ms, option_u32_from_napi(env, value));
  // The default fills in only for an absent value: no argument gives 3000 ms, while an explicit 0
  // stays 0.
  return std::chrono::milliseconds(ms.value_or(kDefaultTimeoutMs));
}

// The flushes: each keeps the JavaScript object while it runs and settles on its thread. A step
// is called on the JavaScript thread and awaited on the runtime.
using FlushStep = asio::awaitable<SettleStep> (*)(std::shared_ptr<Tavrilo> inner, std::chrono::milliseconds timeout);
enum class FlushArgs { None, Timeout };

// Common path of the flushes. If any check fails before the work is spawned, `keep` deletes its
// reference on the way out; only keep.release() passes it on.
napi_value flush_member(napi_env env, napi_callback_info info, FlushArgs takes, FlushStep step) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, takes == FlushArgs::Timeout ? 1 : 0));
    NAPI_ASSIGN(ThisReference keep, ThisReference::create(env, args.this_arg));
    NAPI_ASSIGN(TavriloNapi * client, unwrap_client(env, args.this_arg));
    std::chrono::milliseconds timeout{kDefaultTimeoutMs};
    if (takes == FlushArgs::Timeout) {
      // Skipped for FlushArgs::None, whose step is still given the default because all steps share
      // one signature.
      NAPI_ASSIGN(timeout, timeout_argument(env, args.argv[0]));
    }
    // Shared, since a promise's work is copyable and an awaitable is not; awaited once.
    auto work = std::make_shared<asio::awaitable<SettleStep>>(step(client->inner, timeout));
    return spawn_promise_work(
        env, [work]() -> asio::awaitable<SettleStep> { co_return co_await std::move(*work); }, keep.release());
  });
}

// Every pending batch and the exposure-delivery queue; always a success.
asio::awaitable<SettleStep> flush_all(std::shared_ptr<Tavrilo> inner, std::chrono::milliseconds) {
  (void)co_await inner->flush_events_async();
  co_return settle_status(std::nullopt);
}

// Takes the flush by value so that the coroutine frame owns it while waiting. The step copies the
// report, as the frame may be gone when it is called.
asio::awaitable<SettleStep> report_exposure_flush(asio::awaitable<events::ExposureFlushResult> flush) {
  const events::ExposureFlushResult report = co_await std::move(flush);
  co_return [report](napi_env e) { return flush_report_to_js(e, report); };
}

// Not a coroutine: the flush begins on the JavaScript thread, so its report covers every
// exposure logged before the call, however soon the adapter answers them.
asio::awaitable<SettleStep> flush_exposure_delivery(std::shared_ptr<Tavrilo> inner, std::chrono::milliseconds timeout) {
  // The argument is evaluated before the call, so flush_exposures_async runs right away, although
  // an asio coroutine body does not start until it is awaited.
  return report_exposure_flush(inner->flush_exposures_async(timeout));
}

asio::awaitable<SettleStep> flush_http_queue(std::shared_ptr<Tavrilo> inner, std::chrono::milliseconds timeout) {
  FlushResult r = co_await inner->flush_http_queue_async(timeout);
  co_return settle_status(r.is_success ? std::nullopt : r.error);
}

}  // namespace

napi_value initialize(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    NAPI_ASSIGN(ThisReference keep, ThisReference::create(env, args.this_arg));
    NAPI_ASSIGN(TavriloNapi * client, unwrap_client(env, args.this_arg));
    return spawn_promise_work(
        env,
        [inner = client->inner]() -> asio::awaitable<SettleStep> {
          Result<InitializeDetails> r = co_await inner->initialize_with_details_async();
          // Two kinds of failure meet here: the core call itself failing, and a call that
          // succeeded but whose details still count as a failure.
          std::optional<std::string> failure = r.ok() ? initialize_failure(r.value()) : r.error().to_string();
          if (!failure) co_return settle_status(std::nullopt);
          const std::string text = std::move(*failure);
          // The promise resolves even on failure, so this line is the only trace if the script
          // ignores the result.
          if (log_level_enabled(LogLevel::Error)) {
            log_message(kTag, LogLevel::Error, "Failed to initialize Tavrilo: " + text);
          }
          co_return settle_status(text);
        },
        keep.release());
  });
}

// Works on its own shares of the core client and both adapters, so the object may be collected,
// and its record freed, while the shutdown is still running.
napi_value shutdown(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 1));
    NAPI_ASSIGN(TavriloNapi * client, unwrap_client(env, args.this_arg));
    NAPI_ASSIGN(std::chrono::milliseconds timeout, timeout_argument(env, args.argv[0]));
    // Queued now, so that the final flush carries it.
    client->inner->flush_non_exposed_checks();
    std::shared_ptr<ObservabilityClientNapi> observability;
    // The handle is moved out under the lock, so a second shutdown finds it null and goes on
    // without it. If the lock is not had in time, shutdown still proceeds and the handle stays in
    // the record.
    if (auto guard = lock_with_timeout(client->observability_mu)) {
      observability = std::move(client->observability_client);
      client->observability_client.reset();
    } else if (log_level_enabled(LogLevel::Error)) {
      log_message(kTag, LogLevel::Error, "Failed to lock observability client");
    }
    return spawn_promise_work(
        env,
        [inner = client->inner, observability = std::move(observability), logger = client->output_logger,
         timeout]() mutable -> asio::awaitable<SettleStep> {
          Result<void> r = co_await inner->shutdown_with_timeout_async(timeout);
          // The JavaScript observability client goes only after the core has finished with it.
          observability.reset();
          // An explicit release is needed because the record keeps its own share of the logger, so
          // dropping this one would not let go of it. Coming after the shutdown, it leaves the
          // logger usable until then.
          if (logger) logger->release();
          logger.reset();
          // Drops this work's share of the core before the result is handed back.
          inner.reset();
          co_return settle_status(r.ok() ? std::nullopt : std::optional<std::string>(r.error().to_string()));
        },
        nullptr);
  });
}

// An argument passed by the script is not read.
napi_value flush_events(napi_env env, napi_callback_info info) {
  return flush_member(env, info, FlushArgs::None, &flush_all);
}

// Resolves to the counts and deadlineExpired, not to the isSuccess form of the other members.
napi_value flush_exposures(napi_env env, napi_callback_info info) {
  return flush_member(env, info, FlushArgs::Timeout, &flush_exposure_delivery);
}

napi_value flush_diagnostics(napi_env env, napi_callback_info info) {
  return flush_member(env, info, FlushArgs::Timeout, &flush_http_queue);
}

}  // namespace tavrilo::napi::promise_methods
