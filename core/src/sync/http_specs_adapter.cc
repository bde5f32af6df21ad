/*
 * Downloads the config specs over HTTP, hands them to the registered listener and repeats this on
 * a timer until shutdown. The listener has to be set through initialize before start, because a
 * response that arrives without one ends in an UnstartedAdapter error. The first sync and the
 * background syncs take the same path: read the listener's current lcut and checksum, send them
 * with the request, classify and deliver the response, then record the latency. Whether requests
 * ask for deltas is shared state that the outcome of a delivery can switch off or back on. A
 * running flag and the owner's process id keep the background loop single, yet let a forked child
 * start its own.
 */
#include "sync/http_specs_adapter.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/ascii.h"
#include "specs/specs_response.h"

#include "net/http/url.h"
#include "net/service_hosts.h"

namespace tavrilo::sync {

using net::build_tavrilo_headers;
using net::kDefaultSpecsUrl;

namespace {

constexpr const char* kTag = "TavriloHttpSpecsAdapter";
constexpr const char* kSyncTaskTag = "http_specs_bg_sync";

// Supplies the "format" tag of the latency metric, so a changed string here changes the metric's
// tag values.
const char* format_name(SpecsContentType t) {
  switch (t) {
    case SpecsContentType::Protobuf: return "protobuf";
    case SpecsContentType::Json: return "json";
    case SpecsContentType::PlainText: return "plain_text";
    case SpecsContentType::Unknown: return "unknown";
  }
  return "unknown";
}

// The short {"has_updates": false} form; a body the probe cannot read
// counts as having updates.
bool probe_no_updates(specs::ResponseData& data) {
  // The probe reads the same body that the listener parses later, so the body is rewound straight
  // after; otherwise that parse would begin where the probe stopped.
  auto probed = specs::SpecsResponseNoUpdates::deserialize_json_reader(data);
  (void)data.body().rewind();
  const bool* has_updates = std::get_if<bool>(&probed);
  return has_updates && !*has_updates;
}

}  // namespace

// Protobuf needs an exact match of both headers, so an octet-stream body without the tavrilo-br
// encoding ends up Unknown. The text types are matched as lower-cased substrings, so
// "Application/JSON; charset=utf-8" still counts as Json.
SpecsContentType classify_specs_response(const specs::ResponseData& data) {
  auto ct = data.get_header_ref("content-type");
  auto ce = data.get_header_ref("content-encoding");
  if (ct && *ct == "application/octet-stream" && ce && *ce == "tavrilo-br")
    return SpecsContentType::Protobuf;
  if (!ct) return SpecsContentType::Unknown;
  std::string t = ascii_lower(*ct);
  if (t.find("application/json") != std::string::npos || t.find("+json") != std::string::npos)
    return SpecsContentType::Json;
  if (t.find("text/plain") != std::string::npos) return SpecsContentType::PlainText;
  return SpecsContentType::Unknown;
}

// Shortens a specs URL to its scheme, host and version for use as a source label. With a path of
// /v12/specs the result ends at /v12. A URL whose first path segment is not "v" plus digits comes
// back whole, as does the word "datastore".
std::string specs_source_api(std::string_view url) {
  if (url == "datastore") return std::string(url);
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    size_t slash = url.find('/', sep + 3);
    // The size test is the same as slash + 2 <= size: at least two characters must remain from the
    // slash on, enough to hold "/v".
    if (slash != std::string_view::npos && slash + 2 < url.size() + 1 && url.substr(slash, 2) == "/v") {
      size_t i = slash + 2, digits = i;
      while (i < url.size() && url[i] >= '0' && url[i] <= '9') ++i;
      // At least one digit is required, and the digits must fill the rest of the segment, so /v2
      // and /v2/x match while /v and /v2beta do not.
      if (i > digits && (i == url.size() || url[i] == '/'))
        return fmt::format("{}/v{}", url.substr(0, slash), url.substr(digits, i - digits));
    }
  }
  return std::string(url);
}

