#include "sync/http_id_lists_adapter.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/output_logger.h"
#include "net/service_hosts.h"

namespace tavrilo::sync {

namespace {

constexpr std::string_view kTag = "TavriloHttpIdListsAdapter";
constexpr std::string_view kTaskTag = "http_id_list_bg_sync";
constexpr std::string_view kKeyHeader = "TAVRILO-API-KEY";
constexpr uint64_t kDefaultSyncIntervalMs = 60000;

std::string default_base() { return std::string(net::kConfigCdnBaseUrl) + "/v1/get_id_lists"; }
std::string default_cdn_origin() { return net::url_scheme_and_host(net::kConfigCdnBaseUrl); }

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void log_at(LogLevel level, const std::string& message) {
  if (log_level_enabled(level)) log_message(kTag, level, message);
}

TavriloErr list_error(std::string message) { return TavriloErr::JsonParseError("IdList", std::move(message)); }

// The first byte of a "bytes S-E/T" Content-Range; none when it has no such form.
std::optional<uint64_t> content_range_start(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
  if (ec != std::errc() || end == value.data() || end == value.data() + value.size() || *end != '-') {
    return std::nullopt;
  }
  return start;
}

std::optional<std::string> response_header(const net::Response& r, const char* name) {
  const specs::HeaderMap* h = r.headers ? &*r.headers : nullptr;
  if (!h && r.data && r.data->headers()) h = &*r.data->headers();
  if (!h) return std::nullopt;
  auto it = h->find(name);
  return it == h->end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool is_network_disabled(const TavriloErr& e) {
  return e.kind() == TavriloErr::Kind::NetworkError && e.network_error() &&
         e.network_error()->kind() == NetworkError::Kind::DisableNetworkOn;
}

}  // namespace

std::string id_list_request_url(const std::string& url, const std::optional<std::string>& file_api) {
  if (!file_api) return url;
  std::string_view path = url;
  if (size_t sep = path.find("://"); sep != std::string_view::npos) {
    std::string_view rest = path.substr(sep + 3);
    size_t slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return path.empty() ? *file_api : fmt::format("{}/{}", *file_api, path);
}

TavriloHttpIdListsAdapter::TavriloHttpIdListsAdapter(std::string sdk_key, const TavriloOptions* options,
                                                     std::optional<std::weak_ptr<net::NetworkProvider>> provider)
    : sdk_key_(std::move(sdk_key)),
      manifest_url_(options && options->id_lists_url ? *options->id_lists_url
                                                     : fmt::format("{}/{}.json", default_base(), sdk_key_)),
      file_api_(options ? options->download_id_list_file_api : std::nullopt),
      sync_interval_(std::chrono::milliseconds(
          options && options->id_lists_sync_interval_ms ? *options->id_lists_sync_interval_ms : kDefaultSyncIntervalMs)),
      request_timeout_ms_(options ? options->id_lists_request_timeout_ms.value_or(0) : 0),
      network_(sdk_key_, net::build_tavrilo_headers(sdk_key_, options ? options->service_name : std::nullopt),
               options, provider),
      keyless_(sdk_key_,
               [&] {
                 net::Pairs h = net::build_tavrilo_headers(sdk_key_, options ? options->service_name : std::nullopt);
                 std::erase_if(h, [](const auto& p) { return lower(p.first) == lower(std::string(kKeyHeader)); });
                 return h;
               }(),
               options, provider),
      ops_stats_(OpsStats::get_for_instance(sdk_key_)) {
  if (options && options->fallback_to_tavrilo_api.value_or(false) &&
      manifest_url_.find(default_base()) == std::string::npos) {
    fallback_url_ = fmt::format("{}/{}.json", default_base(), sdk_key_);
  }
  // The secret key goes to the configured ID-list hosts and the service's own.
  for (std::string_view u : {std::string_view(manifest_url_), std::string_view(net::kConfigCdnBaseUrl),
                             std::string_view(net::kApiBaseUrl), std::string_view(net::kEventsBaseUrl)}) {
    trusted_origins_.push_back(lower(net::url_scheme_and_host(u)));
  }
  if (file_api_) trusted_origins_.push_back(lower(net::url_scheme_and_host(*file_api_)));
}

bool TavriloHttpIdListsAdapter::trusted_origin(const std::string& url) const {
  if (url.find("://") == std::string::npos) return false;
  const std::string origin = lower(net::url_scheme_and_host(url));
  return std::find(trusted_origins_.begin(), trusted_origins_.end(), origin) != trusted_origins_.end();
}

void TavriloHttpIdListsAdapter::set_listener(std::shared_ptr<IdListsUpdateListener> listener) {
  auto guard = write_lock_with_timeout(listener_lock_);
  if (!guard) {
    TavriloErr err = TavriloErr::LockFailure("Failed to acquire write lock on listener");
    ops_stats_->log_error(kTag, err);
    log_at(LogLevel::Error, err.to_string());
    return;
  }
  listener_ = std::move(listener);
}

void TavriloHttpIdListsAdapter::signal_shutdown() {
  shutdown_counter_.fetch_add(1);
  shutdown_notify_->notify_waiters();
}

asio::awaitable<Result<void>> TavriloHttpIdListsAdapter::start(std::shared_ptr<TavriloRuntime>,
                                                               std::shared_ptr<IdListsUpdateListener> listener) {
  set_listener(std::move(listener));
  co_return co_await sync_id_lists(false, IdListSyncMode::Initial, ContextType::Initialize);
}

asio::awaitable<Result<void>> TavriloHttpIdListsAdapter::shutdown(std::chrono::nanoseconds) {
  signal_shutdown();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> TavriloHttpIdListsAdapter::schedule_background_sync(
    std::shared_ptr<TavriloRuntime> runtime) {
  if (!runtime) co_return TavriloErr::UnstartedAdapter("No runtime for the ID-list background sync");
  std::weak_ptr<TavriloHttpIdListsAdapter> weak = weak_from_this();
  auto spawned = runtime->spawn(kTaskTag, background_loop(std::move(weak), sync_interval_, shutdown_notify_,
                                                          runtime->shutdown_notify(), shutdown_counter_.load()));
  if (!spawned.ok()) co_return spawned.take_error();
  co_return Result<void>{};
}

asio::awaitable<void> TavriloHttpIdListsAdapter::background_loop(std::weak_ptr<TavriloHttpIdListsAdapter> weak,
                                                                 std::chrono::nanoseconds interval,
                                                                 std::shared_ptr<Notify> adapter_notify,
                                                                 std::shared_ptr<Notify> runtime_notify,
                                                                 uint64_t counter_seen) {
  using namespace asio::experimental::awaitable_operators;
  auto shut_down = [&] {
    auto self = weak.lock();
    return self && self->shutdown_counter_.load() != counter_seen;
  };
  auto ended = [] { log_at(LogLevel::Debug, "Shutting down id list background sync"); };
  for (;;) {
    const uint64_t runtime_seen = runtime_notify->epoch();
    const uint64_t adapter_seen = adapter_notify->epoch();
    // A shutdown signalled while this task was syncing (or before it first waited).
    if (shut_down()) co_return ended();
    const size_t woke =
        (co_await (async_sleep(interval) || runtime_notify->wait(runtime_seen) || adapter_notify->wait(adapter_seen)))
            .index();
    if (woke == 1) {
      log_at(LogLevel::Debug, "Runtime shutdown. Shutting down id list background sync");
      co_return;
    }
    if (shut_down()) co_return ended();
    if (woke == 2) continue;
    auto self = weak.lock();
    if (!self) continue;
    Result<void> r = co_await self->sync_id_lists(false, IdListSyncMode::Background, ContextType::ConfigSync);
    if (!r.ok() && is_network_disabled(r.error())) continue;
    if (!r.ok()) log_at(LogLevel::Error, "IDList background sync failed " + r.error().to_string());
    self->ops_stats_->log_background_sync(3, 1);
  }
}

void TavriloHttpIdListsAdapter::log_sync_metric(uint64_t start_ms, bool manifest_ok, uint32_t downloaded,
                                                uint32_t failed) {
  const uint64_t now = unix_now_ms();
  ops_stats_->log_metric(MetricType::Dist, "id_lists_sync_overall.latency",
                         static_cast<double>(now > start_ms ? now - start_ms : 0),
                         std::map<std::string, std::string>{{"id_list_manifest_success", manifest_ok ? "true" : "false"},
                                                            {"succeed_single_id_list_number", std::to_string(downloaded)},
                                                            {"failed_single_id_list_number", std::to_string(failed)}});
}

asio::awaitable<Result<net::Response>> TavriloHttpIdListsAdapter::request_manifest(const std::string& url, bool post,
                                                                                   ContextType context) {
  net::RequestArgs args;
  args.url = url;
  args.retries = 0;
  args.timeout_ms = request_timeout_ms_;
  args.diagnostics_key = KeyType::GetIDListSources;
  args.diagnostics_context = context;
  co_return co_await network_.make_request(post ? net::HttpMethod::Post : net::HttpMethod::Get, std::move(args));
}

asio::awaitable<Result<IdListsResponse>> TavriloHttpIdListsAdapter::fetch_manifest(ContextType context) {
  const bool post = manifest_url_.rfind(default_base(), 0) != 0;
  Result<net::Response> response = co_await request_manifest(manifest_url_, post, context);
  if (!response.ok() && fallback_url_) response = co_await request_manifest(*fallback_url_, false, context);
  if (!response.ok()) {
    ops_stats_->log_metric(MetricType::Increment, "id_list_manifest_download_failure", 1.0);
    co_return response.take_error();
  }
  net::Response& r = response.value();
  Result<IdListsResponse> manifest = IdListsResponse::from_response_data(r.data ? &*r.data : nullptr);
  ops_stats_->log_metric(MetricType::Increment,
                         manifest.ok() ? "id_list_manifest_download_success" : "id_list_manifest_download_failure",
                         1.0);
  co_return manifest;
}

asio::awaitable<Result<TavriloHttpIdListsAdapter::ListBytes>> TavriloHttpIdListsAdapter::fetch_list_once(
    const std::optional<std::string>& file_id, const std::string& url, uint64_t offset, uint64_t manifest_size,
    ContextType context, bool* whole_file_answer) {
  *whole_file_answer = false;
  const std::string request_url = id_list_request_url(url, file_api_);
  net::RequestArgs args;
  args.url = request_url;
  args.retries = 0;
  args.timeout_ms = request_timeout_ms_;
  args.diagnostics_key = KeyType::GetIDList;
  args.diagnostics_context = context;
  args.id_list_file_id = file_id;
  const bool cdn_offset_form = offset > 0 && request_url.rfind(default_cdn_origin(), 0) == 0;
  if (cdn_offset_form) {
    args.query_params = net::Pairs{{"range", fmt::format("{}-", offset)}};
  } else {
    args.headers = net::Pairs{{"Range", fmt::format("bytes={}-", offset)},
                              {"tavrilo-id-list-file-size", std::to_string(manifest_size)}};
  }
  net::NetworkClient& client = trusted_origin(request_url) ? network_ : keyless_;
  Result<net::Response> response = co_await client.get(std::move(args));
  if (!response.ok()) co_return response.take_error();
  net::Response& r = response.value();
  ops_stats_->log_diagnostics_marker(
      Marker(KeyType::GetIDList, ActionType::Start, StepType::Process).with_url(request_url), context);

  std::optional<TavriloErr> error;
  std::string text;
  if (!r.data) {
    error = list_error("No ID List changes from network");
  } else if (auto rw = r.data->body().rewind(); !rw.ok()) {
    error = list_error("Failed to parse ID List changes: " + rw.error().message);
  } else if (auto read = r.data->body().read_to_string(text); !read.ok()) {
    error = list_error("Failed to parse ID List changes: " + read.error().message);
  } else {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos || (text[first] != '+' && text[first] != '-')) {
      error = list_error("ID List changes must start with '+' or '-'");
    }
  }
  ops_stats_->log_diagnostics_marker(Marker(KeyType::GetIDList, ActionType::End, StepType::Process)
                                         .with_success(!error)
                                         .with_url(request_url),
                                     context);
  if (error) co_return std::move(*error);

  // A server that ignores the range sends the whole file (200 to a ranged
  // request) or other bytes than asked: appending them would corrupt the list.
  const std::optional<std::string> range = response_header(r, "content-range");
  const std::optional<uint64_t> range_start = range ? content_range_start(*range) : std::nullopt;
  if (offset > 0 && ((!cdn_offset_form && r.status_code == 200) || (range_start && *range_start != offset))) {
    *whole_file_answer = true;
  } else if (offset == 0 && range_start && *range_start != 0) {
    co_return list_error("ID List changes do not start at the requested offset");
  }
  co_return ListBytes{std::move(text), offset};
}

asio::awaitable<Result<TavriloHttpIdListsAdapter::ListBytes>> TavriloHttpIdListsAdapter::fetch_list_changes(
    const std::optional<std::string>& file_id, const std::string& url, uint64_t offset, uint64_t manifest_size,
    ContextType context) {
  bool whole = false;
  Result<ListBytes> r = co_await fetch_list_once(file_id, url, offset, manifest_size, context, &whole);
  if (r.ok() && whole) {
    log_at(LogLevel::Warn, fmt::format("ID list {} was not answered from offset {}; downloading it again from 0", url,
                                       offset));
    r = co_await fetch_list_once(file_id, url, 0, manifest_size, context, &whole);
  }
  if (r.ok() && r.value().text.size() > manifest_size - std::min(manifest_size, r.value().from_offset)) {
    co_return list_error(fmt::format("ID List changes of {} bytes from offset {} exceed the manifest's size {}",
                                     r.value().text.size(), r.value().from_offset, manifest_size));
  }
  co_return r;
}

void TavriloHttpIdListsAdapter::update_writer(bool wanted,
                                              const std::function<std::shared_ptr<IdListsDataStoreWriter>()>& make) {
  std::unique_lock lk(writer_mu_);
  if (!wanted) {
    writer_.reset();
  } else if (!writer_) {
    writer_ = make();
  }
}

std::shared_ptr<IdListsDataStoreWriter> TavriloHttpIdListsAdapter::writer() {
  std::shared_lock lk(writer_mu_);
  return writer_;
}

asio::awaitable<void> TavriloHttpIdListsAdapter::publish(const std::shared_ptr<IdListsDataStoreWriter>& writer,
                                                         const IdListsResponse& manifest) {
  const IdListsDataStoreWriter::TakeLists take_lists = [this]() -> Result<eval::IdListSnapshot> {
    // Waits as long as it takes: a publication only follows a delivery.
    for (;;) {
      auto guard = read_lock_with_timeout(listener_lock_);
      if (!guard) continue;
      if (!listener_) return TavriloErr::UnstartedAdapter("Listener not set");
      return listener_->get_id_lists_snapshot();
    }
  };
  Result<void> r = co_await writer->publish(take_lists, manifest);
  if (r.ok()) co_return;
  log_at(LogLevel::Warn, "Failed to publish ID lists to DataStore: " + r.error().to_string());
  ops_stats_->log_metric(MetricType::Increment, "id_list_data_store_write_failure", 1.0);
}

asio::awaitable<Result<void>> TavriloHttpIdListsAdapter::publishing_refresh(std::shared_ptr<DataStoreLifecycle> lifecycle,
                                                                            uint64_t generation, bool replace,
                                                                            IdListSyncMode mode, ContextType context) {
  // Named: a temporary argument of an awaited call is destroyed twice by g++ 12.
  const std::function<bool()> superseded = [lifecycle, generation] { return lifecycle->is_superseded(generation); };
  Result<void> r = co_await sync_id_lists(replace, mode, context, &superseded);
  co_return r;
}

asio::awaitable<Result<void>> TavriloHttpIdListsAdapter::sync_id_lists(bool replace, IdListSyncMode mode,
                                                                       ContextType context,
                                                                       const std::function<bool()>* superseded) {
  const uint64_t start_ms = unix_now_ms();
  Result<IdListsResponse> fetched = co_await fetch_manifest(context);
  if (!fetched.ok()) {
    log_sync_metric(start_ms, false, 0, 0);
    co_return fetched.take_error();
  }
  IdListsResponse manifest = std::move(fetched.value());

  eval::IdListMetadataMap held;
  if (!replace) {
    std::optional<TavriloErr> err;
    {
      auto guard = read_lock_with_timeout(listener_lock_);
      if (!guard) {
        err = TavriloErr::LockFailure("Failed to acquire read lock on listener");
      } else if (!listener_) {
        err = TavriloErr::UnstartedAdapter("Listener not set");
      } else {
        held = listener_->get_current_id_list_metadata();
      }
    }
    if (err) {
      log_sync_metric(start_ms, true, 0, 0);
      co_return std::move(*err);
    }
  }

  std::shared_ptr<IdListsDataStoreWriter> publisher = writer();

  Marker begin(KeyType::GetIDListSources, ActionType::Start, StepType::Process);
  if (manifest.lists.size() <= UINT32_MAX) begin.id_list_count = static_cast<uint32_t>(manifest.lists.size());
  ops_stats_->log_diagnostics_marker(std::move(begin), context);

  eval::IdListChangeMap changes;
  uint32_t downloaded = 0, failed = 0;
  std::optional<TavriloErr> first_error;
  for (auto& [name, entry] : manifest.lists) {
    auto h = held.find(name);
    const IdListMetadata* had = h == held.end() ? nullptr : &h->second;
    bool download = false;
    uint64_t offset = 0;
    if (had == nullptr || (entry.file_id_differs(*had) && entry.creation_time >= had->creation_time)) {
      download = entry.size != 0;
    } else if (!entry.file_id_differs(*had) && entry.size > had->size) {
      download = true;
      offset = had->size;
    }
    if (!download) {
      changes.emplace(name, IdListChange{entry, std::nullopt, std::nullopt});
      continue;
    }
    Result<ListBytes> bytes = co_await fetch_list_changes(entry.file_id, entry.url, offset, entry.size, context);
    if (bytes.ok()) {
      ++downloaded;
      changes.emplace(name, IdListChange{entry, std::move(bytes.value().text), bytes.value().from_offset});
      continue;
    }
    ++failed;
    if (mode == IdListSyncMode::FailFast) {
      log_sync_metric(start_ms, true, downloaded, failed);
      co_return bytes.take_error();
    }
    log_at(LogLevel::Warn, fmt::format("Failed to download ID list {}: {}", name, bytes.error().to_string()));
    if (had) changes.emplace(name, IdListChange{*had, std::nullopt, std::nullopt});
    if (!first_error) first_error = bytes.take_error();
  }

  std::optional<TavriloErr> delivery_error;
  {
    auto guard = read_lock_with_timeout(listener_lock_);
    if (!guard) {
      delivery_error = TavriloErr::LockFailure("Failed to acquire read lock on listener");
      ops_stats_->log_error(kTag, *delivery_error);
      log_at(LogLevel::Error, delivery_error->to_string());
    } else if (!listener_) {
      delivery_error = TavriloErr::UnstartedAdapter("Listener not set");
    } else if (superseded && (*superseded)()) {
      delivery_error = TavriloErr::ShutdownFailure("ID-list refresh superseded before publication");
    } else if (!replace) {
      if (Result<void> d = listener_->did_receive_id_list_updates(std::move(changes)); !d.ok()) {
        delivery_error = d.take_error();
      }
    } else {
      eval::IdListSnapshot lists;
      for (auto& [name, change] : changes) {
        IdList list = IdList::make(change.metadata);
        list.apply_update(std::move(change));
        lists.emplace(name, std::move(list));
      }
      if (Result<void> d = listener_->replace_id_lists_snapshot(std::move(lists)); !d.ok()) {
        delivery_error = d.take_error();
      }
    }
  }

  Result<void> outcome;
  if (delivery_error) {
    outcome = std::move(*delivery_error);
  } else if (first_error && (mode == IdListSyncMode::Initial || downloaded == 0)) {
    outcome = std::move(*first_error);
  }
  if (publisher && outcome.ok()) co_await publish(publisher, manifest);
  ops_stats_->log_diagnostics_marker(
      Marker(KeyType::GetIDListSources, ActionType::End, StepType::Process).with_success(outcome.ok()), context);
  log_sync_metric(start_ms, true, downloaded, failed);
  co_return outcome;
}

}  // namespace tavrilo::sync
