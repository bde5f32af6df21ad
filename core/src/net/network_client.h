// The one road to the service over HTTPS: default headers, the attempt loop
// with retries by status, failure reports and the latency metric.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/network_types.h"
#include "values/options.h"

namespace tavrilo::net {

// "TAVRILO-API-KEY", SDK type, version, session ID and "x-request-service".
Pairs build_tavrilo_headers(std::string_view sdk_key, const std::optional<std::string>& service_name);

// "scheme://host" of a URL; the URL itself without "://".
std::string url_scheme_and_host(std::string_view url);

struct EndpointMatch {
  std::string version;  // "v2"
  size_t index = 0;     // of the version segment
  std::string endpoint;
};
std::optional<EndpointMatch> endpoint_of_path(const std::vector<std::string_view>& segments);

class NetworkClient {
 public:
  // `provider` replaces the process-wide HTTP provider (tests).
  NetworkClient(std::string_view sdk_key, Pairs headers, const TavriloOptions* options,
                std::optional<std::weak_ptr<NetworkProvider>> provider = std::nullopt);

  asio::awaitable<Result<Response>> get(RequestArgs request);
  asio::awaitable<Result<Response>> post(RequestArgs request, std::string body);
  asio::awaitable<Result<Response>> make_request(HttpMethod method, RequestArgs request);

  // Set by the owner right after construction, before the client is shared.
  bool silent_failures = false;
  bool strict_status = false;
  // Back-off before retry n is base << n; the base is 100 ms.
  uint64_t backoff_base_ms = 100;

  const std::shared_ptr<std::atomic<bool>>& is_shutdown() const { return is_shutdown_; }
  const std::optional<std::string>& ca_cert() const { return ca_cert_; }

 private:
  void report_failure(const NetworkError& err, const RequestArgs& request) const;

  std::string sdk_key_prefix_;
  std::optional<std::string> ca_cert_;
  std::optional<ProxyConfig> proxy_config_;
  Pairs headers_;
  std::shared_ptr<std::atomic<bool>> is_shutdown_;
  std::shared_ptr<OpsStatsForInstance> ops_stats_;
  std::weak_ptr<NetworkProvider> provider_;
  bool disable_network_ = false;
  bool buffer_body_in_memory_default_ = false;
  bool log_event_connection_reuse_ = false;
};

}  // namespace tavrilo::net
