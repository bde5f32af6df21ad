/*
 * Presents several specs sources as one adapter. A successful start records the winner's index in
 * started_, and the two background sync entry points both pass through schedule, which reads that
 * index to choose its order. The self pointer handed to those entry points goes unused, because
 * each child is given its own shared pointer instead.
 */
#include "sync/customized_specs_adapter.h"

#include "base/output_logger.h"

namespace tavrilo::sync {

namespace {

constexpr const char* kTag = "TavriloCustomizedSpecsAdapter";

void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

}  // namespace

void TavriloCustomizedSpecsAdapter::initialize(std::shared_ptr<SpecsUpdateListener> listener) {
  for (const auto& a : adapters_) a->initialize(listener);
}

asio::awaitable<Status> TavriloCustomizedSpecsAdapter::start(std::shared_ptr<TavriloRuntime> runtime) {
  if (adapters_.empty()) co_return TavriloErr::UnstartedAdapter("No specs adapters to start");
  Status last;
  for (size_t i = 0; i < adapters_.size(); ++i) {
    last = co_await adapters_[i]->start(runtime);
    if (last.ok()) {
      started_ = static_cast<int>(i);
      co_return last;
    }
    log_at(LogLevel::Warn, "Failed to start " + adapters_[i]->get_type_name() + ": " + last.error().to_string());
  }
  co_return last;
}

asio::awaitable<Status> TavriloCustomizedSpecsAdapter::schedule(std::shared_ptr<TavriloRuntime> runtime,
                                                                 bool reschedule) {
  // The closure captures this frame by reference, which works because both calls below are awaited
  // before schedule returns; a call left running past that would read dead locals.
  auto one = [&](size_t i) -> asio::awaitable<Status> {
    const auto& a = adapters_[i];
    if (reschedule) co_return co_await a->reschedule_background_sync(a, runtime);
    co_return co_await a->schedule_background_sync(a, runtime);
  };
  if (adapters_.empty()) co_return TavriloErr::UnstartedAdapter("No specs adapters to schedule");
  const int started = started_.load();
  if (started < 0) {
    // Until one adapter schedules, each failure overwrites the last, so when all fail the caller
    // gets the error of the final adapter.
    Status any = TavriloErr::UnstartedAdapter("No specs adapter could be scheduled");
    bool scheduled = false;
    for (size_t i = 0; i < adapters_.size(); ++i) {
      Status st = co_await one(i);
      if (st.ok()) {
        scheduled = true;
      } else if (!scheduled) {
        any = st;
      }
    }
    co_return scheduled ? Status{} : any;
  }
  // With four adapters and started at 2, the order becomes 2, 0, 1, 3.
  std::vector<size_t> order{static_cast<size_t>(started)};
  for (size_t i = 0; i < adapters_.size(); ++i) {
    if (i != static_cast<size_t>(started)) order.push_back(i);
  }
  Status last;
  for (size_t i : order) {
    last = co_await one(i);
    if (last.ok()) co_return last;
    log_at(LogLevel::Debug, adapters_[i]->get_type_name() + " did not schedule background sync: " +
                                last.error().to_string());
  }
  co_return last;
}

asio::awaitable<Status> TavriloCustomizedSpecsAdapter::schedule_background_sync(
    std::shared_ptr<SpecsAdapter>, std::shared_ptr<TavriloRuntime> runtime) {
  co_return co_await schedule(std::move(runtime), false);
}

asio::awaitable<Status> TavriloCustomizedSpecsAdapter::reschedule_background_sync(
    std::shared_ptr<SpecsAdapter>, std::shared_ptr<TavriloRuntime> runtime) {
  co_return co_await schedule(std::move(runtime), true);
}

asio::awaitable<Status> TavriloCustomizedSpecsAdapter::shutdown(std::chrono::nanoseconds timeout) {
  Status first;
  for (const auto& a : adapters_) {
    Status st = co_await a->shutdown(timeout);
    // A failure is kept but does not end the loop, so later adapters are still shut down. Each one
    // receives the full timeout, not what earlier ones left over.
    if (!st.ok() && first.ok()) first = st;
  }
  co_return first;
}

}  // namespace tavrilo::sync
