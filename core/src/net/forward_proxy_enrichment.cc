/*
 * Asks a forward proxy which ID lists a set of hashed IDs belongs to. The create factory checks
 * the options and loads the CA file before anything is sent; enrich then compresses the lookups,
 * posts them and hands the reply to read_enrichment_response. Failures travel as EnrichmentError
 * values: from_network_failure sorts those of the POST, while an absent, unreadable or malformed
 * body becomes a Decode error. The provider's members stay as create set them, so each enrich call
 * keeps its working data in its own coroutine frame.
 */
#include "net/forward_proxy_enrichment.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/gzip.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tavrilo::net {

namespace {

constexpr std::string_view kPath = "/v1/user_enrichment";

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence at `s[at]` and its length; invalid
// bytes read as a non-space code point of length 1.
std::pair<uint32_t, size_t> code_point_at(std::string_view s, size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The high bits of the lead byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
  // continuation byte, or 0xf8 and above, gives 0, which the next line reads as one replacement
  // character.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xfffd, 1};
  // The mask keeps the data bits of the lead byte. For c2 a0, 0xc2 & 0x1f is 2, and (2 << 6) |
  // 0x20 is 0xa0, the no-break space.
  uint32_t c = len == 1 ? b : b & (0x7f >> len);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3f);
  return {c, len};
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, len] = code_point_at(s, 0);
    if (!is_white_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Walks back over at most three continuation bytes to a possible lead byte, so that a
    // multi-byte space is tested as a whole.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    auto [c, len] = code_point_at(s, start);
    // A sequence that ends before the view does is followed by stray bytes, such as a space and
    // then a lone 0x80; trimming stops there.
    if (start + len != s.size() || !is_white_space(c)) break;
    s.remove_suffix(len);
  }
  return s;
}

Result<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return TavriloErr::FileError(std::strerror(errno));
  std::ostringstream bytes;
  // An empty file yields an empty string and no error: inserting no characters sets failbit on
  // `bytes`, whose state is not checked.
  bytes << in.rdbuf();
  if (in.bad()) return TavriloErr::FileError(std::strerror(errno));
  return bytes.str();
}

// "id_lists": hashed ID to list names; a repeated key keeps its last value.
struct ReadIdLists {
  json::JsonStatus operator()(json::JsonIn& in, IdListMemberships& out) const {
    return json::read_map(in, [&](std::string_view key, json::JsonIn& value) -> json::JsonStatus {
      std::vector<std::string> names;
      TAVRILO_JSON_TRY(json::read_value(value, names));
      // Going through a set drops names that occur twice in one list.
      out[std::string(key)] = std::unordered_set<std::string>(names.begin(), names.end());
      return json::JsonStatus::Ok();
    });
  }
};

struct EnrichmentResponse {
  IdListMemberships id_lists;

  static constexpr std::string_view kJsonName = "EnrichmentResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id_lists", &EnrichmentResponse::id_lists, ReadIdLists{})};
  }
};

EnrichmentError from_network_failure(const TavriloErr& err, TimeSpan timeout) {
  const NetworkError* net = err.network_error();
  if (net == nullptr) return EnrichmentError::Transport(err.to_string());
  // A time-out reports the limit passed in by the provider. The three request kinds become Http if
  // a status was received; without one they fall through to Transport, like the remaining kinds.
  switch (net->kind()) {
    case NetworkError::Kind::RequestTimedOut:
      return EnrichmentError::Timeout(timeout);
    case NetworkError::Kind::RequestFailed:
    case NetworkError::Kind::RetriesExhausted:
    case NetworkError::Kind::RequestNotRetryable:
      if (net->status()) return EnrichmentError::Http(*net->status());
      break;
    default:
      break;
  }
  // The kind's own text ("RetriesExhausted: ..."), without the error's outer prefix.
  return EnrichmentError::Transport(net->to_string());
}

}  // namespace

