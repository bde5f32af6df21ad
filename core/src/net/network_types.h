// The request record every HTTP caller fills, the response of one attempt,
// and the transport interface under the network client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "observability/ops_stats.h"
#include "specs/response_data.h"
#include "base/err.h"
#include "values/options.h"

namespace tavrilo::net {

enum class HttpMethod : uint8_t { Get, Post };

// Ordered name/value pairs: headers and query parameters go out in the
// order they were set.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Replaces the first entry whose name matches (ASCII case-insensitively for
// headers), else appends.
void set_pair(Pairs& pairs, std::string name, std::string value, bool ignore_case = true);
const std::string* find_pair(const Pairs& pairs, std::string_view name, bool ignore_case = true);

struct RequestArgs {
  std::string url;
  std::optional<std::string> body;
  std::optional<std::string> id_list_file_id;
  std::optional<std::string> ca_cert;
  std::optional<ProxyConfig> proxy_config;
  std::optional<Pairs> headers;
  std::optional<Pairs> query_params;
  uint64_t timeout_ms = 0;  // 0: the provider's default
  uint64_t max_body_bytes = 0;  // decoded; 0: the provider's default
  std::shared_ptr<std::atomic<bool>> is_shutdown;
  uint32_t retries = 0;
  bool deltas_used = false;
  bool specs_flag = false;
  bool log_event_connection_reuse = false;
  std::optional<bool> buffer_body_in_memory;
  ContextType diagnostics_context = ContextType::Initialize;
  std::optional<KeyType> diagnostics_key;
};

struct Response {
  std::optional<std::string> error;
  std::optional<specs::ResponseData> data;
  std::optional<specs::HeaderMap> headers;
  std::optional<uint16_t> status_code;
  bool is_timeout = false;
};

// Marks a client-configuration failure in Response::error; never retried.
inline constexpr std::string_view kConfigErrorPrefix{"\x01" "cfg-err" "\x01", 9};

class NetworkProvider {
 public:
  virtual ~NetworkProvider() = default;
  // One HTTP exchange; never fails outward, failures are in Response::error.
  virtual asio::awaitable<Response> send(HttpMethod method, const RequestArgs& request) = 0;
  // Builds (and caches) the HTTP client the request would use.
  virtual void warm(const RequestArgs& request) = 0;
};

}  // namespace tavrilo::net
