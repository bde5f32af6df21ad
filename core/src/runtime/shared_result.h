// The result of one run that every caller asking while it runs receives: the first value set
// wins and wakes every waiter.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/runtime.h"

namespace tavrilo {

template <class T>
class SharedResult {
 public:
  void set(T value) {
    {
      std::lock_guard lk(mu_);
      if (!value_) value_ = std::move(value);
    }
    notify_->notify_waiters();
  }
  // A copy of the value once set; cancellable.
  asio::awaitable<T> wait() {
    for (;;) {
      const uint64_t seen = notify_->epoch();
      {
        std::lock_guard lk(mu_);
        if (value_) co_return *value_;
      }
      co_await notify_->wait(seen);
    }
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;  // guarded by mu_
  std::shared_ptr<Notify> notify_ = std::make_shared<Notify>();
};

}  // namespace tavrilo
