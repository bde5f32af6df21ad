/*
 * Keeps ID lists current from snapshots in the application's data store, with HTTP as the source
 * when the store lacks snapshots, declines polling or fails. Start-up and background cycles lead
 * to one of two steps, read_snapshot_from_data_store or refresh_via_http, and the first falls back
 * to the second. Both publish under the lifecycle's state lock after checking the generation taken
 * when the run began, so an overtaken run does not overwrite newer lists. The flag
 * loaded_from_snapshot_ links them: it tells the HTTP step that the held lists came from a
 * snapshot.
 */
#include "sync/data_store_id_lists_adapter.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <mutex>
#include <unordered_map>

#include "base/output_logger.h"
#include "sync/id_list_snapshot.h"
#include "sync/id_lists_data_store_writer.h"

namespace tavrilo::sync {

namespace {

constexpr std::string_view kTag = "TavriloDataStoreIdListsAdapter";
constexpr std::string_view kTaskTag = "data_store_id_list_bg_sync";
constexpr const char* kSource = "Adapter(DataStore)";

void warn(const std::string& message) {
  if (log_level_enabled(LogLevel::Warn)) log_message(kTag, LogLevel::Warn, message);
}

ContextType context_of(bool initial) { return initial ? ContextType::Initialize : ContextType::ConfigSync; }

Marker marker(ActionType action, StepType step) {
  return Marker(KeyType::GetIDListSources, action, step).with_source(kSource);
}

}  // namespace

// A shutdown met by the HTTP attempt passes through unchanged, so callers can still tell it by its
// kind; otherwise both causes are joined in one DataStoreFailure.
TavriloErr combine_fallback_errors(std::string_view phase, const TavriloErr& first, const TavriloErr& http) {
  if (http.kind() == TavriloErr::Kind::ShutdownFailure) return http;
  return TavriloErr::DataStoreFailure(fmt::format("DataStore ID-list {} failed: {}; HTTP fallback failed: {}", phase,
                                                  first.to_string(), http.to_string()));
}

struct TavriloDataStoreIdListsAdapter::StoredSnapshot {
  std::string manifest;
  std::unordered_map<std::string, std::string> children;
};

// options may be null: the SDK key is then hashed for store keys and the default interval applies.
// Later initialisers read sdk_key_, not the parameter, which has been moved from, so sdk_key_ and
// cut_key_ must stay declared ahead of the members built from them.
TavriloDataStoreIdListsAdapter::TavriloDataStoreIdListsAdapter(
    std::string sdk_key, const TavriloOptions* options, std::shared_ptr<DataStoreTrait> store,
    std::shared_ptr<DataStoreLifecycle> lifecycle, std::optional<std::weak_ptr<net::NetworkProvider>> provider)
    : sdk_key_(std::move(sdk_key)),
      cut_key_(cut_key_for(options ? options->data_store_key_schema_version : std::nullopt)),
      manifest_key_(id_lists_data_store_key(sdk_key_, cut_key_)),
      http_(std::make_shared<TavriloHttpIdListsAdapter>(sdk_key_, options, std::move(provider))),
      sync_interval_(options && options->id_lists_sync_interval_ms
                         ? std::chrono::milliseconds(*options->id_lists_sync_interval_ms)
                         : kDefaultSyncInterval),
      store_(std::move(store)),
      ops_stats_(OpsStats::get_for_instance(sdk_key_)),
      lifecycle_(lifecycle ? std::move(lifecycle) : DataStoreLifecycle::create()) {}

std::shared_ptr<IdListsUpdateListener> TavriloDataStoreIdListsAdapter::listener() {
  std::shared_lock lk(listener_mu_);
  return listener_;
}

// ---- steps ----

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::setup_writer(uint64_t generation, bool initial) {
  // Runs at start-up and again in each cycle that uses snapshots, so a store that recovers is
  // picked up later. A failed initialization skips the feature question and leaves writes false.
  Result<void> init = co_await store_->initialize();
  bool writes = false;
  if (init.ok()) writes = co_await store_->supports_feature(DataStoreKind::IdListSnapshotWrite);
  // The awaits above may have let a newer generation begin, so the check must precede the store
  // below, or an old answer would overwrite the newer one.
  if (lifecycle_->is_superseded(generation)) co_return TavriloErr::ShutdownFailure("ID-list writer setup superseded");
  snapshot_writes_supported_.store(writes, std::memory_order_release);
  // A failure here keeps the snapshot read from being reached, so this pair of markers records the
  // store step as failed; a shutdown is not reported.
  if (!init.ok() && init.error().kind() != TavriloErr::Kind::ShutdownFailure) {
    ops_stats_->log_diagnostics_marker(marker(ActionType::Start, StepType::DataStoreRead), context_of(initial));
    ops_stats_->log_diagnostics_marker(
        marker(ActionType::End, StepType::DataStoreRead).with_success(false).with_tavrilo_err(init.error()),
        context_of(initial));
  }
  co_return init;
}

// All or nothing: one missing or failed child fails the whole read, so a partial set of lists is
// not passed on. A manifest that parses to no entries gives no children. An absent result is an
// error, whereas an empty string goes on as content.
asio::awaitable<Result<TavriloDataStoreIdListsAdapter::StoredSnapshot>>
TavriloDataStoreIdListsAdapter::read_stored_snapshot() {
  Result<DataStoreResponse> m = co_await store_->get(manifest_key_);
  if (!m.ok()) co_return m.take_error();
  if (!m.value().result) co_return TavriloErr::DataStoreFailure("ID-list manifest is empty");
  StoredSnapshot out{std::move(*m.value().result), {}};
  Result<IdListSnapshotManifest> parsed = parse_id_list_snapshot_manifest(out.manifest);
  if (!parsed.ok()) co_return parsed.take_error();
  for (const auto& entry : parsed.value()) {
    const std::string& name = entry.first;
    Result<DataStoreResponse> c = co_await store_->get(id_list_data_store_key(sdk_key_, name, cut_key_));
    if (!c.ok()) co_return c.take_error();
    if (!c.value().result) {
      co_return TavriloErr::DataStoreFailure(fmt::format("ID-list child snapshot is empty for '{}'", name));
    }
    out.children.emplace(name, std::move(*c.value().result));
  }
  co_return out;
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::read_snapshot_from_data_store(uint64_t generation,
                                                                                            bool initial) {
  const ContextType ctx = context_of(initial);
  ops_stats_->log_diagnostics_marker(marker(ActionType::Start, StepType::DataStoreRead), ctx);
  Result<StoredSnapshot> stored = co_await read_stored_snapshot();
  Marker read_end = marker(ActionType::End, StepType::DataStoreRead).with_success(stored.ok());
  if (!stored.ok()) read_end = std::move(read_end).with_tavrilo_err(stored.error());
  ops_stats_->log_diagnostics_marker(std::move(read_end), ctx);

  Result<void> result;
  if (!stored.ok()) {
    result = stored.take_error();
  } else {
    ops_stats_->log_diagnostics_marker(marker(ActionType::Start, StepType::Process), ctx);
    Result<eval::IdListSnapshot> built = build_id_lists_from_snapshot(stored.value().manifest, stored.value().children);
    if (!built.ok()) {
      result = built.take_error();
    } else {
      // The lock spans the generation check, the swap and the two updates after it.
      // refresh_via_http takes the same lock, so it cannot see the new lists with the old
      // loaded_from_snapshot_ value.
      auto state = co_await lifecycle_->lock_state();
      std::shared_ptr<IdListsUpdateListener> to = listener();
      if (lifecycle_->is_superseded(generation)) {
        result = TavriloErr::ShutdownFailure("ID-list snapshot superseded");
      } else if (!to) {
        result = TavriloErr::UnstartedAdapter("ID-list listener is not set");
      } else {
        result = to->replace_id_lists_snapshot(built.take_value());
      }
      if (result.ok()) {
        // This process now reads what another published; it publishes nothing itself.
        http_->clear_writer();
        loaded_from_snapshot_.store(true, std::memory_order_release);
      }
    }
    ops_stats_->log_diagnostics_marker(marker(ActionType::End, StepType::Process).with_success(result.ok()), ctx);
  }
  if (result.ok()) co_return result;

  if (lifecycle_->is_superseded(generation)) co_return TavriloErr::ShutdownFailure("ID-list refresh superseded");
  {
    auto state = co_await lifecycle_->lock_state();
    http_->clear_writer();
  }
  warn(fmt::format("DataStore ID-list refresh failed: {}; trying HTTP", result.error().to_string()));
  Result<void> http = co_await refresh_via_http(generation, initial);
  if (http.ok()) co_return http;
  co_return combine_fallback_errors("snapshot", result.error(), http.error());
}

// Holds the state lock until it returns, download included, so a snapshot swap cannot fall between
// the choice of mode and the publication.
asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::refresh_via_http(uint64_t generation, bool initial) {
  auto state = co_await lifecycle_->lock_state();
  if (lifecycle_->is_superseded(generation)) co_return TavriloErr::ShutdownFailure("ID-list HTTP refresh superseded");
  const bool snapshots = snapshots_supported_.load(std::memory_order_acquire);
  const bool writes = snapshot_writes_supported_.load(std::memory_order_acquire);
  http_->update_writer(snapshots && writes,
                       [&] { return std::make_shared<IdListsDataStoreWriter>(store_, sdk_key_, cut_key_); });
  IdListSyncMode mode = initial ? IdListSyncMode::Initial : IdListSyncMode::Background;
  bool replace = false;
  if (snapshots) {
    // After a snapshot the held sizes are the snapshot's, not bytes of these
    // files: every list is downloaded whole and replaces what is held.
    mode = IdListSyncMode::FailFast;
    replace = loaded_from_snapshot_.load(std::memory_order_acquire);
  }
  Result<void> r = co_await http_->publishing_refresh(lifecycle_, generation, replace, mode, context_of(initial));
  // Cleared on success alone: after a failure the flag stays set, so the next attempt asks for a
  // full replacement again.
  if (r.ok()) loaded_from_snapshot_.store(false, std::memory_order_release);
  co_return r;
}

// ---- start-up ----

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::start(std::shared_ptr<TavriloRuntime>,
                                                                    std::shared_ptr<IdListsUpdateListener> listener) {
  using namespace asio::experimental::awaitable_operators;
  // self keeps the adapter alive across the awaits, whoever else lets go of it.
  auto self = shared_from_this();
  const uint64_t generation = lifecycle_generation();
  Result<std::unique_ptr<PollingGuard>> reg = lifecycle_->begin_polling_current();
  if (!reg.ok()) co_return reg.take_error();
  std::unique_ptr<PollingGuard> registration = reg.take_value();
  if (registration->stopped()) co_return TavriloErr::ShutdownFailure("ID-list adapter stopped");
  // The operator finishes with whichever side completes first and cancels the other; index 0 is
  // the stop. An error from startup_steps is still a completed result and arrives as index 1. The
  // raw pointer stays valid because registration lives in this frame until both sides have ended.
  auto r = co_await (registration->wait_stop() || startup_steps(std::move(listener), generation, registration.get()));
  if (r.index() == 0) co_return TavriloErr::ShutdownFailure("ID-list startup cancelled by shutdown");
  co_return std::get<1>(std::move(r));
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::startup_steps(
    std::shared_ptr<IdListsUpdateListener> listener, uint64_t generation, const PollingGuard* registration) {
  {
    auto state = co_await lifecycle_->lock_state();
    // Both tests run again under the lock: a start that lost its turn while waiting must not
    // install its listener over a newer one.
    if (registration->stopped() || lifecycle_generation() != generation) {
      co_return TavriloErr::ShutdownFailure("ID-list startup superseded");
    }
    {
      std::unique_lock lk(listener_mu_);
      listener_ = listener;
    }
    http_->set_listener(std::move(listener));
  }
  const bool snapshots = co_await store_->supports_feature(DataStoreKind::IdListSnapshot);
  if (lifecycle_->is_superseded(generation)) co_return TavriloErr::ShutdownFailure("ID-list startup superseded");
  snapshots_supported_.store(snapshots, std::memory_order_release);
  if (!snapshots) {
    snapshot_writes_supported_.store(false, std::memory_order_release);
    co_return co_await refresh_via_http(generation, true);
  }
  // When initialization fails, the store read is skipped and snapshot writes have been set to
  // false, so the HTTP attempt runs with the writer switched off.
  Result<void> setup = co_await setup_writer(generation, true);
  if (setup.ok()) co_return co_await read_snapshot_from_data_store(generation, true);
  warn(fmt::format("DataStore ID-list initialization failed: {}; trying HTTP", setup.error().to_string()));
  Result<void> http = co_await refresh_via_http(generation, true);
  if (http.ok()) co_return http;
  co_return combine_fallback_errors("initialization", setup.error(), http.error());
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::shutdown(std::chrono::nanoseconds) {
  // The local copy keeps the lifecycle alive through the wait even if the adapter is destroyed
  // meanwhile; no member is touched after the await.
  auto lifecycle = lifecycle_;
  co_await lifecycle->wait_until_shut_down();
  co_return Result<void>{};
}

// ---- background sync ----

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::schedule_background_sync(
    std::shared_ptr<TavriloRuntime> runtime) {
  co_return co_await spawn(std::move(runtime), false);
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::reschedule_background_sync(
    std::shared_ptr<TavriloRuntime> runtime) {
  // Here the first cycle runs at once, whereas a plain schedule waits one full interval before it.
  co_return co_await spawn(std::move(runtime), true);
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::spawn(std::shared_ptr<TavriloRuntime> runtime,
                                                                    bool immediate) {
  if (!runtime) co_return TavriloErr::UnstartedAdapter("No runtime for the ID-list background sync");
  std::weak_ptr<TavriloDataStoreIdListsAdapter> weak = weak_from_this();
  Result<std::unique_ptr<PollingGuard>> reg = lifecycle_->begin_exclusive_polling();
  if (!reg.ok()) co_return reg.take_error();
  if (!reg.value()) co_return Result<void>{};  // this generation has its task
  std::shared_ptr<Notify> runtime_notify = runtime->shutdown_notify();
  // Taken before the spawn, so the task's waits count from the moment of scheduling and not from
  // its first run.
  const uint64_t seen = runtime_notify->epoch();
  // Everything is passed by value because the task outlives this call: the coroutine frame owns
  // the guard, the interval and the notifier.
  auto spawned = runtime->spawn(kTaskTag, background_task(std::move(weak), sync_interval_, reg.take_value(), immediate,
                                                          std::move(runtime_notify), seen));
  if (!spawned.ok()) co_return spawned.take_error();
  co_return Result<void>{};
}

asio::awaitable<void> TavriloDataStoreIdListsAdapter::background_task(
    std::weak_ptr<TavriloDataStoreIdListsAdapter> weak, std::chrono::milliseconds interval,
    std::unique_ptr<PollingGuard> registration, bool immediate, std::shared_ptr<Notify> runtime_notify,
    uint64_t runtime_seen) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    if (registration->stopped()) co_return;
    if (!immediate) {
      // Index 2 is the sleep running out; a stop or a runtime shutdown wins as 0 or 1 and ends the
      // task.
      auto waited =
          co_await (registration->wait_stop() || runtime_notify->wait(runtime_seen) || async_sleep(interval));
      if (waited.index() != 2) co_return;
    }
    immediate = false;
    // A stop also cancels a cycle in progress. The next sleep begins when the cycle has ended, so
    // with a 10 s interval and 2 s cycles, starts lie 12 s apart.
    auto cycle = co_await (registration->wait_stop() || runtime_notify->wait(runtime_seen) || run_cycle(weak));
    if (cycle.index() != 2) co_return;
  }
}

asio::awaitable<void> TavriloDataStoreIdListsAdapter::run_cycle(std::weak_ptr<TavriloDataStoreIdListsAdapter> weak) {
  using namespace asio::experimental::awaitable_operators;
  // The task holds a weak pointer and locks it for one cycle only, so the adapter can be freed
  // between cycles; when it is already gone the cycle does nothing.
  std::shared_ptr<TavriloDataStoreIdListsAdapter> self = weak.lock();
  if (!self) co_return;
  const uint64_t generation = lifecycle_generation();
  Result<void> outcome;
  Result<std::unique_ptr<PollingGuard>> reg = self->lifecycle_->begin_polling_current();
  if (!reg.ok()) {
    outcome = reg.take_error();
  } else if (std::unique_ptr<PollingGuard> registration = reg.take_value(); registration->stopped()) {
    outcome = TavriloErr::ShutdownFailure("ID-list adapter stopped");
  } else {
    auto r = co_await (registration->wait_stop() || self->cycle_refresh(generation, registration.get()));
    outcome = r.index() == 0 ? Result<void>(TavriloErr::ShutdownFailure("ID-list refresh cancelled"))
                             : std::get<1>(std::move(r));
  }
  // The failure ends here as a log line; the task keeps its loop and the next cycle tries again.
  if (!outcome.ok()) warn("ID-list refresh failed: " + outcome.error().to_string());
  self->ops_stats_->log_background_sync(3, 1);
}

asio::awaitable<Result<void>> TavriloDataStoreIdListsAdapter::cycle_refresh(uint64_t generation,
                                                                            const PollingGuard* registration) {
  if (registration->stopped() || lifecycle_generation() != generation) {
    co_return TavriloErr::ShutdownFailure("ID-list refresh superseded");
  }
  // Snapshot support was settled at start-up and is not asked again, unlike write support and
  // polling, which are queried afresh below.
  if (!snapshots_supported_.load(std::memory_order_acquire)) co_return co_await refresh_via_http(generation, false);
  Result<void> setup = co_await setup_writer(generation, false);
  if (!setup.ok()) {
    Result<void> http = co_await refresh_via_http(generation, false);
    if (http.ok()) co_return http;
    co_return combine_fallback_errors("initialization", setup.error(), http.error());
  }
  const std::optional<bool> poll = co_await store_->support_polling_updates_for_kind(DataStoreKind::IdListSnapshot);
  // No answer counts as no. Suppose start-up loaded a snapshot and the store declines polling: the
  // first cycle downloads with replace true, its success clears loaded_from_snapshot_, and the
  // second cycle runs with replace false.
  if (poll.value_or(false)) co_return co_await read_snapshot_from_data_store(generation, false);
  co_return co_await refresh_via_http(generation, false);
}

}  // namespace tavrilo::sync
