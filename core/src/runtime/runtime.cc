#include "runtime/runtime.h"

#include <pthread.h>
#include <unistd.h>

#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <openssl/crypto.h>
#include <simdjson.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/logging_utils.h"

namespace tavrilo {
namespace {

constexpr std::string_view kTag = "TavriloRuntime";

std::atomic<uint64_t> g_generation{0};
std::atomic<TaskId> g_next_task_id{1};
thread_local AsyncRuntime* tls_current_runtime = nullptr;

// "TavriloGlobal": the shared runtime of one process. A child never touches its parent's slot
// (whose mutex may have been held by a thread that does not exist in the child); it builds its
// own. Slots are never freed.
struct GlobalRuntimeSlot {
  explicit GlobalRuntimeSlot(pid_t owner) : pid(owner) {}
  const pid_t pid;
  TimedMutex mu;
  std::shared_ptr<AsyncRuntime> runtime;  // guarded by mu
};

std::atomic<GlobalRuntimeSlot*> g_runtime_slot{nullptr};

GlobalRuntimeSlot* slot_for_current_process() {
  const pid_t me = getpid();
  GlobalRuntimeSlot* slot = g_runtime_slot.load(std::memory_order_acquire);
  while (slot == nullptr || slot->pid != me) {
    auto* fresh = new GlobalRuntimeSlot(me);
    if (g_runtime_slot.compare_exchange_strong(slot, fresh, std::memory_order_acq_rel)) {
      return fresh;
    }
    delete fresh;
  }
  return slot;
}

}  // namespace

uint64_t unix_now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

uint64_t lifecycle_generation() { return g_generation.load(std::memory_order_acquire); }

// ---- Notify ----

// A waiter sleeps on a timer of its own executor; waking it means expiring the timer from
// that executor, so the timer is only ever touched there.
struct Notify::Waiter {
  explicit Waiter(const asio::any_io_executor& ex)
      : executor(ex), timer(ex, std::chrono::steady_clock::time_point::max()) {}
  const pid_t pid = getpid();
  asio::any_io_executor executor;
  asio::steady_timer timer;
  bool fired = false;  // touched only on `executor`
};

uint64_t Notify::epoch() const {
  std::lock_guard lk(mu_);
  return epoch_;
}

void Notify::notify_waiters() {
  std::list<std::weak_ptr<Waiter>> woken;
  {
    std::lock_guard lk(mu_);
    ++epoch_;
    woken.swap(waiters_);
  }
  cv_.notify_all();
  for (auto& weak : woken) {
    // A waiter whose coroutine is gone (its io_context was destroyed) is skipped: its
    // executor may be gone with it.
    std::shared_ptr<Waiter> w = weak.lock();
    if (!w) continue;
    if (w->pid != getpid()) {
      // Waits of a parent process: their runtime has no threads here and its locks
      // may have been copied held, so neither post to it nor destroy its timer.
      new std::shared_ptr<Waiter>(std::move(w));
      continue;
    }
    // The reference moves into the handler, so the timer is destroyed on its executor
    // (or with it), never here after its io_context has gone.
    asio::any_io_executor ex = w->executor;
    asio::post(ex, [w = std::move(w)] {
      w->fired = true;
      w->timer.expires_at(std::chrono::steady_clock::time_point::min());
    });
  }
}

asio::awaitable<void> Notify::wait(uint64_t seen) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lk(mu_);
    if (epoch_ != seen) co_return;
    waiters_.push_back(waiter);
  }
  // as_tuple: the result comes back by value (no reference held across the suspension).
  auto [ec] = co_await waiter->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  (void)ec;
  if (waiter->fired) co_return;
  {
    std::lock_guard lk(mu_);
    // Compared by owner, without locking: a lock here could make this thread the last
    // owner of another waiter's timer.
    waiters_.remove_if([&](const std::weak_ptr<Waiter>& w) {
      return !w.owner_before(waiter) && !waiter.owner_before(w);
    });
  }
  throw asio::system_error(asio::error::operation_aborted);
}

bool Notify::wait_blocking(uint64_t seen,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lk(mu_);
  if (deadline) return cv_.wait_until(lk, *deadline, [&] { return epoch_ != seen; });
  cv_.wait(lk, [&] { return epoch_ != seen; });
  return true;
}

// ---- AsyncRuntime ----