// Members are initialised in the order the class declares them, not in the order of this list.
// network_ has to be declared before sdk_key_, whose initialiser moves the key out of the
// parameter, and ops_stats_ after it, since it reads the member.
TavriloHttpSpecsAdapter::TavriloHttpSpecsAdapter(std::string sdk_key, const TavriloOptions* options,
                                                 std::optional<std::string> specs_url_override,
                                                 std::optional<std::weak_ptr<NetworkProvider>> provider)
    : network_(sdk_key,
               build_tavrilo_headers(sdk_key, options ? options->service_name : std::nullopt),
               options, std::move(provider)),
      sdk_key_(std::move(sdk_key)),
      ops_stats_(OpsStats::get_for_instance(sdk_key_)) {
  // The explicit override wins over the URL in the options, which wins over the default.
  if (specs_url_override)
    specs_url_ = *specs_url_override;
  else if (options && options->specs_url)
    specs_url_ = *options->specs_url;
  else
    specs_url_ = kDefaultSpecsUrl;
  // No fallback is set when the default URL is already the primary one, since the second attempt
  // would only repeat the first against the same address.
  if (options && options->fallback_to_tavrilo_api.value_or(false) && specs_url_ != kDefaultSpecsUrl)
    fallback_url_ = kDefaultSpecsUrl;
  sync_interval_ = std::chrono::milliseconds(
      options && options->specs_sync_interval_ms ? *options->specs_sync_interval_ms : 10000);
  init_timeout_ms_ = options && options->init_timeout_ms ? *options->init_timeout_ms : 3000;
  delta_no_progress_threshold_ =
      options && options->dcs_delta_no_progress_threshold ? *options->dcs_delta_no_progress_threshold : 10;
  // deltas_configured_ keeps what the options asked for, while deltas_enabled_ is the switch
  // flipped at run time. process_response needs the first to know whether it may turn the second
  // back on.
  deltas_configured_ = options && options->enable_dcs_deltas.value_or(false);
  deltas_enabled_ = deltas_configured_;
}

// When the lock times out the previous listener, or none, stays in place; the caller learns of it
// only through the log.
void TavriloHttpSpecsAdapter::initialize(std::shared_ptr<SpecsUpdateListener> listener) {
  auto guard = write_lock_with_timeout(listener_lock_);
  if (!guard) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock on listener");
    return;
  }
  listener_ = std::move(listener);
}

// With no listener, or when the lock times out, the request is built from a default SpecsInfo
// instead of failing here.
SpecsInfo TavriloHttpSpecsAdapter::current_info() {
  auto guard = read_lock_with_timeout(listener_lock_);
  if (guard && listener_) return listener_->get_current_specs_info();
  return SpecsInfo{};
}

// Kind 0 is the first sync: bounded by the init timeout and not retried, so that start returns
// soon. Kind 1 is a background sync with up to three retries. use_fallback has no effect when no
// fallback URL is set.
asio::awaitable<Result<Response>> TavriloHttpSpecsAdapter::fetch_specs(const SpecsInfo& info, int kind,
                                                                        bool use_fallback) {
  const std::string& base = use_fallback && fallback_url_ ? *fallback_url_ : specs_url_;
  RequestArgs req;
  // The key becomes one path segment, so it is encoded to keep a character such as "/" from
  // changing the path.
  req.url = fmt::format("{}/{}.json", base, net::encode_path_segment(sdk_key_));
  bool deltas = deltas_enabled_.load();
  Pairs query{{"supports_proto", "true"}};
  // An lcut of 0 is treated like a missing one: no sinceTime is sent.
  if (info.lcut && *info.lcut != 0) query.emplace_back("sinceTime", std::to_string(*info.lcut));
  if (info.checksum) query.emplace_back("checksum", *info.checksum);
  if (deltas) query.emplace_back("accept_deltas", "true");
  req.query_params = std::move(query);
  req.headers = Pairs{{"tavrilo-supports-proto", "true"},
                      {"accept-encoding", "tavrilo-br, gzip, deflate, br"}};
  req.timeout_ms = kind == 0 ? init_timeout_ms_ : 0;
  req.retries = kind == 1 ? 3 : 0;
  req.deltas_used = deltas;
  req.specs_flag = true;
  req.diagnostics_key = KeyType::DownloadConfigSpecs;
  req.diagnostics_context = kind == 0 ? ContextType::Initialize : ContextType::ConfigSync;
  co_return co_await network_.get(std::move(req));
}

