/*
 * Connects observers to a hub by running one listening coroutine per observer on the runtime. Each
 * start subscribes first and then spawns the loop, which takes queued events or waits for the next
 * one and hands them to the observer. A loop ends when the hub shuts down, the channel closes or
 * its observer no longer exists. The observability client is optional and joins through its own
 * observer view.
 */
#include "observability/ops_stats_observers.h"

#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "base/output_logger.h"

namespace tavrilo {

namespace {

// The receiver is taken by value, so the coroutine owns the subscription and ends it when its
// frame is destroyed. The weak pointer keeps the loop from prolonging the observer's life.
asio::awaitable<void> listen(OpsStatsReceiver rx, std::weak_ptr<OpsStatsEventObserver> weak,
                             std::shared_ptr<Notify> hub_shutdown, uint64_t shutdown_epoch) {
  using namespace asio::experimental::awaitable_operators;
  // The runtime's task wrapper ends this loop on the runtime's shutdown.
  for (;;) {
    // What is already queued is taken at once: a round of the race below spawns two tasks,
    // which costs more than handling a marker.
    std::optional<OpsStatsReceiver::Received> ready;
    // The queue is skipped once the shutdown epoch has moved. Otherwise a steady stream of events
    // could keep the loop from ever reaching the shutdown wait.
    if (hub_shutdown->epoch() == shutdown_epoch) ready = rx.try_recv();
    if (!ready) {
      // The first operation to finish cancels the other; index 0 is a received item and index 1
      // the hub's shutdown.
      auto r = co_await (rx.recv() || hub_shutdown->wait(shutdown_epoch));
      if (r.index() == 1) break;
      ready.emplace(std::move(std::get<0>(r)));
    }
    OpsStatsReceiver::Received received = std::move(*ready);
    if (std::holds_alternative<OpsStatsReceiver::Closed>(received)) break;
    // The strong reference is held for one iteration, so the observer cannot be destroyed while it
    // handles an event.
    auto observer = weak.lock();
    if (!observer) break;
    if (auto* ev = std::get_if<OpsStatsEvent>(&received)) {
      // Awaiting each event preserves their order, but a slow observer falls behind and may lag.
      co_await observer->handle_event(std::move(*ev));
    }
    // Lagged: the oldest events are gone; carry on with what is held.
  }
}

}  // namespace

bool start_ops_stats_listener(const std::shared_ptr<TavriloRuntime>& runtime,
                              const std::shared_ptr<OpsStatsForInstance>& hub,
                              std::weak_ptr<OpsStatsEventObserver> observer) {
  if (!runtime || !hub) return false;
  // Subscribing before the spawn means events sent before the task first runs are already queued
  // for it. If no handle is available, rx's destructor withdraws the subscription.
  OpsStatsReceiver rx = hub->subscribe();
  std::shared_ptr<Notify> hub_shutdown = hub->shutdown_signal();
  auto handle = runtime->get_handle();
  if (!handle.ok()) {
    log_message("OpsStats", LogLevel::Error, "Failed to spawn OpsStats observer task: " + handle.error().to_string());
    return false;
  }
  // Read here and not in the coroutine, so a shutdown fired before the task first runs still ends
  // it.
  const uint64_t epoch = hub_shutdown->epoch();
  auto id = runtime->spawn(kOpsStatsListenTag, listen(std::move(rx), std::move(observer), hub_shutdown, epoch));
  if (!id.ok()) {
    log_message("OpsStats", LogLevel::Error, "Failed to spawn OpsStats observer task: " + id.error().to_string());
    return false;
  }
  return true;
}

bool start_ops_stats_observers(const std::shared_ptr<TavriloRuntime>& runtime,
                               const std::shared_ptr<OpsStatsForInstance>& hub,
                               const std::shared_ptr<OpsStatsEventObserver>& sdk_errors,
                               const std::shared_ptr<OpsStatsEventObserver>& diagnostics,
                               const std::shared_ptr<OpsStatsEventObserver>& console_capture,
                               std::weak_ptr<ObservabilityClient> observability_client, bool initialize_client) {
  bool ok = true;
  for (const auto& o : {sdk_errors, diagnostics, console_capture}) {
    // The call stands left of &&, so a failed start does not prevent the remaining ones.
    ok = start_ops_stats_listener(runtime, hub, o) && ok;
  }
  // An expired client or an empty view is skipped without turning the result false.
  if (auto client = observability_client.lock()) {
    if (initialize_client) client->init();
    std::shared_ptr<OpsStatsEventObserver> view = client->to_ops_stats_event_observer();
    if (view) ok = start_ops_stats_listener(runtime, hub, view) && ok;
  }
  return ok;
}

}  // namespace tavrilo
