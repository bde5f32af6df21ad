/*
 * Couples one-time store setup and teardown with the bookkeeping that lets background pollers be
 * stopped and waited for. Waiting coroutines all follow one pattern: check the condition and read
 * the Notify epoch under a plain mutex, release the mutex, then wait on that epoch and check
 * again. Pollers register through begin_polling, which hands out a PollingGuard; its destructor
 * lowers the count that wait_until_shut_down waits on. Once stopped, a lifecycle refuses pollers
 * until rearm succeeds. Where both locks are needed, the state's mu is taken before a group's mu.
 */
#include "sync/data_store_lifecycle.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

namespace tavrilo {

// ---- AsyncMutex ----

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock(std::shared_ptr<AsyncMutex> m) {
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard lk(m->mu_);
      if (!m->held_) {
        m->held_ = true;
        co_return Guard(m);
      }
      // Read under the same lock as held_, so an unlock that slips in before the wait has already
      // moved the epoch past seen and the wakeup is not lost.
      seen = m->released_->epoch();
    }
    co_await m->released_->wait(seen);
  }
}

void AsyncMutex::unlock() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  released_->notify_waiters();
}

// ---- ManagedDataStore ----

// The one result of the inner shutdown; closed without one when its task ends early.
struct ManagedDataStore::ShutdownChannel {
  std::mutex mu;
  std::optional<Result<void>> value;
  bool closed = false;
  std::shared_ptr<Notify> changed = std::make_shared<Notify>();

  void finish(std::optional<Result<void>> v) {
    {
      std::lock_guard lk(mu);
      // The first call wins: after the task delivers its result, the Closer's later
      // finish(nullopt) changes nothing.
      if (closed) return;
      if (v) value = std::move(v);
      closed = true;
    }
    changed->notify_waiters();
  }
  asio::awaitable<Result<void>> wait() {
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard lk(mu);
        if (value) co_return *value;
        if (closed) co_return TavriloErr::ShutdownFailure("DataStore shutdown task ended early");
        seen = changed->epoch();
      }
      co_await changed->wait(seen);
    }
  }
};

ManagedDataStore::ManagedDataStore(std::shared_ptr<DataStoreTrait> inner) : inner_(std::move(inner)) {}

asio::awaitable<Result<void>> ManagedDataStore::initialize() {
  // Held across the store's own initialize, so concurrent callers queue here and then find
  // Initialized instead of starting a second one. A failure leaves NotInitialized, which is what
  // permits a retry.
  auto guard = co_await AsyncMutex::lock(mu_);
  switch (state_) {
    case State::Initialized: co_return Result<void>{};
    case State::ShutDown: co_return TavriloErr::InvalidOperation("DataStore was already shut down");
    case State::NotInitialized: break;
  }
  Result<void> r = co_await inner_->initialize();
  if (r.ok()) state_ = State::Initialized;
  co_return r;
}

asio::awaitable<Result<void>> ManagedDataStore::shutdown() {
  std::shared_ptr<ShutdownChannel> channel;
  {
    auto guard = co_await AsyncMutex::lock(mu_);
    switch (state_) {
      case State::NotInitialized: co_return Result<void>{};
      case State::ShutDown: channel = shutdown_; break;
      case State::Initialized: {
        channel = std::make_shared<ShutdownChannel>();
        shutdown_ = channel;
        // Set before the outcome is known, so a failed shutdown is not run again; later callers
        // read the same stored result from the channel.
        state_ = State::ShutDown;
        // Closes the channel however the task ends, even unrun.
        struct Closer {
          std::shared_ptr<ShutdownChannel> c;
          explicit Closer(std::shared_ptr<ShutdownChannel> ch) : c(std::move(ch)) {}
          // Moving empties the source, so a moved-from Closer does not close the channel while the
          // task still owns it.
          Closer(Closer&& o) noexcept : c(std::move(o.c)) {}
          ~Closer() {
            if (c) c->finish(std::nullopt);
          }
        };
        auto task = [](std::shared_ptr<DataStoreTrait> inner, Closer closer) -> asio::awaitable<void> {
          Result<void> r = co_await inner->shutdown();
          closer.c->finish(std::move(r));
        };
        // Detached, so the store's shutdown does not depend on the calling coroutine staying alive
        // to await it.
        asio::co_spawn(co_await asio::this_coro::executor, task(inner_, Closer{channel}), asio::detached);
        break;
      }
    }
  }
  // The guard is already released here, so other callers can pick up the channel while the store
  // is still shutting down.
  co_return co_await channel->wait();
}

