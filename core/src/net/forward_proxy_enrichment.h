// Enrichment answered by the application's forward proxy: one gzip-compressed
// POST of the hashed IDs to "<url>/v1/user_enrichment" per lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/err.h"
#include "net/network_client.h"
#include "net/user_enrichment.h"
#include "values/options.h"

namespace tavrilo::net {

struct ForwardProxyEnrichmentOptions {
  std::string url;                          // base URL of the proxy
  std::optional<int64_t> timeout_ms;        // absent or negative: 100
  std::optional<uint32_t> retries;          // absent: 1
  std::optional<ProxyConfig> proxy_config;  // its ca_cert_path is read once by create
};

// Immutable once made; shared by the builders that use it.
class ForwardProxyEnrichmentProvider final : public UserEnrichmentProvider {
 public:
  static constexpr uint64_t kDefaultTimeoutMs = 100;

  // Fails with InvalidOperation for a blank base URL and with FileError for
  // an unreadable CA file. Sends nothing.
  [[nodiscard]] static Result<std::shared_ptr<ForwardProxyEnrichmentProvider>> create(
      std::string_view sdk_key, const ForwardProxyEnrichmentOptions& options);

  asio::awaitable<EnrichmentResult> enrich(std::vector<std::string> lookups) const override;
  [[nodiscard]] std::string_view name() const override { return "forward_proxy"; }
  [[nodiscard]] const std::string& get_url() const override { return url_; }

  [[nodiscard]] TimeSpan timeout() const { return timeout_; }
  [[nodiscard]] uint32_t retries() const { return retries_; }
  [[nodiscard]] const std::optional<std::string>& ca_cert() const { return ca_cert_; }

 private:
  ForwardProxyEnrichmentProvider(std::string url, std::unique_ptr<NetworkClient> network, TimeSpan timeout,
                                 uint32_t retries, std::optional<ProxyConfig> proxy_config,
                                 std::optional<std::string> ca_cert);

  std::string url_;
  std::unique_ptr<NetworkClient> network_;
  TimeSpan timeout_;
  uint32_t retries_;
  std::optional<ProxyConfig> proxy_config_;
  std::optional<std::string> ca_cert_;
};

// The base URL without white space around it and without trailing slashes.
[[nodiscard]] std::string normalize_enrichment_base_url(std::string_view url);

// {"id_list_lookups":[...]}, compact, lookups in the given order.
[[nodiscard]] std::string enrichment_request_json(const std::vector<std::string>& lookups);

// The reply's "id_lists" mapping, with every lookup it does not name added
// with no lists; a malformed reply is a Decode failure.
[[nodiscard]] EnrichmentResult read_enrichment_response(std::string_view body,
                                                        const std::vector<std::string>& lookups);

}  // namespace tavrilo::net