AsyncRuntime::AsyncRuntime() : pid_(getpid()), ctx_(new asio::io_context(kWorkerThreads)) {
  work_.emplace(ctx_->get_executor());
  threads_.reserve(kWorkerThreads);
  for (int i = 0; i < kWorkerThreads; ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "tavrilo");
      tls_current_runtime = this;
      for (;;) {
        try {
          ctx_->run();
          std::unique_lock lk(exited_mu_);
          ++exited_;
          exited_cv_.notify_all();
          // At process exit the worker stays parked: it runs nothing more, and what it holds
          // stays in place until the process ends.
          if (exiting_) exited_cv_.wait(lk, [] { return false; });
          return;
        } catch (const std::exception& e) {
          // Handlers should not throw; keep the worker alive if one does.
          log_e_fmt(kTag, "Unhandled exception on a worker thread: {}", e.what());
        } catch (...) {
          log_e(kTag, "Unhandled exception on a worker thread");
        }
      }
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  if (pid_ != getpid()) {
    // The worker threads do not exist in this (forked) process, and the context's internal
    // locks may be held forever: leak both.
    for (auto& t : threads_) t.detach();
    return;
  }
  work_.reset();
  ctx_->stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  delete ctx_;
}

void AsyncRuntime::stop_for_exit(std::chrono::milliseconds limit) {
  if (pid_ != getpid()) return;
  int own = 0;
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) own = 1;
  }
  std::unique_lock lk(exited_mu_);
  exiting_ = true;
  lk.unlock();
  ctx_->stop();
  lk.lock();
  exited_cv_.wait_for(lk, limit, [&] { return exited_ + own >= kWorkerThreads; });
  lk.unlock();
  for (auto& t : threads_) {
    if (t.joinable()) t.detach();
  }
}

bool AsyncRuntime::running_in_this_thread() const { return tls_current_runtime == this; }

AsyncRuntime* AsyncRuntime::current() { return tls_current_runtime; }

std::unique_ptr<AsyncRuntime> create_async_runtime() {
  try {
    return std::make_unique<AsyncRuntime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[Tavrilo] Failed to create the async runtime: %s\n", e.what());
    std::abort();
  }
}

// ---- TaskState ----

namespace detail {

bool TaskState::is_done() const {
  std::lock_guard lk(mu);
  return status != Status::Running;
}

void TaskState::finish(Status s, std::string why) {
  {
    std::lock_guard lk(mu);
    status = s;
    failure = std::move(why);
  }
  done->notify_waiters();
}

void TaskState::request_abort() { abort->notify_waiters(); }

Result<void> TaskState::result() const {
  std::lock_guard lk(mu);
  switch (status) {
    case Status::Aborted:
      return TavriloErr::ThreadFailure("task " + std::to_string(id) + " was cancelled");
    case Status::Failed:
      return TavriloErr::ThreadFailure("task " + std::to_string(id) + " failed: " + failure);
    default:
      return {};
  }
}

}  // namespace detail

// ---- TavriloRuntime ----

namespace {

using detail::TaskState;

asio::awaitable<void> guarded(asio::awaitable<void> task, std::exception_ptr* thrown) {
  try {
    co_await std::move(task);
  } catch (...) {
    *thrown = std::current_exception();
  }
}

asio::awaitable<void> run_task(std::shared_ptr<TavriloRuntime> runtime,
                               std::shared_ptr<Notify> shutdown, uint64_t shutdown_epoch,
                               std::shared_ptr<TaskState> state, asio::awaitable<void> task) {
  using namespace asio::experimental::awaitable_operators;
  TaskState::Status status = TaskState::Status::Finished;
  std::string failure;
  std::exception_ptr thrown;
  try {
    // `||` completes with the first branch that ends without an exception, so the task's
    // own exception is caught inside its branch.
    auto winner = co_await (guarded(std::move(task), &thrown) ||
                            shutdown->wait(shutdown_epoch) || state->abort->wait(0));
    if (winner.index() == 2) {
      status = TaskState::Status::Aborted;
    } else if (winner.index() == 0 && thrown) {
      status = TaskState::Status::Failed;
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown exception";
      }
    }
  } catch (...) {
    status = TaskState::Status::Failed;
    failure = "task wrapper failed";
  }
  if (status == TaskState::Status::Failed) {
    log_e_fmt(kTag, "Task {} ({}) failed: {}", state->tag, state->id, failure);
  }
  runtime->remove_join_handle_with_id(state->tag, state->id);
  state->finish(status, std::move(failure));
}

// The runtime is never destroyed, so its workers would otherwise still run while exit()
// destroys the statics they use (error categories, the logger state). The hook stops them
// first: statics built before it is registered are destroyed after it runs.
void stop_runtime_at_exit() {
  GlobalRuntimeSlot* slot = g_runtime_slot.load(std::memory_order_acquire);
  if (slot == nullptr || slot->pid != getpid()) return;
  std::shared_ptr<AsyncRuntime> runtime;
  if (auto guard = lock_with_timeout(slot->mu)) runtime = slot->runtime;
  if (runtime) runtime->stop_for_exit(std::chrono::milliseconds(1000));
}