// This and the forwarders below neither take mu_ nor look at state_, so they are not serialized
// with initialize or shutdown.
asio::awaitable<Result<DataStoreResponse>> ManagedDataStore::get(std::string key) {
  co_return co_await inner_->get(std::move(key));
}
asio::awaitable<Result<void>> ManagedDataStore::set(std::string key, std::string value, std::optional<uint64_t> time) {
  co_return co_await inner_->set(std::move(key), std::move(value), time);
}
asio::awaitable<Result<void>> ManagedDataStore::set_bytes(std::string key, std::string bytes,
                                                          std::optional<uint64_t> time) {
  co_return co_await inner_->set_bytes(std::move(key), std::move(bytes), time);
}
asio::awaitable<Result<DataStoreBytesResponse>> ManagedDataStore::get_bytes(std::string key) {
  co_return co_await inner_->get_bytes(std::move(key));
}
asio::awaitable<bool> ManagedDataStore::support_polling_updates_for(RequestPath path) {
  co_return co_await inner_->support_polling_updates_for(path);
}
asio::awaitable<bool> ManagedDataStore::supports_feature(DataStoreKind kind) {
  co_return co_await inner_->supports_feature(kind);
}
asio::awaitable<std::optional<bool>> ManagedDataStore::support_polling_updates_for_kind(DataStoreKind kind) {
  co_return co_await inner_->support_polling_updates_for_kind(kind);
}

// ---- PollingGuard ----

PollingGuard::~PollingGuard() {
  // Only the guard that won the claim gives it back; clearing it unconditionally would let a
  // rejected guard free a running poller's claim.
  if (claimed_) group_->claimed.store(false);
  {
    std::lock_guard lk(group_->mu);
    --group_->active;
  }
  group_->changed->notify_waiters();
}

bool PollingGuard::stopped() const {
  std::lock_guard lk(group_->mu);
  return group_->stop;
}

asio::awaitable<bool> PollingGuard::wait_stop_for(std::chrono::steady_clock::duration d) {
  using namespace asio::experimental::awaitable_operators;
  // A fixed deadline, because changed also fires when pollers come and go. With d = 60 s and such
  // a wakeup after 20 s, the loop sleeps the remaining 40 s rather than starting over.
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard lk(group_->mu);
      if (group_->stop) co_return true;
      seen = group_->changed->epoch();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return false;
    auto r = co_await (group_->changed->wait(seen) || async_sleep(until - now));
    // The timer won, but a stop may have arrived at the same moment, so the flag decides the
    // answer.
    if (r.index() == 1) co_return stopped();
  }
}

asio::awaitable<void> PollingGuard::wait_stop() {
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard lk(group_->mu);
      if (group_->stop) co_return;
      seen = group_->changed->epoch();
    }
    co_await group_->changed->wait(seen);
  }
}

// ---- DataStoreLifecycle ----

std::shared_ptr<DataStoreLifecycle::ProcessState> DataStoreLifecycle::fresh_state() {
  auto s = std::make_shared<ProcessState>();
  // There is at least one group from the start, since begin_polling takes groups.back() without
  // checking.
  s->groups.push_back(std::make_shared<PollGroup>());
  s->generation = lifecycle_generation();
  s->pid = ::getpid();
  return s;
}

std::shared_ptr<DataStoreLifecycle> DataStoreLifecycle::create() {
  std::shared_ptr<DataStoreLifecycle> l(new DataStoreLifecycle());
  l->state_.store(fresh_state());
  return l;
}

std::shared_ptr<DataStoreLifecycle::ProcessState> DataStoreLifecycle::state() {
  std::shared_ptr<ProcessState> s = state_.load();
  const pid_t me = ::getpid();
  while (s->pid != me) {
    // A forked child: the parent's pollers do not exist here. The loser of the race uses the winner's state.
    auto fresh = fresh_state();
    // On failure the exchange loads the winner's state into s, and the loop then checks its pid.
    if (state_.compare_exchange_strong(s, fresh)) return fresh;
  }
  return s;
}

void DataStoreLifecycle::stop_groups(ProcessState& s) {
  for (const auto& g : s.groups) {
    {
      std::lock_guard lk(g->mu);
      g->stop = true;
    }
    g->changed->notify_waiters();
  }
}

asio::awaitable<AsyncMutex::Guard> DataStoreLifecycle::lock_state() {
  auto s = state();
  co_return co_await AsyncMutex::lock(s->lock);
}