// Turns a download into the outcome of the sync, delivers it to the listener and adjusts the delta
// switch. A failed download or a response without a body returns early, leaving listener and delta
// state untouched.
TavriloHttpSpecsAdapter::Processed TavriloHttpSpecsAdapter::process_response(
    Result<Response> download, bool deltas_used, ContextType ctx) {
  Processed out;
  if (!download) {
    out.result = download.error();
    return out;
  }
  Response& response = download.value();
  if (!response.data) {
    out.result = TavriloErr::NetworkError(
        NetworkError::RequestFailed("", response.status_code, "No body in response"));
    return out;
  }
  specs::ResponseData& data = *response.data;
  bool protobuf = classify_specs_response(data) == SpecsContentType::Protobuf;
  // Must run before the body is moved into the update below. The flag is only reported to the
  // caller: a response without updates is still delivered to the listener.
  out.has_updates = protobuf || !probe_no_updates(data);

  // Both early returns lie above this marker, and the lock and listener failures below fall
  // through to the end marker, so start and end stay paired.
  ops_stats_->log_diagnostics_marker(
      Marker(KeyType::DownloadConfigSpecs, ActionType::Start, StepType::Process), ctx);

  // This empties the response's data; from here on only the update may be read.
  specs::SpecsUpdate update{std::move(data), specs::SpecsSource::Kind::Network, unix_now_ms(),
                            specs_source_api(specs_url_)};
  std::optional<uint64_t> lcut_before;
  {
    // The read lock is held through the delivery, so initialize cannot swap the listener between
    // the two lcut readings.
    auto guard = read_lock_with_timeout(listener_lock_);
    if (!guard) {
      log_message(kTag, LogLevel::Error, "Failed to acquire read lock on listener");
      TavriloErr err = TavriloErr::LockFailure("Failed to acquire read lock on listener");
      ops_stats_->log_error(kTag, err);
      out.result = err;
    } else if (!listener_) {
      out.result = TavriloErr::UnstartedAdapter("Listener not set");
    } else {
      // Has to be read before the delivery, which may move the lcut.
      if (deltas_used) lcut_before = listener_->get_current_specs_info().lcut;
      out.result = listener_->did_receive_specs_update(std::move(update));
      if (deltas_used && out.result.ok()) {
        // A delta that does not move the lcut is no progress; enough of them
        // in a row force a full download.
        auto after = listener_->get_current_specs_info().lcut;
        // A missing lcut counts as 0. Going from 50 to 50 is no progress; going from 50 to 60
        // resets the count.
        if (after.value_or(0) <= lcut_before.value_or(0)) {
          // With a threshold of 2, the first stalled delta makes the count 1 and changes nothing;
          // the second makes it 2, clears the count and turns deltas off. Failed deliveries
          // neither raise nor reset the count.
          if (++deltas_without_progress_ >= delta_no_progress_threshold_) {
            deltas_without_progress_ = 0;
            deltas_enabled_ = false;
          }
        } else {
          deltas_without_progress_ = 0;
        }
      }
    }
  }
  // One successful full update ends the period without deltas, whatever started it. The delta that
  // has just hit the threshold cannot undo its own switch-off, because deltas_used is true for it.
  if (out.result.ok() && !deltas_used && deltas_configured_) {
    if (!deltas_enabled_.exchange(true))
      log_message(kTag, LogLevel::Debug, "Re-enabling delta requests after successful non-delta specs update");
  } else if (!out.result.ok() && out.result.error().kind() == TavriloErr::Kind::ChecksumFailure) {
    // exchange returns the old value, so the message is logged only when the switch really
    // changes. Errors of other kinds leave the delta setting as it is.
    if (deltas_enabled_.exchange(false))
      log_message(kTag, LogLevel::Debug, "Disabling delta requests after checksum failure");
  }

  ops_stats_->log_diagnostics_marker(
      Marker(KeyType::DownloadConfigSpecs, ActionType::End, StepType::Process)
          .with_success(out.result.ok()),
      ctx);
  return out;
}

