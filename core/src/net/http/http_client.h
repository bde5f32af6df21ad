// One configured HTTP client: proxy, trust roots and its own connection
// pool, TLS sessions and DNS cache (a curl share handle).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/http/client_key.h"
#include "net/http/trust_roots.h"

namespace tavrilo::net {

struct HttpClient {
  CURLSH* share = nullptr;
  std::optional<std::string> proxy_url;
  std::optional<std::string> proxy_user;
  std::optional<std::string> proxy_password;
  ExtraRoots extra_roots;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  bool no_reuse = false;

  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient() {
    if (share) curl_share_cleanup(share);
  }
};

// The client for a key, or the set-up failure text. A proxy curl cannot use
// is left out with a warning; trust-root text without a certificate fails.
std::variant<std::shared_ptr<HttpClient>, std::string> build_client(const ClientKey& key);

}  // namespace tavrilo::net
