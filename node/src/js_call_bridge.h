// Awaited calls into JavaScript: a worker thread queues one call of a member function onto
// the JavaScript thread and waits for its answer.
//
//   Outcome<bool> r = co_await call_awaited<bool>(fn, no_args, read_bool);
//
// The member is expected to return a promise; its settled value is converted on the
// JavaScript thread by `convert`. Every way an answer can go missing ends the wait with an
// error instead of a hang: a function already finalised (napi_closing); a call dropped by
// Node-API at environment teardown, or a promise collected unsettled ("GenericFailure,
// channel closed"). A thrown exception or a rejection carries its text. The wait itself has
// no deadline: callers that need one race it (it is cancellable).
#pragma once

#include <node_api.h>

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "binding_error.h"
#include "tavrilo/runtime.h"
#include "threadsafe_function.h"

namespace tavrilo::napi {

using JsArgs = std::function<Outcome<std::vector<napi_value>>(napi_env)>;

// "StatusName, reason", or the status name alone when the reason is empty.
std::string bridge_error_text(const BindingError& error);

namespace detail {

// One answer, written once on the JavaScript thread and awaited on a worker thread.
template <class T>
class AnswerSlot {
 public:
  void deliver(Outcome<T> value) {
    {
      std::lock_guard lk(mu_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    notify_->notify_waiters();
  }
  asio::awaitable<Outcome<T>> wait() {
    for (;;) {
      const uint64_t seen = notify_->epoch();
      {
        std::lock_guard lk(mu_);
        if (value_) co_return std::move(*value_);
      }
      co_await notify_->wait(seen);
    }
  }

 private:
  std::mutex mu_;
  std::optional<Outcome<T>> value_;
  std::shared_ptr<Notify> notify_ = std::make_shared<Notify>();
};

// The sending end: whoever holds the last share without having answered closes the channel.
template <class T>
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<AnswerSlot<T>> slot) : slot_(std::move(slot)) {}
  ~AnswerSender() { slot_->deliver(BindingError(napi_generic_failure, "channel closed")); }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  void send(Outcome<T> value) { slot_->deliver(std::move(value)); }

 private:
  std::shared_ptr<AnswerSlot<T>> slot_;
};

// Type-erased pieces of one call, run on the JavaScript thread.
struct AwaitedCallParts {
  JsArgs args;
  // Called with the settled value (fulfilled) or the error (thrown, rejected, not a promise).
  std::function<void(napi_env, Outcome<napi_value>)> settle;
};

// Queues the call; false when the function was finalised or Node-API refused.
bool queue_awaited_call(const ThreadsafeFunction& fn, std::shared_ptr<AwaitedCallParts> parts);

}  // namespace detail

template <class T>
using JsConvert = std::function<Outcome<T>(napi_env, napi_value)>;

template <class T>
asio::awaitable<Outcome<T>> call_awaited(const ThreadsafeFunction& fn, JsArgs args, JsConvert<T> convert) {
  auto slot = std::make_shared<detail::AnswerSlot<T>>();
  auto sender = std::make_shared<detail::AnswerSender<T>>(slot);
  auto parts = std::make_shared<detail::AwaitedCallParts>();
  parts->args = std::move(args);
  parts->settle = [sender, convert = std::move(convert)](napi_env env, Outcome<napi_value> settled) {
    if (!settled.ok()) {
      sender->send(std::move(settled).error());
      return;
    }
    sender->send(convert(env, settled.value()));
  };
  sender.reset();  // only the queued call holds it now
  if (!detail::queue_awaited_call(fn, std::move(parts))) co_return BindingError(napi_closing, "");
  co_return co_await slot->wait();
}

// Answer readers.
Outcome<bool> read_undefined(napi_env env, napi_value value);  // "Value is not undefined"
Outcome<bool> read_boolean(napi_env env, napi_value value);

}  // namespace tavrilo::napi