std::string normalize_enrichment_base_url(std::string_view url) {
  url = trim_white_space(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string enrichment_request_json(const std::vector<std::string>& lookups) {
  std::string out;
  json::JsonWriter w(&out);
  w.begin_object();
  w.key("id_list_lookups");
  w.begin_array();
  for (const std::string& id : lookups) w.string(id);
  w.end_array();
  w.end_object();
  return out;
}

EnrichmentResult read_enrichment_response(std::string_view body, const std::vector<std::string>& lookups) {
  EnrichmentResponse reply;
  json::JsonStatus st = json::read_json_text(body, reply);
  if (!st.ok()) {
    return EnrichmentError::Decode(TavriloErr::JsonParseError("ResponseData", st.error().to_string()).to_string());
  }
  // try_emplace leaves entries from the reply alone, so lookups a and b with a reply naming just a
  // in list x give a: {x}, b: {}. Repeated lookups do no harm.
  for (const std::string& id : lookups) reply.id_lists.try_emplace(id);
  // The explicit move is needed because a member of a local is not moved implicitly on return;
  // without it the whole map would be copied.
  return std::move(reply.id_lists);
}

ForwardProxyEnrichmentProvider::ForwardProxyEnrichmentProvider(std::string url, std::unique_ptr<NetworkClient> network,
                                                               TimeSpan timeout, uint32_t retries,
                                                               std::optional<ProxyConfig> proxy_config,
                                                               std::optional<std::string> ca_cert)
    : url_(std::move(url)),
      network_(std::move(network)),
      timeout_(timeout),
      retries_(retries),
      proxy_config_(std::move(proxy_config)),
      ca_cert_(std::move(ca_cert)) {}

Result<std::shared_ptr<ForwardProxyEnrichmentProvider>> ForwardProxyEnrichmentProvider::create(
    std::string_view sdk_key, const ForwardProxyEnrichmentOptions& options) {
  std::string base = normalize_enrichment_base_url(options.url);
  // Tested after normalizing, so that a URL of nothing but spaces and slashes is refused too.
  if (base.empty()) return TavriloErr::InvalidOperation("ForwardProxyEnrichmentOptions.url is required");
  std::optional<std::string> ca_cert;
  if (options.proxy_config && options.proxy_config->ca_cert_path && !options.proxy_config->ca_cert_path->empty()) {
    Result<std::string> bytes = read_whole_file(*options.proxy_config->ca_cert_path);
    if (!bytes.ok()) {
      return TavriloErr::FileError("Failed to read forward-proxy enrichment CA certificate: " + bytes.error().text());
    }
    ca_cert = std::move(bytes).value();
  }
  // A time-out of 0 is kept as 0; just an absent or negative one takes the default, and the sign
  // is checked before the cast to unsigned.
  const uint64_t timeout_ms = options.timeout_ms && *options.timeout_ms >= 0 ? static_cast<uint64_t>(*options.timeout_ms)
                                                                              : kDefaultTimeoutMs;
  auto network = std::make_unique<NetworkClient>(sdk_key, build_tavrilo_headers(sdk_key, std::nullopt), nullptr);
  // A 2xx with an error is a failure, and a time-out stays a time-out.
  network->strict_status = true;
  // Uses new because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<ForwardProxyEnrichmentProvider>(new ForwardProxyEnrichmentProvider(
      base + std::string(kPath), std::move(network), TimeSpan::from_millis(timeout_ms), options.retries.value_or(1),
      options.proxy_config, std::move(ca_cert)));
}

// The lookups are taken by value so that they live in the coroutine frame; they are read again
// after the POST. The coroutine also uses members after suspending, so the provider must outlive
// it.
asio::awaitable<EnrichmentResult> ForwardProxyEnrichmentProvider::enrich(std::vector<std::string> lookups) const {
  Result<std::string> body = gzip_compress(enrichment_request_json(lookups));
  if (!body.ok()) co_return EnrichmentError::Transport(body.error().text());

  RequestArgs request;
  request.url = url_;
  request.headers = Pairs{{"content-type", "application/json"}, {"content-encoding", "gzip"}};
  request.timeout_ms = timeout_.as_millis_saturating();
  request.retries = retries_;
  request.proxy_config = proxy_config_;
  request.ca_cert = ca_cert_;
  Result<Response> posted = co_await network_->post(std::move(request), std::move(body).value());
  if (!posted.ok()) co_return from_network_failure(posted.error(), timeout_);

  Response& response = posted.value();
  if (!response.data) co_return EnrichmentError::Decode("response contained no body");
  std::string text;
  if (specs::IoStatus read = response.data->read_all(text); !read.ok()) {
    co_return EnrichmentError::Decode(read.error().message);
  }
  co_return read_enrichment_response(text, lookups);
}

}  // namespace tavrilo::net