bool DataStoreLifecycle::is_superseded(uint64_t generation) {
  auto s = state();
  std::lock_guard lk(s->mu);
  // The last test catches a runtime that has moved on before any poller registered: work begun in
  // generation 3 is superseded once the runtime is at 4, even if the state still says 3.
  return s->stopped || s->generation != generation || lifecycle_generation() != generation;
}

Result<std::unique_ptr<PollingGuard>> DataStoreLifecycle::begin_polling(uint64_t generation) {
  auto s = state();
  std::lock_guard lk(s->mu);
  if (s->stopped) return TavriloErr::ShutdownFailure("DataStore polling was shut down");
  if (s->generation < generation) {
    stop_groups(*s);
    // Stopped groups that still have pollers stay listed so that shutdown can wait for them. Going
    // from generation 3 with one poller to 4 keeps both groups; with none, the old group is
    // dropped.
    std::erase_if(s->groups, [](const std::shared_ptr<PollGroup>& g) {
      std::lock_guard glk(g->mu);
      return g->active == 0;
    });
    s->groups.push_back(std::make_shared<PollGroup>());
    s->generation = generation;
  }
  std::shared_ptr<PollGroup> group = s->groups.back();
  {
    std::lock_guard glk(group->mu);
    ++group->active;
  }
  group->changed->notify_waiters();
  return std::make_unique<PollingGuard>(std::move(group), false);
}

Result<std::unique_ptr<PollingGuard>> DataStoreLifecycle::begin_polling_current() {
  return begin_polling(lifecycle_generation());
}

Result<std::unique_ptr<PollingGuard>> DataStoreLifecycle::begin_exclusive_polling() {
  auto g = begin_polling_current();
  if (!g.ok()) return g;
  std::unique_ptr<PollingGuard> guard = g.take_value();
  // Losing the claim yields a successful result holding a null pointer, so callers must test both.
  // The local guard is still unclaimed, so its destructor lowers active and leaves the winner's
  // claim alone.
  if (guard->group_->claimed.exchange(true)) return std::unique_ptr<PollingGuard>();  // released here
  guard->set_claimed(true);
  return guard;
}

asio::awaitable<void> DataStoreLifecycle::wait_until_shut_down() {
  std::vector<std::shared_ptr<PollGroup>> groups;
  {
    auto s = state();
    std::lock_guard lk(s->mu);
    s->stopped = true;
    stop_groups(*s);
    // Copied so the waiting below happens without s->mu; stopped is already set, so no new poller
    // can join these groups meanwhile.
    groups = s->groups;
  }
  for (const auto& g : groups) {
    for (;;) {
      uint64_t seen = 0;
      {
        std::lock_guard lk(g->mu);
        if (g->active == 0) break;
        seen = g->changed->epoch();
      }
      co_await g->changed->wait(seen);
    }
  }
}

DataStoreLifecycle::ShutdownMark DataStoreLifecycle::begin_shutdown() {
  auto s = state();
  {
    std::lock_guard lk(s->mu);
    s->stopped = true;
    ++s->draining;
    stop_groups(*s);
  }
  return ShutdownMark(shared_from_this());
}

DataStoreLifecycle::ShutdownMark::~ShutdownMark() {
  if (!l_) return;
  auto s = l_->state();
  std::lock_guard lk(s->mu);
  // After a fork, state() may return a fresh state whose count is 0, and the check keeps the
  // unsigned value from wrapping.
  if (s->draining > 0) --s->draining;
}

Result<void> DataStoreLifecycle::rearm() {
  auto s = state();
  std::lock_guard lk(s->mu);
  bool polling = false;
  for (const auto& g : s->groups) {
    std::lock_guard glk(g->mu);
    polling = polling || g->active > 0;
  }
  // Active pollers block only a stopped lifecycle; on a running one with no shutdown in progress,
  // rearm succeeds and changes nothing.
  if (s->draining > 0 || (s->stopped && polling)) {
    return TavriloErr::ShutdownFailure("DataStore scheduling is still draining");
  }
  if (s->stopped) {
    s->stopped = false;
    s->generation = lifecycle_generation();
    // A group's stop flag is never reset, so new pollers need a new group.
    s->groups.clear();
    s->groups.push_back(std::make_shared<PollGroup>());
  }
  return {};
}

bool DataStoreLifecycle::stopped() {
  auto s = state();
  std::lock_guard lk(s->mu);
  return s->stopped;
}

uint64_t DataStoreLifecycle::generation() {
  auto s = state();
  std::lock_guard lk(s->mu);
  return s->generation;
}

}  // namespace tavrilo
