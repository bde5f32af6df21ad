#pragma once

// The task runtime: one shared Asio runtime per process (five worker threads named
// "tavrilo"), and TavriloRuntime, the handle through which components spawn tagged
// coroutines, await them, abort them and stop them all at shutdown.
//
// Spawning (the task is recorded before it can run, so even a task that ends at once leaves
// no stale entry):
//
//   auto rt = TavriloRuntime::create();              // one per client; tasks are tracked per handle
//   Result<TaskId> id = rt->spawn("my_tag", my_coroutine(args...));   // asio::awaitable<void>
//   Result<TaskId> id2 = rt->spawn_fn("my_tag", [self]() -> asio::awaitable<void> {
//     co_await async_sleep(std::chrono::milliseconds(10));   // captures live as long as the task
//   });
//
// Do not spawn `[captures]() -> asio::awaitable<void> {...}()` directly: the lambda object dies
// at the end of the statement while the coroutine still refers to its captures. Use spawn_fn,
// or pass what the coroutine needs as (by-value) parameters of a named coroutine function.
//
// Waiting:
//   from a coroutine:  Result<void> r = co_await rt->await_join_handle("my_tag", id);
//                      co_await rt->await_tasks_with_tag("my_tag");
//   from plain code:   Result<void> r = rt->await_join_handle_blocking("my_tag", id);
//                      rt->await_tasks_with_tag_blocking("my_tag");
//                      T v = block_on(some_awaitable_returning_T());
//   (the blocking forms refuse to run on a runtime worker thread, which could deadlock it)
//
// Stopping: rt->abort(tag, id) cancels one task; rt->shutdown() fires the shutdown notification
// (every task spawned before it ends at its next suspension point) and aborts what is tracked.
// Ending is cooperative: a task is cancelled at its current co_await (Asio cancellation, an
// operation_aborted exception inside the task). A task that catches that and keeps going, or
// blocks its thread, delays its own end. Long loops can also race their own waits against
// rt->shutdown_notify().
//
// Fork: the per-process state (task map, shutdown notification) and the shared Asio runtime are
// rebuilt in a child process on first use; the parent's dead worker threads are never used.
// Each build of the shared runtime advances lifecycle_generation().

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/timed_lock.h"

namespace tavrilo {

using TaskId = uint64_t;

// Unix time in milliseconds.
uint64_t unix_now_ms();

// Grows by one each time the shared Asio runtime is built (the first build, and again in each
// forked child). Read with acquire ordering.
uint64_t lifecycle_generation();

// A notification that wakes everyone waiting at the time it fires (it keeps no permit).
// Waiters pass the epoch they saw before checking their condition, so a notification between
// the check and the wait is never missed:
//
//   uint64_t e = n->epoch();
//   if (!ready()) co_await n->wait(e);
//
// Create it with std::make_shared: a cancelled wait reaches the Notify through a weak pointer.
class Notify : public std::enable_shared_from_this<Notify> {
 public:
  uint64_t epoch() const;
  void notify_waiters();

  // Completes when the epoch differs from `seen` (at once if it already does). Cancellable:
  // a cancelled wait throws asio::system_error(operation_aborted). Await it from a strand or
  // a single-threaded executor (every spawned task runs on its own strand).
  asio::awaitable<void> wait(uint64_t seen);
  // Blocks the thread; false when the deadline passed first.
  bool wait_blocking(uint64_t seen,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  struct Waiter;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t epoch_ = 0;
  // Weak: a waiting coroutine owns its waiter, so one destroyed unfinished leaves nothing
  // for a notifier to post to.
  std::list<std::weak_ptr<Waiter>> waiters_;
};

// An Asio io_context served by five named worker threads.
class AsyncRuntime {
 public:
  using executor_type = asio::io_context::executor_type;
  static constexpr int kWorkerThreads = 5;

  AsyncRuntime();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  executor_type get_executor() { return ctx_->get_executor(); }
  pid_t pid() const { return pid_; }
  // True on one of this runtime's worker threads.
  bool running_in_this_thread() const;
  // The runtime whose worker thread is calling, or null.
  static AsyncRuntime* current();

  // Stops the workers at process exit, before the process's statics are destroyed under
  // them: each finishes its running handler and then stays parked until the process ends.
  // Waits at most `limit` for running handlers.
  void stop_for_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_;
  asio::io_context* ctx_;  // leaked when a forked child drops the parent's runtime
  std::optional<asio::executor_work_guard<executor_type>> work_;
  std::vector<std::thread> threads_;
  std::mutex exited_mu_;
  std::condition_variable exited_cv_;
  int exited_ = 0;        // guarded by exited_mu_
  bool exiting_ = false;  // guarded by exited_mu_
};

// Builds a runtime; the process ends with a message when that is impossible. The process-wide
// runtime is TavriloRuntime::get_shared_async_runtime(), which builds one through this on first
// use; module start-up should call that one (not keep a second runtime of its own).
std::unique_ptr<AsyncRuntime> create_async_runtime();

namespace detail {

struct TaskState {
  enum class Status { Running, Finished, Aborted, Failed };