void TavriloHttpSpecsAdapter::record_sync_latency(uint64_t start_ms, const std::string& source_url,
                                                  const std::string& format, bool network_success,
                                                  bool process_success, const std::string& error,
                                                  bool deltas_used) {
  uint64_t now = unix_now_ms();
  // The wall clock can be set back between the two readings. With a start of 1000 and a now of 990
  // the unsigned difference would wrap to a huge number, so 0 is recorded.
  double value = now >= start_ms ? static_cast<double>(now - start_ms) : 0.0;
  ops_stats_->log_metric(MetricType::Dist, "config_sync_overall.latency", value,
                         std::map<std::string, std::string>{
                             {"source_api", specs_source_api(source_url)},
                          {"format", format},
                          {"error", error},
                          {"network_success", network_success ? "true" : "false"},
                          {"process_success", process_success ? "true" : "false"},
                          {"deltas_used", deltas_used ? "true" : "false"}});
}

// Runs the first sync with a single attempt at the primary URL; the fallback is left to the
// background syncs. A failure is returned to the caller after its latency has been recorded.
asio::awaitable<Status> TavriloHttpSpecsAdapter::start(std::shared_ptr<TavriloRuntime>) {
  uint64_t started = unix_now_ms();
  SpecsInfo info = current_info();
  bool deltas = deltas_enabled_.load();
  Result<Response> download = co_await fetch_specs(info, 0);
  // Success and format are taken now because process_response receives the download by move.
  bool network_ok = download.ok();
  std::string format = "unknown";
  if (network_ok && download.value().data)
    format = format_name(classify_specs_response(*download.value().data));
  Processed p = process_response(std::move(download), deltas, ContextType::Initialize);
  record_sync_latency(started, specs_url_, format, network_ok, p.result.ok(),
                      p.result.ok() ? "" : p.result.error().to_string(), deltas);
  co_return std::move(p.result);
}

asio::awaitable<Status> TavriloHttpSpecsAdapter::sync_once() {
  uint64_t started = unix_now_ms();
  SpecsInfo info = current_info();
  bool deltas = deltas_enabled_.load();
  Result<Response> download = co_await fetch_specs(info, 1);
  std::string used_url = specs_url_;
  // Only a failed download leads to the fallback; a response that arrives but is rejected in
  // processing does not. The shutdown check avoids starting another request while the adapter is
  // stopping.
  if (!download && fallback_url_ && !shutting_down_) {
    download = co_await fetch_specs(info, 1, true);
    used_url = *fallback_url_;
  }
  bool network_ok = download.ok();
  std::string format = "unknown";
  if (network_ok && download.value().data)
    format = format_name(classify_specs_response(*download.value().data));
  Processed p = process_response(std::move(download), deltas, ContextType::ConfigSync);
  record_sync_latency(started, used_url, format, network_ok, p.result.ok(),
                      p.result.ok() ? "" : p.result.error().to_string(), deltas);
  if (!p.result.ok())
    log_message(kTag, LogLevel::Warn, fmt::format("Background specs sync failed: {}", p.result.error().to_string()));
  co_return std::move(p.result);
}

// The self parameter keeps the adapter alive as long as the coroutine exists. Parameters outlive
// the locals, so the flag reference inside running is still valid when its destructor clears it.
asio::awaitable<void> TavriloHttpSpecsAdapter::sync_loop(
    [[maybe_unused]] std::shared_ptr<TavriloHttpSpecsAdapter> self) {
  // Cleared however the task ends, an abort by the runtime included.
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag = false; }
  } running{task_running_};
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  {
    // Publishing the timer lets shutdown cut the current wait short instead of sitting out the
    // interval.
    std::lock_guard<std::mutex> g(wake_mu_);
    wake_ = timer;
  }
  while (!shutting_down_) {
    // The wait comes before the sync, so the first background sync runs one interval after the
    // loop starts, and later intervals count from the end of the previous sync.
    timer->expires_after(sync_interval_);
    asio::error_code ec;
    // Cancelling the timer would otherwise throw out of the loop; redirected into ec, it simply
    // ends the wait, and the flag check that follows decides whether to go on.
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (shutting_down_) break;
    (void)co_await sync_once();
  }
}

