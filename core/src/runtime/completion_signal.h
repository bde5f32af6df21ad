// A one-shot outcome that many may wait for: the first value set wins and
// every waiter wakes.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/runtime.h"

namespace tavrilo {

class CompletionSignal {
 public:
  void set_once_and_notify(bool ok) {
    std::lock_guard lk(mu_);
    if (!value_) value_ = ok;
    notify_->notify_waiters();
  }
  [[nodiscard]] std::optional<bool> value() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  // The outcome once set; cancellable.
  asio::awaitable<bool> wait() {
    const uint64_t seen = notify_->epoch();
    if (auto v = value()) co_return *v;
    co_await notify_->wait(seen);
    co_return value().value_or(false);
  }

 private:
  mutable std::mutex mu_;
  std::optional<bool> value_;
  std::shared_ptr<Notify> notify_ = std::make_shared<Notify>();
};

}  // namespace tavrilo
