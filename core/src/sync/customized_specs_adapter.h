// A list of specs sources tried in order: the first whose start delivers
// specs serves the client, and its background sync keeps them fresh.
//
// Start: each adapter is started in list order until one succeeds; when all
// fail, start fails with the last adapter's error (an empty list fails with
// UnstartedAdapter "No specs adapters to start").
// Background sync: the adapter that started, else (or when it declines, for
// example a store that does not want to be polled) the others in list order,
// the first that schedules winning. When none started, every adapter is
// scheduled, so whichever source comes back first supplies the specs.
// Shutdown: every adapter, in list order; the first error is returned.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "sync/specs_adapter.h"

namespace tavrilo::sync {

class TavriloCustomizedSpecsAdapter final : public SpecsAdapter {
 public:
  explicit TavriloCustomizedSpecsAdapter(std::vector<std::shared_ptr<SpecsAdapter>> adapters)
      : adapters_(std::move(adapters)) {}

  void initialize(std::shared_ptr<SpecsUpdateListener> listener) override;
  asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> shutdown(std::chrono::nanoseconds timeout) override;
  asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                   std::shared_ptr<TavriloRuntime> runtime) override;
  asio::awaitable<Status> reschedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                     std::shared_ptr<TavriloRuntime> runtime) override;
  std::string get_type_name() const override { return "TavriloCustomizedSpecsAdapter"; }

  [[nodiscard]] const std::vector<std::shared_ptr<SpecsAdapter>>& adapters() const { return adapters_; }
  // The index of the adapter whose start succeeded; -1 while none has.
  [[nodiscard]] int started_index() const { return started_.load(); }

 private:
  asio::awaitable<Status> schedule(std::shared_ptr<TavriloRuntime> runtime, bool reschedule);

  const std::vector<std::shared_ptr<SpecsAdapter>> adapters_;
  std::atomic<int> started_{-1};
};

}  // namespace tavrilo::sync
