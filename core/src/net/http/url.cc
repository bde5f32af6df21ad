/*
 * Examines and builds URLs, mostly as plain text, with libcurl's parser used for origins.
 * with_query appends what form_urlencode produces. The functions keep no state between calls.
 */
#include "net/http/url.h"

#include <curl/curl.h>

#include <vector>

#include <fmt/format.h>

#include "net/http/ascii.h"

namespace tavrilo::net {

bool is_log_event_url(std::string_view url) {
  size_t sep = url.find("://");
  std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
  rest = rest.substr(0, rest.find('?'));
  rest = rest.substr(0, rest.find('#'));
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    segs.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                        : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs.size() >= 2 && segs[segs.size() - 2] == "v1" && segs.back() == "log_event";
}

std::string form_urlencode(const Pairs& pairs) {
  auto enc = [](std::string_view s) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up format as two hex digits: 0xC3 becomes %C3, and a plus
    // sign becomes %2B.
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_')
        out.push_back(static_cast<char>(c));
      else if (c == ' ')
        out.push_back('+');
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Each pair adds at least "=", so out is empty just before the first one, even if names are
    // empty.
    if (!out.empty()) out.push_back('&');
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

std::string with_query(std::string url, const Pairs& pairs) {
  if (pairs.empty()) return url;
  // The fragment comes off first so that a "?" inside it is not taken for a query: "/p?a=1#f" with
  // b=2 gives "/p?a=1&b=2#f".
  size_t hash = url.find('#');
  std::string frag = hash == std::string::npos ? "" : url.substr(hash);
  if (hash != std::string::npos) url.resize(hash);
  url += (url.find('?') == std::string::npos ? "?" : "&") + form_urlencode(pairs) + frag;
  return url;
}

std::optional<std::string> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Null from the start because the chain below may stop early, and curl_free accepts null.
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = ascii_lower(scheme) + "://" + ascii_lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace tavrilo::net
