#include "sync/data_store_specs_adapter.h"

#include <asio/experimental/awaitable_operators.hpp>

#include "base/output_logger.h"
#include "sync/http_specs_adapter.h"

namespace tavrilo::sync {

namespace {

constexpr const char* kTag = "TavriloDataStoreSpecsAdapter";
constexpr const char* kTypeName = "TavriloDataStoreSpecAdapter";
constexpr const char* kPollTaskTag = "data_store_specs_adapter";
constexpr const char* kSourceApi = "datastore";

void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

const char* format_name(SpecsContentType t) {
  switch (t) {
    case SpecsContentType::Protobuf: return "protobuf";
    case SpecsContentType::Json: return "json";
    case SpecsContentType::PlainText: return "plain_text";
    case SpecsContentType::Unknown: return "unknown";
  }
  return "unknown";
}

// What one read found: the stored bytes, or the stored text.
struct Stored {
  std::string value;
  bool bytes = false;
};

asio::awaitable<Result<Stored>> read_stored(std::shared_ptr<DataStoreTrait> store, std::string bytes_key,
                                            std::string text_key) {
  std::optional<TavriloErr> bytes_error;
  Result<DataStoreBytesResponse> b = co_await store->get_bytes(std::move(bytes_key));
  if (b.ok()) {
    if (b.value().result) co_return Stored{std::move(*b.value().result), true};
  } else if (b.error().kind() != TavriloErr::Kind::BytesNotImplemented) {
    log_at(LogLevel::Warn,
           "Failed to read tavrilo-br specs bytes from data store. Trying plain text cache: " + b.error().to_string());
    bytes_error = b.error();
  }
  if (bytes_error) {
    log_at(LogLevel::Debug,
           "Failed to read specs from data store as bytes. Falling back to string read: " + bytes_error->to_string());
  }
  Result<DataStoreResponse> t = co_await store->get(std::move(text_key));
  if (!t.ok()) co_return t.take_error();
  if (!t.value().result) co_return TavriloErr::DataStoreFailure("No specs stored under the specs key");
  co_return Stored{std::move(*t.value().result), false};
}

}  // namespace

TavriloDataStoreSpecsAdapter::TavriloDataStoreSpecsAdapter(std::string sdk_key, const std::string& specs_key,
                                                           std::shared_ptr<DataStoreTrait> data_store,
                                                           std::optional<uint64_t> sync_interval_ms,
                                                           std::shared_ptr<DataStoreLifecycle> lifecycle,
                                                           std::chrono::milliseconds start_timeout)
    : key_text_(with_encoding(specs_key, DataStoreEncoding::PlainText)),
      key_bytes_(with_encoding(specs_key, DataStoreEncoding::TavriloBr)),
      sync_interval_(sync_interval_ms ? std::chrono::milliseconds(*sync_interval_ms) : kDefaultSyncInterval),
      start_timeout_(start_timeout),
      data_store_(std::move(data_store)),
      ops_stats_(OpsStats::get_for_instance(sdk_key)),
      lifecycle_(lifecycle ? std::move(lifecycle) : DataStoreLifecycle::create()) {}

void TavriloDataStoreSpecsAdapter::initialize(std::shared_ptr<SpecsUpdateListener> listener) {
  auto guard = write_lock_with_timeout(listener_lock_);
  if (!guard) {
    log_at(LogLevel::Error, "Failed to acquire write lock on listener");
    return;
  }
  listener_ = std::move(listener);
}

Status TavriloDataStoreSpecsAdapter::deliver(specs::SpecsUpdate update) {
  auto guard = read_lock_with_timeout(listener_lock_);
  if (!guard) return TavriloErr::LockFailure("Unable to acquire read lock on listener");
  if (!listener_) return TavriloErr::UnstartedAdapter("Listener not set");
  return listener_->did_receive_specs_update(std::move(update));
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::refresh(ContextType ctx) {
  const uint64_t started = unix_now_ms();
  Result<Stored> stored = co_await read_stored(data_store_, key_bytes_, key_text_);

  Marker marker = Marker(KeyType::DownloadConfigSpecs, ActionType::End, StepType::DataStoreRead)
                      .with_source("Adapter(DataStore)")
                      .with_success(stored.ok());
  if (!stored.ok()) marker = std::move(marker).with_tavrilo_err(stored.error());
  ops_stats_->log_diagnostics_marker(std::move(marker), ctx);

  Status result;
  std::string format = "unknown";
  if (!stored.ok()) {
    result = stored.error();
  } else {
    Stored s = stored.take_value();
    specs::ResponseData data =
        s.bytes ? specs::ResponseData::new_reader(std::move(s.value), {{"content-type", "application/octet-stream"},
                                                                        {"content-encoding", "tavrilo-br"}})
                : specs::ResponseData::from_cursor(std::move(s.value));
    format = format_name(classify_specs_response(data));
    result = deliver(specs::SpecsUpdate{std::move(data), specs::SpecsSource::adapter("DataStore"), unix_now_ms(),
                                        std::string(kSourceApi)});
  }
  const uint64_t now = unix_now_ms();
  ops_stats_->log_metric(MetricType::Dist, "config_sync_overall.latency",
                         now >= started ? static_cast<double>(now - started) : 0.0,
                         std::map<std::string, std::string>{{"source_api", kSourceApi},
                                                            {"format", format},
                                                            {"error", result.ok() ? "" : result.error().to_string()},
                                                            {"network_success", stored.ok() ? "true" : "false"},
                                                            {"process_success", result.ok() ? "true" : "false"},
                                                            {"deltas_used", "false"}});
  co_return result;
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::start(std::shared_ptr<TavriloRuntime>) {
  using namespace asio::experimental::awaitable_operators;
  auto first_read = [](std::shared_ptr<TavriloDataStoreSpecsAdapter> self) -> asio::awaitable<Status> {
    Status init = co_await self->data_store_->initialize();
    if (!init.ok()) co_return init;
    co_return co_await self->refresh(ContextType::Initialize);
  };
  // A store that never answers must not hold up the sources after this one.
  auto r = co_await (first_read(shared_from_this()) || async_sleep(start_timeout_));
  if (r.index() == 1) {
    co_return TavriloErr::DataStoreFailure("Timed out after " + std::to_string(start_timeout_.count()) +
                                           "ms reading specs from data store");
  }
  co_return std::get<0>(std::move(r));
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::shutdown(std::chrono::nanoseconds) {
  co_await lifecycle_->wait_until_shut_down();
  co_return Status{};
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::schedule_background_sync(std::shared_ptr<SpecsAdapter>,
                                                                               std::shared_ptr<TavriloRuntime> runtime) {
  co_return co_await start_polling(std::move(runtime), false);
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::reschedule_background_sync(
    std::shared_ptr<SpecsAdapter>, std::shared_ptr<TavriloRuntime> runtime) {
  co_return co_await start_polling(std::move(runtime), true);
}

asio::awaitable<Status> TavriloDataStoreSpecsAdapter::start_polling(std::shared_ptr<TavriloRuntime> runtime,
                                                                    bool reschedule) {
  if (!runtime) co_return TavriloErr::UnstartedAdapter("No runtime for the data store poller");
  if (!co_await data_store_->support_polling_updates_for(RequestPath::RulesetsV2)) {
    co_return TavriloErr::SpecsAdapterSkipPoll(kTypeName);
  }
  Result<std::unique_ptr<PollingGuard>> guard = lifecycle_->begin_exclusive_polling();
  if (!guard.ok()) co_return guard.take_error();
  if (!guard.value()) co_return Status{};  // this generation is already polled
  std::weak_ptr<TavriloDataStoreSpecsAdapter> weak = weak_from_this();
  auto spawned = runtime->spawn(kPollTaskTag, poll_loop(weak, guard.take_value(), sync_interval_, reschedule));
  if (!spawned.ok()) co_return spawned.take_error();
  co_return Status{};
}

asio::awaitable<void> TavriloDataStoreSpecsAdapter::poll_loop(std::weak_ptr<TavriloDataStoreSpecsAdapter> weak,
                                                              std::unique_ptr<PollingGuard> guard,
                                                              std::chrono::milliseconds interval, bool reschedule) {
  using namespace asio::experimental::awaitable_operators;
  // A restarted poller (after a fork) reads at once: the parent's last read is not ours.
  bool read_now = reschedule;
  for (;;) {
    if (!read_now && co_await guard->wait_stop_for(interval)) break;
    read_now = false;
    std::shared_ptr<TavriloDataStoreSpecsAdapter> self = weak.lock();
    if (!self) {
      log_at(LogLevel::Warn, "Failed to upgrade weak instance");
      break;
    }
    // A read that never answers ends with the stop, not with the process.
    auto r = co_await (self->refresh(ContextType::ConfigSync) || guard->wait_stop());
    if (r.index() == 1) break;
    const Status& st = std::get<0>(r);
    if (!st.ok()) {
      const std::string& text = st.error().text();
      if (text == "Listener not set" || text == "Unable to acquire read lock on listener") {
        log_at(LogLevel::Warn, text);
      } else if (st.error().kind() == TavriloErr::Kind::DataStoreFailure) {
        log_at(LogLevel::Warn, "Failed to refresh specs from data store: " + st.error().to_string());
      } else {
        log_at(LogLevel::Warn, "Failed to send specs update to listener: " + st.error().to_string());
      }
    }
  }
}

}  // namespace tavrilo::sync
