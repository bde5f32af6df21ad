/*
 * Builds a configured client from a key in three steps: proxy, extra trust roots, then the curl
 * share handle that holds the pool and caches. Proxy trouble only logs a warning, while unusable
 * roots or a share failure return the error text instead of a client. Nothing is connected here;
 * transfers apply the settings later.
 */
#include "net/http/http_client.h"

#include <fmt/format.h>

#include "base/output_logger.h"
#include "net/http/ascii.h"

namespace tavrilo::net {

namespace {

constexpr const char* kTag = "NetworkProviderHttp";

// Lets curl's own URL parser judge the address, then narrows the scheme to a fixed list. A null
// handle from curl_url counts as unusable.
bool usable_proxy_url(const std::string& url) {
  CURLU* u = curl_url();
  bool usable = u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (usable) {
    char* scheme = nullptr;
    usable = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    if (usable) {
      std::string s = ascii_lower(scheme);
      usable = s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" ||
               s == "socks5h";
    }
    curl_free(scheme);
  }
  if (u) curl_url_cleanup(u);
  return usable;
}

void set_proxy(HttpClient& client, const ProxyConfig& p) {
  std::string url = fmt::format("{}://{}:{}", p.proxy_protocol.value_or("http"), *p.proxy_host,
                                *p.proxy_port);
  if (!usable_proxy_url(url)) {
    log_message(kTag, LogLevel::Warn, fmt::format("Failed to create proxy for URL: {}", url));
    return;
  }
  // Set before the credentials are looked at, so a malformed proxy_auth leaves the proxy in use
  // without a login.
  client.proxy_url = url;
  if (!p.proxy_auth) return;
  // Only the first colon splits: "user:a:b" gives the user "user" and the password "a:b".
  size_t colon = p.proxy_auth->find(':');
  if (colon == std::string::npos) {
    log_message(kTag, LogLevel::Warn, "Invalid proxy auth format. Expected 'username:password'");
    return;
  }
  client.proxy_user = p.proxy_auth->substr(0, colon);
  client.proxy_password = p.proxy_auth->substr(colon + 1);
}

}  // namespace

std::variant<std::shared_ptr<HttpClient>, std::string> build_client(const ClientKey& key) {
  auto client = std::make_shared<HttpClient>();
  client->no_reuse = key.no_reuse;
  client->ca_file = key.ssl_cert_file;
  client->ca_dir = key.ssl_cert_dir;

  // Host and port are both required, which set_proxy relies on when it dereferences them; with
  // either one missing, the proxy settings are ignored.
  if (key.proxy && key.proxy->proxy_host && key.proxy->proxy_port) set_proxy(*client, *key.proxy);

  if (key.ca_cert) {
    ExtraRoots roots = ExtraRoots::from_pem(*key.ca_cert);
    if (roots.empty()) {
      std::string why = roots.skipped() == 0
                            ? std::string("file contains no PEM certificates")
                            : fmt::format("{} invalid entries skipped", roots.skipped());
      return fmt::format(
          "No usable certificates found in proxy_config.ca_cert_path ({}). Provide a PEM file or "
          "bundle containing CA certificates.",
          why);
    }
    if (roots.skipped() > 0)
      log_message(kTag, LogLevel::Warn,
                  fmt::format("Loaded {} certificate(s) from proxy_config.ca_cert_path; skipped {} "
                              "unparseable entries",
                              roots.size(), roots.skipped()));
    client->extra_roots = std::move(roots);
  }

  client->share = curl_share_init();
  if (!client->share) return std::string("Failed to build HTTP client: curl_share_init failed");
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    CURLSHcode rc = curl_share_setopt(client->share, CURLSHOPT_SHARE, data);
    // An early return drops the last reference to the client, whose destructor frees the share
    // handle.
    if (rc != CURLSHE_OK)
      return fmt::format("Failed to build HTTP client: {}", curl_share_strerror(rc));
  }
  return client;
}

}  // namespace tavrilo::net