asio::awaitable<Status> TavriloHttpSpecsAdapter::schedule_background_sync(
    std::shared_ptr<SpecsAdapter>, std::shared_ptr<TavriloRuntime> runtime) {
  if (!runtime) co_return TavriloErr::UnstartedAdapter("No runtime for the specs background sync");
  if (shutting_down_) co_return Status{};
  const pid_t me = ::getpid();
  // The exchange claims the flag in one step, so of several concurrent callers only one gets to
  // spawn the loop.
  if (task_running_.exchange(true)) {
    // A running loop keeps running. In a forked child the parent's loop does not
    // exist: one caller takes over, and the parent's timer (bound to the parent's
    // runtime) is left undestroyed.
    pid_t owner = task_pid_.load();
    // A failed exchange means another thread of the child has already taken over, so this caller
    // leaves the spawning to it.
    if (owner == me || !task_pid_.compare_exchange_strong(owner, me)) co_return Status{};
    std::lock_guard<std::mutex> g(wake_mu_);
    // The heap-allocated pointer is kept for good, so the reference count cannot reach zero and
    // the timer's destructor does not run. The move also empties wake_, so shutdown will not post
    // to the parent's executor.
    if (wake_) new std::shared_ptr<asio::steady_timer>(std::move(wake_));
  } else {
    task_pid_ = me;
  }
  // Requires the adapter to be owned by a shared_ptr; otherwise shared_from_this throws.
  auto adapter = shared_from_this();
  auto spawned = runtime->spawn_fn(kSyncTaskTag, [adapter] { return adapter->sync_loop(adapter); });
  if (!spawned.ok()) {
    // Releases the claim so that a later call can try to spawn again; no loop exists to clear the
    // flag.
    task_running_ = false;
    co_return spawned.take_error();
  }
  co_return Status{};
}

asio::awaitable<Status> TavriloHttpSpecsAdapter::reschedule_background_sync(
    std::shared_ptr<SpecsAdapter> self, std::shared_ptr<TavriloRuntime> runtime) {
  // One task at most: a running loop keeps running.
  co_return co_await schedule_background_sync(std::move(self), std::move(runtime));
}

asio::awaitable<Status> TavriloHttpSpecsAdapter::shutdown(std::chrono::nanoseconds timeout) {
  // Set before the timer is cancelled: a loop that woke with the flag still false would run one
  // more sync. From now on schedule_background_sync returns success without starting anything.
  shutting_down_ = true;
  network_.is_shutdown()->store(true);
  shutdown_notify_->notify_waiters();
  std::shared_ptr<asio::steady_timer> wake;
  {
    std::lock_guard<std::mutex> g(wake_mu_);
    wake = wake_;
  }
  // A loop started by a parent process does not run here.
  const bool ours = task_pid_.load() == ::getpid();
  // An asio timer must not be used from two threads at once, so the cancel is posted to the
  // timer's own executor. The captured pointer keeps the timer alive until then.
  if (wake && ours) asio::post(wake->get_executor(), [wake] { wake->cancel(); });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  // Checks every 5 ms until the loop clears its flag or time runs out. With a timeout of 12 ms the
  // checks fall at about 0, 5, 10 and 15 ms, so the wait can overrun by one step. A loop in the
  // middle of a sync ends only after that sync returns.
  while (ours && task_running_ && std::chrono::steady_clock::now() < deadline) {
    poll.expires_after(std::chrono::milliseconds(5));
    co_await poll.async_wait(asio::use_awaitable);
  }
  // The flag is read again because the loop may have ended during the last wait; that still counts
  // as success.
  if (ours && task_running_) co_return TavriloErr::ShutdownFailure("Specs background sync did not stop in time");
  co_return Status{};
}

}  // namespace tavrilo::sync
