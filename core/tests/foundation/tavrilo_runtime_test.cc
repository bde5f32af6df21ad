#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace tavrilo {
namespace {

using namespace std::chrono_literals;

// Sets a flag when the coroutine frame that owns it is destroyed (the task really ended).
struct EndFlag {
  std::shared_ptr<std::promise<void>> p = std::make_shared<std::promise<void>>();
  std::future<void> f = p->get_future();
  struct Owner {
    std::shared_ptr<std::promise<void>> p;
    explicit Owner(std::shared_ptr<std::promise<void>> q) : p(std::move(q)) {}
    Owner(Owner&& o) noexcept : p(std::move(o.p)) {}
    Owner(const Owner&) = delete;
    ~Owner() {
      if (p) p->set_value();
    }
  };
  Owner owner() { return Owner(p); }
  bool ended_within(std::chrono::milliseconds d) {
    return f.wait_for(d) == std::future_status::ready;
  }
};

asio::awaitable<void> sleep_long([[maybe_unused]] EndFlag::Owner owner) {
  co_await async_sleep(60s);
}

// A task that ends before its join takes the entry has already left the map, and the
// join finds nothing. The task waits on `open`, which this thread sets once no entry
// of `tag` is left, that is once the join has taken it.
std::thread release_when_taken(std::shared_ptr<TavriloRuntime> rt, std::string tag, std::atomic<bool>& open) {
  return std::thread([rt = std::move(rt), tag = std::move(tag), &open] {
    while (rt->has_running_task(tag).value()) std::this_thread::sleep_for(1ms);
    open = true;
  });
}

asio::awaitable<void> wait_open(const std::atomic<bool>& open) {
  while (!open) co_await async_sleep(1ms);
}

// A wait whose io_context is destroyed before it is woken leaves nothing behind: a later
// notify neither posts to the gone executor nor destroys its timer.
TEST(TavriloRuntime, NotifySkipsAWaitWhoseContextIsGone) {
  auto notify = std::make_shared<Notify>();
  for (int round = 0; round < 2; ++round) {
    asio::io_context ctx;
    bool ended = false;
    asio::co_spawn(ctx, notify->wait(notify->epoch()), [&](std::exception_ptr) { ended = true; });
    ctx.poll();
    ASSERT_FALSE(ended) << "the wait is parked on its timer";
  }
  notify->notify_waiters();
  // A wait after that still completes on the next notify.
  asio::io_context ctx;
  bool woken = false;
  asio::co_spawn(ctx, notify->wait(notify->epoch()), [&](std::exception_ptr e) { woken = !e; });
  ctx.poll();
  notify->notify_waiters();
  ctx.run();
  EXPECT_TRUE(woken);
}

TEST(TavriloRuntime, SpawnAndAwaitFromPlainCode) {
  auto rt = TavriloRuntime::create();
  std::atomic<int> value{0};
  std::atomic<bool> open{false};
  auto id = rt->spawn_fn("t", [&value, &open]() -> asio::awaitable<void> {
    co_await wait_open(open);
    value = 42;
  });
  ASSERT_TRUE(id.ok());
  std::thread releaser = release_when_taken(rt, "t", open);
  ASSERT_TRUE(rt->await_join_handle_blocking("t", id.value()).ok());
  releaser.join();
  EXPECT_EQ(value, 42);
  // Its entry is gone: a second await finds nothing.
  auto again = rt->await_join_handle_blocking("t", id.value());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "Thread failure: No running task found");
}

TEST(TavriloRuntime, TasksThatEndAtOnceLeaveNoEntries) {
  auto rt = TavriloRuntime::create();
  constexpr int kTasks = 2000;
  std::atomic<int> ran{0};
  std::vector<TaskId> ids;
  for (int i = 0; i < kTasks; ++i) {
    auto id = rt->spawn_fn("instant", [&ran]() -> asio::awaitable<void> {
      ran.fetch_add(1);
      co_return;
    });
    ASSERT_TRUE(id.ok());
    ids.push_back(id.value());
  }
  while (ran.load() < kTasks || rt->tracked_task_count() != 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(rt->has_running_task("instant").value());
  EXPECT_FALSE(rt->await_join_handle_blocking("instant", ids.back()).ok());
}

TEST(TavriloRuntime, AwaitFromCoroutineAndByTag) {
  auto rt = TavriloRuntime::create();
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rt->spawn_fn("group", [&done, i]() -> asio::awaitable<void> {
                     co_await async_sleep(std::chrono::milliseconds(5 * i));
                     done.fetch_add(1);
                   }).ok());
  }
  EXPECT_TRUE(rt->has_running_task("group").value());
  std::atomic<bool> open{false};
  auto inner = rt->spawn("inner", wait_open(open)).value();
  std::thread releaser = release_when_taken(rt, "inner", open);
  bool inner_ok = block_on([](std::shared_ptr<TavriloRuntime> r, TaskId id) -> asio::awaitable<bool> {
    auto res = co_await r->await_join_handle("inner", id);
    co_await r->await_tasks_with_tag("group");
    co_return res.ok();
  }(rt, inner));
  releaser.join();
  EXPECT_TRUE(inner_ok);
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(rt->has_running_task("group").value());
}