  TaskState(TaskId task_id, std::string task_tag) : id(task_id), tag(std::move(task_tag)) {}
  bool is_done() const;
  void finish(Status status, std::string failure);
  void request_abort();
  Result<void> result() const;

  const TaskId id;
  const std::string tag;
  std::shared_ptr<Notify> done = std::make_shared<Notify>();
  std::shared_ptr<Notify> abort = std::make_shared<Notify>();
  mutable std::mutex mu;
  Status status = Status::Running;  // guarded by mu
  std::string failure;              // guarded by mu
};

}  // namespace detail

// The bookkeeping of one process: tracked tasks and the shutdown notification.
struct TavriloRuntimeInner {
  explicit TavriloRuntimeInner(pid_t owner) : pid(owner) {}

  const pid_t pid;
  TimedMutex mu;
  std::map<std::pair<std::string, TaskId>, std::shared_ptr<detail::TaskState>> tasks;
  std::shared_ptr<Notify> shutdown_notify = std::make_shared<Notify>();
};

class TavriloRuntime : public std::enable_shared_from_this<TavriloRuntime> {
 public:
  static std::shared_ptr<TavriloRuntime> create();

  // The shared Asio runtime of this process, built on first use ("TavriloGlobal").
  static Result<std::shared_ptr<AsyncRuntime>> get_shared_async_runtime();

  // The per-process state; rebuilt (with a fresh shared runtime) after a fork.
  std::shared_ptr<TavriloRuntimeInner> get_runtime_for_current_process();

  // The executor of the calling worker thread's runtime, else of the shared runtime.
  Result<AsyncRuntime::executor_type> get_handle();

  // Runs `task` on the runtime under `tag`. Each task gets its own strand.
  Result<TaskId> spawn(std::string_view tag, asio::awaitable<void> task);

  // Like spawn(tag, f()), with `f` kept alive inside the task for as long as it runs.
  template <class F>
  Result<TaskId> spawn_fn(std::string_view tag, F f) {
    return spawn(tag, [](F fn) -> asio::awaitable<void> { co_await fn(); }(std::move(f)));
  }

  void remove_join_handle_with_id(std::string_view tag, TaskId id);

  // Takes the task out of the map and waits for it. Errors: ThreadFailure "No running task
  // found" (already ended or unknown), "Failed to lock spawned tasks", or the task's own end
  // (aborted, or failed with an exception).
  asio::awaitable<Result<void>> await_join_handle(std::string tag, TaskId id);
  Result<void> await_join_handle_blocking(std::string_view tag, TaskId id);

  // Takes every task of `tag` out of the map and waits for all of them.
  asio::awaitable<void> await_tasks_with_tag(std::string tag);
  void await_tasks_with_tag_blocking(std::string_view tag);

  // Whether a task of `tag` is tracked; LockFailure when the map could not be locked.
  Result<bool> has_running_task(std::string_view tag);

  // Takes one task out of the map and cancels it. False when it was not tracked.
  bool abort(std::string_view tag, TaskId id);

  // Fires the shutdown notification, then takes every task out of the map and aborts it.
  // Tasks spawned afterwards run normally.
  void shutdown();

  // The shutdown notification of the current process (fires once per shutdown()).
  std::shared_ptr<Notify> shutdown_notify();

  // Number of tracked tasks (all tags).
  size_t tracked_task_count();

 private:
  TavriloRuntime() = default;
  std::vector<std::shared_ptr<detail::TaskState>> take_tasks_with_tag(std::string_view tag,
                                                                      const char* operation);

  std::atomic<std::shared_ptr<TavriloRuntimeInner>> inner_;
};

// Sleeps on the current coroutine's executor.
asio::awaitable<void> async_sleep(std::chrono::steady_clock::duration d);

// Runs `aw` on the shared runtime and blocks the calling thread until it ends; rethrows its
// exception. Must not be called from a runtime worker thread (throws std::logic_error).
template <class T>
T block_on(asio::awaitable<T> aw) {
  if (AsyncRuntime::current() != nullptr) {
    throw std::logic_error("block_on called from a runtime worker thread");
  }
  auto runtime = TavriloRuntime::get_shared_async_runtime();
  if (!runtime.ok()) throw std::runtime_error(runtime.error().to_string());
  auto fut = asio::co_spawn(asio::make_strand(runtime.value()->get_executor()), std::move(aw),
                            asio::use_future);
  return fut.get();
}

}  // namespace tavrilo