void prepare_for_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)std::system_category();
    (void)std::generic_category();
    (void)asio::system_category();
    (void)asio::error::get_misc_category();
    (void)log_level_enabled(LogLevel::Error);
    // The JSON parser's implementation is chosen once; chosen here, it outlives the workers
    // (a flush's answer may still be parsed while the process exits).
    (void)simdjson::get_active_implementation()->name();
    // OpenSSL registers its exit clean-up at init: initialised first, it runs after the
    // workers are parked.
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(stop_runtime_at_exit);
  });
}

}  // namespace

std::shared_ptr<TavriloRuntime> TavriloRuntime::create() {
  return std::shared_ptr<TavriloRuntime>(new TavriloRuntime());
}

Result<std::shared_ptr<AsyncRuntime>> TavriloRuntime::get_shared_async_runtime() {
  GlobalRuntimeSlot* slot = slot_for_current_process();
  auto guard = lock_with_timeout(slot->mu);
  if (!guard) return TavriloErr::LockFailure("Failed to lock the async runtime (TavriloGlobal)");
  if (!slot->runtime) {
    prepare_for_exit();
    slot->runtime = create_async_runtime();
    g_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  return slot->runtime;
}

std::shared_ptr<TavriloRuntimeInner> TavriloRuntime::get_runtime_for_current_process() {
  const pid_t me = getpid();
  auto current = inner_.load(std::memory_order_acquire);
  while (!current || current->pid != me) {
    auto fresh = std::make_shared<TavriloRuntimeInner>(me);
    if (inner_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
      current = std::move(fresh);
      (void)get_shared_async_runtime();  // a new process gets its runtime now
      break;
    }
  }
  return current;
}

Result<AsyncRuntime::executor_type> TavriloRuntime::get_handle() {
  AsyncRuntime* here = AsyncRuntime::current();
  if (here != nullptr && here->pid() == getpid()) return here->get_executor();
  auto shared = get_shared_async_runtime();
  if (!shared.ok()) return shared.take_error();
  return shared.value()->get_executor();
}

Result<TaskId> TavriloRuntime::spawn(std::string_view tag, asio::awaitable<void> task) {
  log_d(kTag, [&] { return "Spawning task " + std::string(tag); });
  auto inner = get_runtime_for_current_process();
  auto handle = get_handle();
  if (!handle.ok()) return handle.take_error();

  auto state = std::make_shared<TaskState>(g_next_task_id.fetch_add(1), std::string(tag));
  const uint64_t shutdown_epoch = inner->shutdown_notify->epoch();
  // Recorded before the task can run, so its own removal always finds the entry.
  if (auto guard = lock_with_timeout(inner->mu)) {
    inner->tasks.emplace(std::make_pair(state->tag, state->id), state);
  } else {
    log_e(kTag, "Failed to lock spawned tasks for insert_join_handle");
  }
  const TaskId id = state->id;
  asio::co_spawn(asio::make_strand(handle.value()),
                 run_task(shared_from_this(), inner->shutdown_notify, shutdown_epoch,
                          std::move(state), std::move(task)),
                 asio::detached);
  return id;
}

void TavriloRuntime::remove_join_handle_with_id(std::string_view tag, TaskId id) {
  auto inner = get_runtime_for_current_process();
  std::shared_ptr<TaskState> dropped;  // released after the lock
  auto guard = lock_with_timeout(inner->mu);
  if (!guard) {
    log_e(kTag, "Failed to lock spawned tasks for remove_join_handle_with_id");
    return;
  }
  auto it = inner->tasks.find(std::make_pair(std::string(tag), id));
  if (it != inner->tasks.end()) {
    dropped = std::move(it->second);
    inner->tasks.erase(it);
  }
}

asio::awaitable<Result<void>> TavriloRuntime::await_join_handle(std::string tag, TaskId id) {
  std::shared_ptr<TaskState> state;
  {
    auto inner = get_runtime_for_current_process();
    auto guard = lock_with_timeout(inner->mu);
    if (!guard) {
      log_e(kTag, "Failed to lock spawned tasks for await_join_handle");
      co_return TavriloErr::ThreadFailure("Failed to lock spawned tasks");
    }
    auto it = inner->tasks.find(std::make_pair(tag, id));
    if (it == inner->tasks.end()) co_return TavriloErr::ThreadFailure("No running task found");
    state = std::move(it->second);
    inner->tasks.erase(it);
  }
  const uint64_t seen = state->done->epoch();
  if (!state->is_done()) co_await state->done->wait(seen);
  co_return state->result();
}

Result<void> TavriloRuntime::await_join_handle_blocking(std::string_view tag, TaskId id) {
  if (AsyncRuntime::current() != nullptr) {
    log_e(kTag, "await_join_handle_blocking called on a runtime worker thread");
    return TavriloErr::ThreadFailure("Cannot block a runtime worker thread");
  }
  std::shared_ptr<TaskState> state;
  {
    auto inner = get_runtime_for_current_process();
    auto guard = lock_with_timeout(inner->mu);
    if (!guard) {
      log_e(kTag, "Failed to lock spawned tasks for await_join_handle");
      return TavriloErr::ThreadFailure("Failed to lock spawned tasks");
    }
    auto it = inner->tasks.find(std::make_pair(std::string(tag), id));
    if (it == inner->tasks.end()) return TavriloErr::ThreadFailure("No running task found");
    state = std::move(it->second);
    inner->tasks.erase(it);
  }
  const uint64_t seen = state->done->epoch();
  if (!state->is_done()) state->done->wait_blocking(seen);
  return state->result();
}

std::vector<std::shared_ptr<TaskState>> TavriloRuntime::take_tasks_with_tag(
    std::string_view tag, const char* operation) {
  std::vector<std::shared_ptr<TaskState>> taken;
  auto inner = get_runtime_for_current_process();
  auto guard = lock_with_timeout(inner->mu);
  if (!guard) {
    log_e_fmt(kTag, "Failed to lock spawned tasks for {}", operation);
    return taken;
  }
  auto it = inner->tasks.lower_bound(std::make_pair(std::string(tag), TaskId{0}));
  while (it != inner->tasks.end() && it->first.first == tag) {
    taken.push_back(std::move(it->second));
    it = inner->tasks.erase(it);
  }
  return taken;
}

asio::awaitable<void> TavriloRuntime::await_tasks_with_tag(std::string tag) {
  for (auto& state : take_tasks_with_tag(tag, "await_tasks_with_tag")) {
    const uint64_t seen = state->done->epoch();
    if (!state->is_done()) co_await state->done->wait(seen);
  }
}

void TavriloRuntime::await_tasks_with_tag_blocking(std::string_view tag) {
  if (AsyncRuntime::current() != nullptr) {
    log_e(kTag, "await_tasks_with_tag_blocking called on a runtime worker thread");
    return;
  }
  for (auto& state : take_tasks_with_tag(tag, "await_tasks_with_tag")) {
    const uint64_t seen = state->done->epoch();
    if (!state->is_done()) state->done->wait_blocking(seen);
  }
}

Result<bool> TavriloRuntime::has_running_task(std::string_view tag) {
  auto inner = get_runtime_for_current_process();
  auto guard = lock_with_timeout(inner->mu);
  if (!guard) {
    log_e(kTag, "Failed to lock spawned tasks for has_running_task");
    return TavriloErr::LockFailure("Failed to lock spawned tasks");
  }
  auto it = inner->tasks.lower_bound(std::make_pair(std::string(tag), TaskId{0}));
  return it != inner->tasks.end() && it->first.first == tag;
}

bool TavriloRuntime::abort(std::string_view tag, TaskId id) {
  std::shared_ptr<TaskState> state;
  {
    auto inner = get_runtime_for_current_process();
    auto guard = lock_with_timeout(inner->mu);
    if (!guard) {
      log_e(kTag, "Failed to lock spawned tasks for abort");
      return false;
    }
    auto it = inner->tasks.find(std::make_pair(std::string(tag), id));
    if (it == inner->tasks.end()) return false;
    state = std::move(it->second);
    inner->tasks.erase(it);
  }
  state->request_abort();
  return true;
}

void TavriloRuntime::shutdown() {
  auto inner = get_runtime_for_current_process();
  inner->shutdown_notify->notify_waiters();
  decltype(inner->tasks) taken;
  {
    auto guard = lock_with_timeout(inner->mu);
    if (!guard) {
      log_e(kTag, "Failed to lock spawned tasks for shutdown");
      return;
    }
    taken.swap(inner->tasks);
  }
  for (auto& [key, state] : taken) state->request_abort();
}

std::shared_ptr<Notify> TavriloRuntime::shutdown_notify() {
  return get_runtime_for_current_process()->shutdown_notify;
}

size_t TavriloRuntime::tracked_task_count() {
  auto inner = get_runtime_for_current_process();
  auto guard = lock_with_timeout(inner->mu);
  return guard ? inner->tasks.size() : 0;
}

asio::awaitable<void> async_sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tavrilo
