// One answer per request, from whichever comes first: the curl thread, or a
// timer on the caller's executor that fires once the deadline is long past
// (so a stuck or missing curl thread cannot leave the caller waiting forever).
// The first answer takes the handler, the work guard and the timer; what the
// curl thread may keep afterwards owns nothing tied to the caller's executor.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/associated_executor.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "net/http/failure_text.h"
#include "net/network_types.h"

namespace tavrilo::net {

// Time past a request's deadline after which the caller stops waiting for the
// curl thread; curl's own time-out normally answers well before.
inline constexpr std::chrono::milliseconds kDeadlineGrace{1000};
inline constexpr uint64_t kDefaultTimeoutMs = 10000;
// Longer time-outs are cut so the deadline arithmetic cannot overflow.
inline constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;  // about 35 years

// The deadline of a request sent now with `timeout_ms` (0: the default).
inline std::chrono::steady_clock::time_point deadline_for(uint64_t timeout_ms) {
  uint64_t t = timeout_ms == 0 ? kDefaultTimeoutMs : std::min(timeout_ms, kMaxTimeoutMs);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(t);
}

struct CompletionBase {
  virtual ~CompletionBase() = default;
  virtual void complete(Response r) = 0;
};

template <class Handler>
struct Completion final : CompletionBase, std::enable_shared_from_this<Completion<Handler>> {
  using Executor = asio::associated_executor_t<Handler>;
  using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                           asio::wait_traits<std::chrono::steady_clock>, Executor>;
  struct Waiting {
    Handler handler;
    asio::executor_work_guard<Executor> work;
    std::shared_ptr<Timer> timer;
  };

  explicit Completion(Handler h) {
    auto ex = asio::get_associated_executor(h);
    waiting.emplace(Waiting{std::move(h), asio::make_work_guard(ex), std::make_shared<Timer>(ex)});
  }

  // Arms the guard timer; call before the transfer is handed to the curl thread.
  void arm(std::chrono::steady_clock::time_point deadline, std::string url) {
    Timer& timer = *waiting->timer;
    timer.expires_at(deadline + kDeadlineGrace);
    timer.async_wait([self = this->shared_from_this(), url = std::move(url)](std::error_code ec) {
      if (!ec) self->complete(timed_out(url));
    });
  }

  void complete(Response r) override {
    std::optional<Waiting> w;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!waiting) return;
      w.emplace(std::move(*waiting));
      waiting.reset();
    }
    auto ex = w->work.get_executor();
    asio::post(ex, [h = std::move(w->handler), timer = std::move(w->timer), r = std::move(r)]() mutable {
      timer->cancel();
      std::move(h)(std::move(r));
    });
    w->work.reset();
  }

  std::mutex mu;
  std::optional<Waiting> waiting;  // empty once answered
};

}  // namespace tavrilo::net
