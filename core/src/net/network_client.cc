/*
 * Sends requests through a NetworkProvider and turns the outcome into a response or a typed error.
 * get and post both end in make_request, which merges the client's settings into the request once
 * and then loops: start marker, shutdown check, send, latency metric, end marker, and last the
 * choice between success, retry and final error. The helpers above it build the error text and
 * find the endpoint for the metric's tags. The coroutine reads members after it resumes, so the
 * client must outlive the calls it has started.
 */
#include "net/network_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/http/http_provider.h"
#include "net/http/trust_roots.h"
#include "base/hashing.h"
#include "base/metadata.h"
#include "runtime/runtime.h"

namespace tavrilo::net {

namespace {

constexpr const char* kTag = "NetworkClient";

// Empty segments are kept: an empty path gives one empty segment, and "a/" gives "a" and "". The
// views point into the path's text, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// "v2" and "v10" pass; a bare "v" or "v2a" does not.
bool is_version_segment(std::string_view s) {
  if (s.size() < 2 || s[0] != 'v') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Null makes error_message fall back on the bare number.
const char* status_text(uint16_t s) {
  switch (s) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

// At most this much of a failed answer's body goes into its error text, which
// travels into markers, metric tags and the ops-stats ring.
constexpr size_t kErrorBodyPrefix = 256;

// The body's first bytes when they are ASCII, cut to the prefix ("..." marks a cut).
std::string body_text(Response& r) {
  if (!r.data) return {};
  specs::BodyStream& body = r.data->body();
  if (!body.rewind().ok()) return {};
  // The one extra byte shows whether the body goes on: 257 bytes read are cut to 256 plus "...",
  // while exactly 256 are kept whole.
  std::string text(kErrorBodyPrefix + 1, '\0');
  size_t got = 0;
  // A read may return less than was asked for, so this goes on until the buffer is full or a read
  // gives 0, the end of the body.
  while (got < text.size()) {
    auto n = body.read(text.data() + got, text.size() - got);
    if (!n.ok()) return {};
    if (n.value() == 0) break;
    got += n.value();
  }
  text.resize(got);
  (void)body.rewind();
  // One non-ASCII byte drops the whole text, so the cut below cannot split a multi-byte character.
  for (unsigned char c : text)
    if (c >= 0x80) return {};
  if (text.size() > kErrorBodyPrefix) {
    text.resize(kErrorBodyPrefix);
    text += "...";
  }
  return text;
}

// The order matters. The provider's own error wins over any status and is returned unchanged,
// which keeps a leading kConfigErrorPrefix for make_request to find. A 2xx without an error gives
// empty text and leaves the body unread. Otherwise 404 with body "x" gives "Not Found: x", and 418
// gives "HTTP Error 418: x".
std::string error_message(Response& r, std::optional<uint16_t> status) {
  if (r.error) return *r.error;
  if (status && *status >= 200 && *status < 300) return {};
  std::string body = body_text(r);
  if (!status) return fmt::format("HTTP Error None: {}", body);
  if (*status == 0) return "Unknown Error";
  if (const char* t = status_text(*status)) return body.empty() ? t : fmt::format("{}: {}", t, body);
  return fmt::format("HTTP Error {}: {}", *status, body);
}

std::string opt_debug(const std::optional<uint16_t>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}
std::string opt_debug(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : "None";
}

// The debug form of a marker key, as the failure report carries it.
std::string key_debug(const std::optional<KeyType>& key) {
  if (!key) return "None";
  switch (*key) {
    case KeyType::DownloadConfigSpecs: return "Some(DownloadConfigSpecs)";
    case KeyType::GetIDList: return "Some(GetIDList)";
    case KeyType::GetIDListSources: return "Some(GetIDListSources)";
    case KeyType::LogEvent: return "Some(LogEvent)";
    default: return fmt::format("Some({})", key_type_name(*key));
  }
}

// The headers kept with the data are consulted when the response has no header map at all, not
// when a single name is missing from it.
std::optional<std::string> header(const Response& r, const char* name) {
  const specs::HeaderMap* h = r.headers ? &*r.headers : nullptr;
  if (!h && r.data && r.data->headers()) h = &*r.data->headers();
  if (!h) return std::nullopt;
  auto it = h->find(name);
  return it == h->end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

// Without metadata the default-constructed values are used, so the same five names are present
// either way.
Pairs build_tavrilo_headers(std::string_view sdk_key, const std::optional<std::string>& service_name) {
  TavriloMetadata meta = TavriloMetadata::get_copy_for_logging().value_or(TavriloMetadata{});
  return Pairs{{"TAVRILO-API-KEY", std::string(sdk_key)},
               {"TAVRILO-SDK-TYPE", meta.sdk_type},
               {"TAVRILO-SDK-VERSION", meta.sdk_version},
               {"TAVRILO-SERVER-SESSION-ID", meta.session_id},
               {"x-request-service", service_name.value_or("unknown")}};
}

std::string url_scheme_and_host(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(sep + 3);
  return fmt::format("{}://{}", url.substr(0, sep), rest.substr(0, rest.find('/')));
}

// Starts at 1 because a version must stand right before the endpoint name. For proxy, v2,
// get_id_lists the match is v2 with index 1, so the segments before the index are the path prefix.
// The match holds copies and may outlive the views.
std::optional<EndpointMatch> endpoint_of_path(const std::vector<std::string_view>& segs) {
  for (size_t i = 1; i < segs.size(); ++i) {
    if ((segs[i] == "download_config_specs" || segs[i] == "get_id_lists" ||
         segs[i] == "download_id_list_file") &&
        is_version_segment(segs[i - 1]))
      return EndpointMatch{std::string(segs[i - 1]), i - 1, std::string(segs[i])};
  }
  return std::nullopt;
}

NetworkClient::NetworkClient(std::string_view sdk_key, Pairs headers, const TavriloOptions* options,
                             std::optional<std::weak_ptr<NetworkProvider>> provider)
    : sdk_key_prefix_(truncate_to_13_chars(sdk_key)),
      headers_(std::move(headers)),
      is_shutdown_(std::make_shared<std::atomic<bool>>(false)),
      ops_stats_(OpsStats::get_for_instance(sdk_key)) {
  // provider_ is a weak pointer, so the client does not keep its provider alive; make_request
  // locks it for each attempt.
  if (provider) {
    provider_ = *provider;
  } else {
    provider_ = std::static_pointer_cast<NetworkProvider>(NetworkProviderHttp::get_default());
  }
  if (options) {
    if (options->proxy_config) {
      const auto& path = options->proxy_config->ca_cert_path;
      if (path && !path->empty()) {
        // An unreadable file does not fail construction: it is logged and ca_cert_ stays unset.
        PemFile file = read_pem_file(*path);
        if (file.bytes) {
          ca_cert_ = std::move(file.bytes);
        } else {
          log_message(kTag, LogLevel::Error,
                      fmt::format("Failed to read proxy_config.ca_cert_path '{}': {}. Continuing "
                                  "with OS/built-in trust roots only.",
                                  *path, file.error));
        }
      }
    }
    proxy_config_ = options->proxy_config;
    disable_network_ = options->disable_network.value_or(false);
    log_event_connection_reuse_ = options->log_event_connection_reuse.value_or(false);
  }
  // Must follow the options block, since the provider is warmed with the proxy and CA set there.
  if (!disable_network_) {
    if (auto p = provider_.lock()) {
      RequestArgs warm_args;
      warm_args.proxy_config = proxy_config_;
      warm_args.ca_cert = ca_cert_;
      p->warm(warm_args);
    }
  }
}

asio::awaitable<Result<Response>> NetworkClient::get(RequestArgs request) {
  co_return co_await make_request(HttpMethod::Get, std::move(request));
}

asio::awaitable<Result<Response>> NetworkClient::post(RequestArgs request, std::string body) {
  request.body = std::move(body);
  co_return co_await make_request(HttpMethod::Post, std::move(request));
}

// silent_failures holds back the ops-stats entry, not the warning in the log.
void NetworkClient::report_failure(const NetworkError& err, const RequestArgs& request) const {
  log_message(kTag, LogLevel::Warn, err.to_string());
  if (silent_failures) return;
  ops_stats_->log_error_with(kTag, TavriloErr::NetworkError(err), key_debug(request.diagnostics_key), false);
}

// The request is taken by value because the coroutine suspends: it lives in the coroutine frame,
// where the provider can refer to it during the wait.
asio::awaitable<Result<Response>> NetworkClient::make_request(HttpMethod method, RequestArgs request) {
  // A request's own shutdown flag replaces the client's. The shared pointer keeps the flag alive
  // across suspensions.
  std::shared_ptr<std::atomic<bool>> cancel = request.is_shutdown ? request.is_shutdown : is_shutdown_;
  // This exit logs no failure report, marker or metric.
  if (disable_network_) {
    log_message(kTag, LogLevel::Debug, "Network is disabled, not making requests");
    co_return TavriloErr::NetworkError(NetworkError::DisableNetworkOn(request.url));
  }

  Pairs headers = request.headers.value_or(Pairs{});
  // Client headers are laid over the request's and win where names match, ignoring case. The
  // client time is set before the loop, so retries repeat the first attempt's value.
  for (const auto& [k, v] : headers_) set_pair(headers, k, v);
  set_pair(headers, "TAVRILO-CLIENT-TIME", std::to_string(unix_now_ms()));
  request.headers = std::move(headers);
  // Precedence differs by setting: the request's buffering choice and CA win over the client's,
  // the client's proxy replaces the request's, and connection reuse can be turned on here but not
  // off.
  if (!request.buffer_body_in_memory) request.buffer_body_in_memory = buffer_body_in_memory_default_;
  if (!request.ca_cert) request.ca_cert = ca_cert_;
  if (log_event_connection_reuse_) request.log_event_connection_reuse = true;
  if (proxy_config_) request.proxy_config = proxy_config_;
  request.is_shutdown = cancel;

  // Latency tags that do not change between attempts.
  std::optional<EndpointMatch> endpoint;
  std::string source_service;
  {
    size_t sep = request.url.find("://");
    std::string_view rest = sep == std::string::npos ? std::string_view(request.url)
                                                     : std::string_view(request.url).substr(sep + 3);
    size_t slash = rest.find('/');
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
    auto segs = split_path(path);
    endpoint = endpoint_of_path(segs);
    if (endpoint) {
      source_service = url_scheme_and_host(request.url);
      for (size_t i = 0; i < endpoint->index; ++i)
        if (!segs[i].empty()) source_service += "/" + std::string(segs[i]);
    }
  }

  uint32_t attempt = 0;
  while (true) {
    if (request.diagnostics_key) {
      ops_stats_->log_diagnostics_marker(
          Marker(*request.diagnostics_key, ActionType::Start, StepType::NetworkRequest)
              .with_url(request.url),
          request.diagnostics_context);
    }
    // Checked on each attempt, so a shutdown during the back-off is noticed before the next send.
    if (cancel->load()) {
      log_message(kTag, LogLevel::Info, "Request was aborted because the client is shutting down");
      NetworkError err = NetworkError::ShutdownError(request.url);
      report_failure(err, request);
      co_return TavriloErr::NetworkError(std::move(err));
    }
    // Restarted on each attempt, so the latency leaves out the back-off.
    auto started = std::chrono::steady_clock::now();
    // The locked pointer keeps the provider alive while send is suspended. If the provider is
    // gone, the call ends at once, whatever retries are left.
    auto provider = provider_.lock();
    if (!provider) {
      NetworkError err = NetworkError::RequestFailed(request.url, std::nullopt,
                                              "Failed to get a NetworkProvider instance");
      report_failure(err, request);
      co_return TavriloErr::NetworkError(std::move(err));
    }
    Response response = co_await provider->send(method, request);

    std::optional<uint16_t> status = response.status_code;
    // Under strict_status a 2xx that came with an error counts as no status: it is not a success
    // and may be retried. Otherwise the 2xx stands.
    if (strict_status && response.error && status && *status >= 200 && *status < 300) status.reset();
    std::string message = error_message(response, status);
    bool config_failure = false;
    // rfind at position 0 is a starts-with test. The prefix is stripped here to keep it out of the
    // log, the marker and the final error.
    if (message.rfind(kConfigErrorPrefix, 0) == 0) {
      message.erase(0, kConfigErrorPrefix.size());
      config_failure = true;
    }
    std::optional<std::string> content_type = header(response, "content-type");
    if (log_level_enabled(LogLevel::Debug))
      log_message(kTag, LogLevel::Debug,
                  fmt::format("Response url({}) status({}) content-type({})", request.url,
                              opt_debug(status), opt_debug(content_type)));
    std::optional<std::string> region = header(response, "x-tavrilo-region");
    bool success = status && *status >= 200 && *status < 300;

    // Comes before the outcome is decided, so successes and failed attempts that will be retried
    // are both measured.
    if (endpoint) {
      double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      std::map<std::string, std::string> tags{
          {"request_path", fmt::format("/{}/{}", endpoint->version, endpoint->endpoint)},
          {"status_code", status ? std::to_string(*status) : "none"},
          {"is_success", success ? "true" : "false"},
          {"sdk_key", sdk_key_prefix_},
          {"source_service", source_service},
          {"deltas_used", request.deltas_used ? "true" : "false"}};
      if (request.id_list_file_id && !request.id_list_file_id->empty())
        tags["id_list_file_id"] = *request.id_list_file_id;
      ops_stats_->log_metric(MetricType::Dist, "network_request.latency", elapsed, std::move(tags));
    }
    if (request.diagnostics_key) {
      Marker m(*request.diagnostics_key, ActionType::End, StepType::NetworkRequest);
      m.url = request.url;
      m.success = success;
      m.content_type = content_type;
      m.region = region;
      m.status_code = status;
      if (!message.empty())
        m.error = MarkerError{"NetworkError", message, status ? std::to_string(*status) : "None"};
      ops_stats_->log_diagnostics_marker(std::move(m), request.diagnostics_context);
    }
    if (success) co_return std::move(response);

    // The first match wins. Configuration failures and the listed statuses end the call even with
    // retries left; strict_status adds the other 4xx except 408. So 404 with retries left is
    // retried normally but ends at once when strict, while 408, 503 or a missing status is retried
    // in both modes.
    std::optional<NetworkError> final_err;
    if (config_failure) {
      final_err = NetworkError::RequestNotRetryable(request.url, std::nullopt, message);
    } else if (status && (*status == 400 || *status == 403 || *status == 413 || *status == 405 ||
                          *status == 429 || *status == 501)) {
      final_err = NetworkError::RequestNotRetryable(request.url, status, message);
    } else if (strict_status && status && *status >= 400 && *status <= 499 && *status != 408) {
      final_err = NetworkError::RequestNotRetryable(request.url, status, message);
    } else if (attempt < request.retries) {
      uint32_t old = attempt++;
      // attempt is already raised here, so with a base of 100 the waits are 200, 400 and 800 ms.
      // The guard keeps the shift below 64 bits, beyond which it would be undefined.
      uint64_t delay = old >= 63 ? 0 : (backoff_base_ms << attempt);
      log_message(kTag, LogLevel::Info,
                  fmt::format("Network request failed with status code {} (attempt {}/{}), will "
                              "retry after {}ms...\n{}",
                              status ? std::to_string(*status) : "unknown", attempt,
                              request.retries, delay, message));
      // The timer suspends the coroutine on its own executor instead of blocking the thread.
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(delay));
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    } else if (strict_status && !status && response.is_timeout) {
      // Reached once the retries are used up; without strict_status a timeout ends as
      // RetriesExhausted.
      final_err = NetworkError::RequestTimedOut(request.url);
    } else {
      // attempt counts retries, so one more is the number of sends: 3 when retries is 2.
      final_err = NetworkError::RetriesExhausted(request.url, status, attempt + 1, message);
    }
    // final_err is set here, as the retry branch has gone back to the loop's start. The report
    // comes first because the return moves the error out.
    report_failure(*final_err, request);
    co_return TavriloErr::NetworkError(std::move(*final_err));
  }
}

}  // namespace tavrilo::net