TEST(TavriloRuntime, AbortEndsOneTask) {
  auto rt = TavriloRuntime::create();
  EndFlag aborted, kept;
  auto a = rt->spawn("sleepers", sleep_long(aborted.owner())).value();
  auto b = rt->spawn("sleepers", sleep_long(kept.owner())).value();
  EXPECT_TRUE(rt->abort("sleepers", a));
  EXPECT_FALSE(rt->abort("sleepers", a));
  EXPECT_TRUE(aborted.ended_within(2s));
  EXPECT_FALSE(kept.ended_within(20ms));
  EXPECT_TRUE(rt->abort("sleepers", b));
  EXPECT_TRUE(kept.ended_within(2s));
}

TEST(TavriloRuntime, ShutdownEndsTrackedTasksAndLaterSpawnsRun) {
  auto rt = TavriloRuntime::create();
  EndFlag one, two;
  ASSERT_TRUE(rt->spawn("a", sleep_long(one.owner())).ok());
  ASSERT_TRUE(rt->spawn("b", sleep_long(two.owner())).ok());
  // A task waiting on the notification itself sees it fire.
  auto notify = rt->shutdown_notify();
  auto seen = notify->epoch();
  auto waiter = std::async(std::launch::async, [&] { return notify->wait_blocking(seen, LockClock::now() + 2s); });
  rt->shutdown();
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(one.ended_within(2s));
  EXPECT_TRUE(two.ended_within(2s));
  EXPECT_EQ(rt->tracked_task_count(), 0u);
  std::atomic<bool> open{false};
  auto later = rt->spawn("c", wait_open(open));
  ASSERT_TRUE(later.ok());
  std::thread releaser = release_when_taken(rt, "c", open);
  EXPECT_TRUE(rt->await_join_handle_blocking("c", later.value()).ok());
  releaser.join();
}

TEST(TavriloRuntime, FailedAndAbortedTasksReportThreadFailure) {
  auto rt = TavriloRuntime::create();
  std::atomic<bool> open{false};
  auto id = rt->spawn_fn("bad", [&open]() -> asio::awaitable<void> {
    co_await wait_open(open);
    throw std::runtime_error("boom");
  });
  std::thread releaser = release_when_taken(rt, "bad", open);
  auto r = rt->await_join_handle_blocking("bad", id.value());
  releaser.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("failed: boom"), std::string::npos) << r.error().text();

  EndFlag flag;
  auto s = rt->spawn("slow", sleep_long(flag.owner())).value();
  auto waited = std::async(std::launch::async, [&] {
    return block_on([](std::shared_ptr<TavriloRuntime> r, TaskId id) -> asio::awaitable<Result<void>> {
      co_return co_await r->await_join_handle("slow", id);
    }(rt, s));
  });
  // Once the awaiter took the entry a shutdown no longer finds it, so it ends through the notify.
  while (rt->has_running_task("slow").value()) std::this_thread::sleep_for(1ms);
  rt->shutdown();
  EXPECT_TRUE(flag.ended_within(2s));
  EXPECT_TRUE(waited.get().ok());  // ended by the shutdown notification, not aborted
}

TEST(TavriloRuntime, WorkersAreNamedAndRefuseToBlock) {
  auto rt = TavriloRuntime::create();
  auto [name, refused] = block_on([](std::shared_ptr<TavriloRuntime> r) -> asio::awaitable<std::pair<std::string, bool>> {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    auto res = r->await_join_handle_blocking("none", 1);
    co_return std::make_pair(std::string(buf), !res.ok());
  }(rt));
  EXPECT_EQ(name, "tavrilo");
  EXPECT_TRUE(refused);
}

TEST(TavriloRuntime, ForkedChildBuildsFreshRuntime) {
  auto rt = TavriloRuntime::create();
  EndFlag parent_task;
  ASSERT_TRUE(rt->spawn("parent", sleep_long(parent_task.owner())).ok());
  const uint64_t generation = lifecycle_generation();
  ASSERT_GE(generation, 1u);
  // Let the workers go idle: a child of a thread caught inside the (sanitizer) allocator
  // would inherit its lock.
  std::this_thread::sleep_for(50ms);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (rt->tracked_task_count() != 0) code |= 1;  // the parent's map is not seen
    if (lifecycle_generation() != generation + 1) code |= 2;
    std::atomic<int> v{0};
    std::atomic<bool> open{false};
    auto id = rt->spawn_fn("child", [&v, &open]() -> asio::awaitable<void> {
      co_await wait_open(open);
      v = 7;
    });
    std::thread releaser = release_when_taken(rt, "child", open);
    if (!id.ok() || !rt->await_join_handle_blocking("child", id.value()).ok()) code |= 4;
    releaser.join();
    if (v != 7) code |= 8;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lifecycle_generation(), generation);
  EXPECT_TRUE(rt->has_running_task("parent").value());
  rt->shutdown();
  EXPECT_TRUE(parent_task.ended_within(2s));
}

}  // namespace
}  // namespace tavrilo
