/*
 * Configures one curl easy handle per hop and collects what comes back. Each hop starts in
 * prepare, which discards the previous handle and response; curl then calls on_header and on_body
 * for this object. Body bytes pass from write through the decoder to sink, which keeps them in
 * memory or in a temporary file. The object must stay at its address while curl works on it,
 * because curl holds pointers to it and its error buffer.
 */
#include "net/http/transfer.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/http/ascii.h"
#include "net/http/http_provider.h"

namespace tavrilo::net {

namespace {

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response head (redirect hop, 100-continue)
    t->resp_headers.clear();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;
  std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  bool visible = true;
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) visible = false;
  // An unprintable value is kept as an empty text, so the header's presence still shows; a
  // repeated name keeps its last value.
  t->resp_headers[name] = visible ? std::string(value) : std::string();
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A count that differs from the one offered makes curl stop the transfer with a write error.
  return t->write(std::string_view(data, size * n)) ? size * n : 0;
}

bool valid_header_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// A line break inside a value would end the header and start another one on the wire, so CR, LF
// and other control characters are refused; tab and bytes from 0x80 up pass.
bool valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

// May be called repeatedly, as the pointers are cleared. The handle refers to the list, so the
// handle is freed first.
void Transfer::release_easy() {
  if (easy) curl_easy_cleanup(easy);
  easy = nullptr;
  if (header_list) curl_slist_free_all(header_list);
  header_list = nullptr;
}

// A redirect answer may have a body of its own; without this reset it would end up in front of the
// final one.
void Transfer::reset_response() {
  resp_headers.clear();
  decoder.reset();
  mem.clear();
  file.reset();
  total = 0;
  write_error.reset();
  errbuf[0] = 0;
}

std::optional<std::string> Transfer::prepare() {
  release_easy();
  reset_response();
  CURL* e = curl_easy_init();
  if (!e) return std::string("Failed to create a transfer");
  easy = e;
  const HttpClient& c = *client;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SHARE, c.share);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // Redirects are followed by hand so the secret key stays with its origin.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (c.no_reuse) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (c.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, c.ca_file->c_str());
  if (c.ca_dir) curl_easy_setopt(e, CURLOPT_CAPATH, c.ca_dir->c_str());
  if (!c.extra_roots.empty()) {
    // A private trust store per connection: extra roots must not leak into
    // the store curl would otherwise share between handles.
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &ExtraRoots::add_to_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<ExtraRoots*>(&c.extra_roots));
  }
  if (c.proxy_url) {
    curl_easy_setopt(e, CURLOPT_PROXY, c.proxy_url->c_str());
    if (c.proxy_user) {
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, c.proxy_user->c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, c.proxy_password->c_str());
    }
  }
  auto now = std::chrono::steady_clock::now();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  // The deadline covers all hops together, so each gets what is left: 3000 ms into a 10000 ms
  // request, a redirect has 7000 ms. The floor of 1 matters because 0 would tell curl to wait
  // without limit.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));

  bool has_accept_encoding = false, has_content_type = false;
  for (const auto& [k, v] : headers) {
    if (!valid_header_name(k) || !valid_header_value(v))
      return fmt::format("builder error: invalid HTTP header '{}'", k);
    if (ascii_iequals(k, "accept-encoding")) has_accept_encoding = true;
    if (ascii_iequals(k, "content-type")) has_content_type = true;
    // "Name;" is curl's spelling of a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    header_list = curl_slist_append(header_list, line.c_str());
  }
  // Asked for in a plain header, because curl then delivers the body still compressed and
  // BodyDecoder does the work; a caller's own accept-encoding takes precedence.
  if (!has_accept_encoding) header_list = curl_slist_append(header_list, "accept-encoding: gzip, br");
  // A name with nothing after the colon removes a header curl would add itself: here its wait for
  // 100-continue before larger bodies, and below its default form content type.
  header_list = curl_slist_append(header_list, "Expect:");
  if (method == HttpMethod::Post) {
    if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
    const std::string& b = body ? *body : (body = std::string()).value();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    // curl does not copy this buffer, so body must stay unchanged until the transfer ends; the
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list);
  return std::nullopt;
}

bool Transfer::sink(std::string_view bytes) {
  total += bytes.size();
  if (file) {
    auto st = file->append(bytes);
    if (!st) return write_error = "error writing spooled body: " + st.error().message, false;
    return true;
  }
  // The limit is 2097152 bytes: with 2000000 held, a piece of 100000 makes 2100000 and moves both
  // parts to a file in order, while a total of exactly 2097152 stays in memory.
  if (spool && mem.size() + bytes.size() > NetworkProviderHttp::kInMemoryLimit) {
    auto f = specs::TempFileBody::create();
    if (!f) return write_error = "error creating spooled body file: " + f.error().message, false;
    file = std::move(f.value());
    for (std::string_view part : {std::string_view(mem), bytes}) {
      auto st = file->append(part);
      if (!st) return write_error = "error writing spooled body: " + st.error().message, false;
    }
    mem.clear();
    mem.shrink_to_fit();
    return true;
  }
  mem.append(bytes);
  return true;
}

bool Transfer::write(std::string_view bytes) {
  if (!decoder) {
    auto it = resp_headers.find("content-encoding");
    decoder = std::make_unique<BodyDecoder>(
        it == resp_headers.end() ? BodyDecoder::Kind::None : BodyDecoder::kind_for(it->second));
  }
  bool ok = decoder->feed(bytes, [this](std::string_view out) { return sink(out); });
  // A reason already recorded by sink is more exact than this general one and is kept.
  if (!ok && !write_error) write_error = "error decoding response body";
  return ok;
}

}  // namespace tavrilo::net
