// The process-wide HTTP transport on libcurl. Transfers run on one curl
// thread (multi interface), so runtime workers only await completions.
// A forked child gets its own curl thread and client cache on its first
// request; the parent's are left untouched. A caller waits at most a little
// past the request's deadline, whatever the curl thread does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/http/url.h"
#include "net/network_types.h"

namespace tavrilo::net {

struct HttpClient;  // one configured client: proxy, trust roots, pool

class NetworkProviderHttp final : public NetworkProvider {
 public:
  NetworkProviderHttp();
  ~NetworkProviderHttp() override;
  NetworkProviderHttp(const NetworkProviderHttp&) = delete;
  NetworkProviderHttp& operator=(const NetworkProviderHttp&) = delete;

  // The provider of the process, created on first use; lives to process end.
  static std::shared_ptr<NetworkProviderHttp> get_default();

  asio::awaitable<Response> send(HttpMethod method, const RequestArgs& request) override;
  void warm(const RequestArgs& request) override;

  // The cached client for the request, or the set-up failure text.
  std::variant<std::shared_ptr<HttpClient>, std::string> get_or_build_client(
      const RequestArgs& request);
  bool spools_to_temp_file() const;
  size_t cached_client_count() const;

  // Bodies larger than this go to a temporary file.
  static constexpr size_t kInMemoryLimit = 2 * 1024 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrilo::net
