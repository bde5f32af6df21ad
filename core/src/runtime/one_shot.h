// A value that is set once and that many may wait for: the first set wins and every waiter
// wakes; later sets change nothing.
//
//   auto done = std::make_shared<OneShot<Result<void>>>();
//   ... elsewhere: done->set(outcome);
//   std::optional<Result<void>> v = co_await done->wait();              // until set
//   bool in_time = co_await done->wait_for(5s);                         // or a deadline
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/runtime.h"

namespace tavrilo {

template <class T>
class OneShot {
 public:
  // True when this call set the value.
  bool set(T v) {
    {
      std::lock_guard lk(mu_);
      if (value_) return false;
      value_ = std::move(v);
    }
    notify_->notify_waiters();
    return true;
  }
  [[nodiscard]] std::optional<T> value() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  [[nodiscard]] bool is_set() const {
    std::lock_guard lk(mu_);
    return value_.has_value();
  }
  // Moves the value out (the one-shot stays set).
  [[nodiscard]] std::optional<T> take() {
    std::lock_guard lk(mu_);
    return std::move(value_);
  }
  const std::shared_ptr<Notify>& notify() const { return notify_; }

  // The value once set; cancellable.
  asio::awaitable<std::optional<T>> wait() {
    for (;;) {
      const uint64_t seen = notify_->epoch();
      if (is_set()) co_return value();
      co_await notify_->wait(seen);
    }
  }
  // Whether the value was set within `limit`.
  asio::awaitable<bool> wait_for(std::chrono::nanoseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const uint64_t seen = notify_->epoch();
      if (is_set()) co_return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) co_return false;
      auto r = co_await (notify_->wait(seen) || async_sleep(left));
      if (r.index() == 1) co_return is_set();
    }
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;  // guarded by mu_
  std::shared_ptr<Notify> notify_ = std::make_shared<Notify>();
};

// The outcome of a flush or another piece of work: true when it succeeded.
using CompletionSignal = OneShot<bool>;

}  // namespace tavrilo
