#include "net/http/http_provider.h"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/network_client.h"

namespace tavrilo::net {

namespace detail {

constexpr const char* kTag = "NetworkProviderHttp";
constexpr uint64_t kDefaultTimeoutMs = 10000;
constexpr int kMaxRedirects = 10;
constexpr const char* kApiKeyHeader = "TAVRILO-API-KEY";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}
bool ieq(std::string_view a, std::string_view b) { return to_lower(a) == to_lower(b); }

// ---- client key and cache ------------------------------------------------

struct ClientKey {
  std::optional<ProxyConfig> proxy;
  std::optional<std::string> ca_cert;
  std::optional<std::string> ssl_cert_file;
  std::optional<std::string> ssl_cert_dir;
  bool no_reuse = false;
  friend bool operator==(const ClientKey&, const ClientKey&) = default;
};

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
uint64_t mix_text(uint64_t h, const std::optional<std::string>& s) {
  h = mix(h, s.has_value());
  return s ? mix(h, std::hash<std::string>{}(*s)) : h;
}

uint64_t hash_key(const ClientKey& k, uint64_t seed) {
  uint64_t h = seed;
  h = mix(h, k.proxy.has_value());
  if (k.proxy) {
    h = mix_text(h, k.proxy->proxy_host);
    h = mix(h, k.proxy->proxy_port.has_value());
    if (k.proxy->proxy_port) h = mix(h, *k.proxy->proxy_port);
    h = mix_text(h, k.proxy->proxy_auth);
    h = mix_text(h, k.proxy->proxy_protocol);
    h = mix_text(h, k.proxy->ca_cert_path);
  }
  h = mix_text(h, k.ca_cert);
  h = mix_text(h, k.ssl_cert_file);
  h = mix_text(h, k.ssl_cert_dir);
  return mix(h, k.no_reuse);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// ---- PEM ------------------------------------------------------------------

struct PemCerts {
  std::vector<X509*> certs;
  size_t skipped = 0;
};

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean.push_back(c);
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Reads every PEM item; certificates are parsed, other kinds passed over.
PemCerts parse_pem_certificates(std::string_view pem) {
  PemCerts out;
  static constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t label_start = pos + kBegin.size();
    size_t label_end = pem.find("-----", label_start);
    if (label_end == std::string_view::npos) break;
    std::string label(pem.substr(label_start, label_end - label_start));
    bool is_cert = label == "CERTIFICATE" || label == "X509 CERTIFICATE" ||
                   label == "TRUSTED CERTIFICATE";
    std::string end_marker = "-----END " + label + "-----";
    size_t body_start = label_end + 5;
    size_t end = pem.find(end_marker, body_start);
    if (end == std::string_view::npos) {
      if (is_cert) ++out.skipped;
      break;
    }
    pos = end + end_marker.size();
    if (!is_cert) continue;
    auto der = base64_decode(pem.substr(body_start, end - body_start));
    X509* cert = nullptr;
    if (der) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
      cert = label == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, static_cast<long>(der->size()))
                                            : d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    }
    if (cert)
      out.certs.push_back(cert);
    else
      ++out.skipped;
  }
  return out;
}

}  // namespace detail
using namespace detail;

// ---- the configured client ------------------------------------------------

struct HttpClient {
  CURLSH* share = nullptr;
  std::optional<std::string> proxy_url;
  std::optional<std::string> proxy_user;
  std::optional<std::string> proxy_password;
  std::vector<X509*> extra_roots;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  bool no_reuse = false;

  ~HttpClient() {
    if (share) curl_share_cleanup(share);
    for (X509* c : extra_roots) X509_free(c);
  }
};

namespace detail {

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  auto* client = static_cast<HttpClient*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* c : client->extra_roots) X509_STORE_add_cert(store, c);  // duplicates are harmless
  return CURLE_OK;
}

std::variant<std::shared_ptr<HttpClient>, std::string> build_client(const ClientKey& key) {
  auto client = std::make_shared<HttpClient>();
  client->no_reuse = key.no_reuse;
  client->ca_file = key.ssl_cert_file;
  client->ca_dir = key.ssl_cert_dir;

  if (key.proxy && key.proxy->proxy_host && key.proxy->proxy_port) {
    const auto& p = *key.proxy;
    std::string url = fmt::format("{}://{}:{}", p.proxy_protocol.value_or("http"), *p.proxy_host,
                                  *p.proxy_port);
    CURLU* u = curl_url();
    bool usable = u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (usable) {
      char* scheme = nullptr;
      usable = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
      if (usable) {
        std::string s = to_lower(scheme);
        usable = s == "http" || s == "https" || s == "socks4" || s == "socks4a" ||
                 s == "socks5" || s == "socks5h";
      }
      curl_free(scheme);
    }
    if (u) curl_url_cleanup(u);
    if (!usable) {
      log_message(kTag, LogLevel::Warn, fmt::format("Failed to create proxy for URL: {}", url));
    } else {
      client->proxy_url = url;
      if (p.proxy_auth) {
        size_t colon = p.proxy_auth->find(':');
        if (colon == std::string::npos) {
          log_message(kTag, LogLevel::Warn,
                      "Invalid proxy auth format. Expected 'username:password'");
        } else {
          client->proxy_user = p.proxy_auth->substr(0, colon);
          client->proxy_password = p.proxy_auth->substr(colon + 1);
        }
      }
    }
  }

  if (key.ca_cert) {
    PemCerts pem = parse_pem_certificates(*key.ca_cert);
    if (pem.certs.empty()) {
      std::string why = pem.skipped == 0 ? std::string("file contains no PEM certificates")
                                         : fmt::format("{} invalid entries skipped", pem.skipped);
      return fmt::format(
          "No usable certificates found in proxy_config.ca_cert_path ({}). Provide a PEM file or "
          "bundle containing CA certificates.",
          why);
    }
    if (pem.skipped > 0)
      log_message(kTag, LogLevel::Warn,
                  fmt::format("Loaded {} certificate(s) from proxy_config.ca_cert_path; skipped {} "
                              "unparseable entries",
                              pem.certs.size(), pem.skipped));
    client->extra_roots = std::move(pem.certs);
  }

  client->share = curl_share_init();
  if (!client->share) return std::string("Failed to build HTTP client: curl_share_init failed");
  // Each client has its own connection pool, TLS sessions and DNS cache.
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    CURLSHcode rc = curl_share_setopt(client->share, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_OK)
      return fmt::format("Failed to build HTTP client: {}", curl_share_strerror(rc));
  }
  return client;
}

// ---- body decoding and sink ---------------------------------------------

class Decoder {
 public:
  enum class Kind { None, Gzip, Brotli };
  explicit Decoder(Kind k) : kind_(k) {
    if (kind_ == Kind::Gzip) {
      zs_ = {};
      if (inflateInit2(&zs_, 15 + 32) != Z_OK) failed_ = true;
    } else if (kind_ == Kind::Brotli) {
      br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (!br_) failed_ = true;
    }
  }
  ~Decoder() {
    if (kind_ == Kind::Gzip) inflateEnd(&zs_);
    if (br_) BrotliDecoderDestroyInstance(br_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Kind kind() const { return kind_; }

  // Decodes `in`, handing output to `out`; false on a corrupt stream.
  template <class Out>
  bool feed(std::string_view in, Out&& out) {
    if (failed_) return false;
    char buf[16384];
    if (kind_ == Kind::Gzip) {
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs_.avail_in = static_cast<uInt>(in.size());
      while (zs_.avail_in > 0 && !done_) {
        zs_.next_out = reinterpret_cast<Bytef*>(buf);
        zs_.avail_out = sizeof buf;
        int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return failed_ = true, false;
        size_t n = sizeof buf - zs_.avail_out;
        if (n && !out(std::string_view(buf, n))) return false;
        if (rc == Z_STREAM_END) done_ = true;
        if (rc == Z_BUF_ERROR && n == 0) break;
      }
      return true;
    }
    size_t avail_in = in.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    while (true) {
      size_t avail_out = sizeof buf;
      uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
      auto rc = BrotliDecoderDecompressStream(br_, &avail_in, &next_in, &avail_out, &next_out,
                                              nullptr);
      if (rc == BROTLI_DECODER_RESULT_ERROR) return failed_ = true, false;
      size_t n = sizeof buf - avail_out;
      if (n && !out(std::string_view(buf, n))) return false;
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        done_ = true;
        return true;
      }
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
  }
  bool finished() const { return kind_ == Kind::None || done_; }

 private:
  Kind kind_;
  z_stream zs_{};
  BrotliDecoderState* br_ = nullptr;
  bool failed_ = false;
  bool done_ = false;
};

struct CompletionBase {
  virtual ~CompletionBase() = default;
  virtual void complete(Response r) = 0;
};

// Time past a request's deadline after which the caller stops waiting for the
// curl thread; curl's own time-out normally answers well before.
constexpr std::chrono::milliseconds kDeadlineGrace{1000};
// Longer time-outs are cut so the deadline arithmetic cannot overflow.
constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;  // about 35 years

Response timed_out(const std::string& url);

// One answer per request, from whichever comes first: the curl thread, or a
// timer on the caller's executor that fires once the deadline is long past
// (so a stuck or missing curl thread cannot leave the caller waiting forever).
// The first answer takes the handler, the work guard and the timer; what the
// curl thread may keep afterwards owns nothing tied to the caller's executor.
template <class Handler>
struct Completion final : CompletionBase, std::enable_shared_from_this<Completion<Handler>> {
  using Executor = asio::associated_executor_t<Handler>;
  using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;
  struct Waiting {
    Handler handler;
    asio::executor_work_guard<Executor> work;
    std::shared_ptr<Timer> timer;
  };

  explicit Completion(Handler h) {
    auto ex = asio::get_associated_executor(h);
    waiting.emplace(Waiting{std::move(h), asio::make_work_guard(ex), std::make_shared<Timer>(ex)});
  }

  // Arms the guard timer; call before the transfer is handed to the curl thread.
  void arm(std::chrono::steady_clock::time_point deadline, std::string url) {
    Timer& timer = *waiting->timer;
    timer.expires_at(deadline + kDeadlineGrace);
    timer.async_wait([self = this->shared_from_this(), url = std::move(url)](std::error_code ec) {
      if (!ec) self->complete(timed_out(url));
    });
  }

  void complete(Response r) override {
    std::optional<Waiting> w;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!waiting) return;
      w.emplace(std::move(*waiting));
      waiting.reset();
    }
    auto ex = w->work.get_executor();
    asio::post(ex, [h = std::move(w->handler), timer = std::move(w->timer), r = std::move(r)]() mutable {
      timer->cancel();
      std::move(h)(std::move(r));
    });
    w->work.reset();
  }

  std::mutex mu;
  std::optional<Waiting> waiting;  // empty once answered
};

}  // namespace detail
using namespace detail;

namespace detail {
// One exchange, owned by the curl thread once queued.
struct Transfer {
  std::shared_ptr<HttpClient> client;
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::optional<std::string> body;
  Pairs headers;
  bool spool = false;
  std::chrono::steady_clock::time_point deadline;
  int redirects = 0;
  std::shared_ptr<CompletionBase> done;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // response state, reset per hop
  specs::HeaderMap resp_headers;
  std::unique_ptr<Decoder> decoder;
  std::string mem;
  std::unique_ptr<specs::TempFileBody> file;
  uint64_t total = 0;
  std::optional<std::string> write_error;

  ~Transfer() { release_easy(); }
  void release_easy() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    if (header_list) curl_slist_free_all(header_list);
    header_list = nullptr;
  }
  void reset_response() {
    resp_headers.clear();
    decoder.reset();
    mem.clear();
    file.reset();
    total = 0;
    write_error.reset();
    errbuf[0] = 0;
  }

  bool sink(std::string_view bytes) {
    total += bytes.size();
    if (file) {
      auto st = file->append(bytes);
      if (!st) return write_error = "error writing spooled body: " + st.error().message, false;
      return true;
    }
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

  bool write(std::string_view bytes) {
    if (!decoder) {
      Decoder::Kind k = Decoder::Kind::None;
      auto it = resp_headers.find("content-encoding");
      if (it != resp_headers.end()) {
        std::string enc = to_lower(it->second);
        if (enc == "gzip" || enc == "x-gzip" || enc == "deflate") k = Decoder::Kind::Gzip;
        else if (enc == "br") k = Decoder::Kind::Brotli;
      }
      decoder = std::make_unique<Decoder>(k);
    }
    if (decoder->kind() == Decoder::Kind::None) return sink(bytes);
    bool ok = decoder->feed(bytes, [this](std::string_view out) { return sink(out); });
    if (!ok && !write_error) write_error = "error decoding response body";
    return ok;
  }
};
}  // namespace detail

namespace detail {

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
  std::string name = to_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  bool visible = true;
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) visible = false;
  t->resp_headers[name] = visible ? std::string(value) : std::string();
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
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
bool valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string with_hint(std::string text) {
  if (to_lower(text).find("certificate") != std::string::npos)
    text +=
        " Hint: TLS certificate verification failed. If this host is behind a TLS-inspecting "
        "proxy (e.g. Zscaler, Netskope), install the proxy root CA into the OS trust store, set "
        "SSL_CERT_FILE, or set TavriloOptions.proxy_config.ca_cert_path to a PEM bundle.";
  return text;
}

std::string failure_text(std::string own, const std::vector<std::string>& causes,
                         const std::string& url) {
  std::string text = std::move(own);
  for (const auto& c : causes)
    if (!c.empty() && text.find(c) == std::string::npos) text += ": " + c;
  if (!url.empty()) text += ". URL: " + url;
  return with_hint(std::move(text));
}

Response timed_out(const std::string& url) {
  Response r;
  r.is_timeout = true;
  r.error = failure_text(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), {}, url);
  return r;
}

// scheme, host and port, lower-cased, with the default port filled in.
std::optional<std::string> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = to_lower(scheme) + "://" + to_lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace detail
using namespace detail;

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
    if (!out.empty()) out.push_back('&');
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

// ---- the provider ---------------------------------------------------------

// The curl state of one process: the curl thread, its multi handle and the
// client cache (whose pools hold connections). A forked child builds its own
// and leaves its parent's alone: that thread does not exist in the child, its
// locks may be held forever and its sockets are shared with the parent.
struct CurlEngine {
  explicit CurlEngine(pid_t owner) : pid(owner), multi(curl_multi_init()) {
    thread = std::thread([this] { run(); });
  }
  ~CurlEngine() {
    {
      std::lock_guard<std::mutex> g(queue_mu);
      stop = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  const pid_t pid;

  // client cache
  mutable std::mutex cache_mu;
  std::unordered_map<uint64_t, std::pair<ClientKey, std::shared_ptr<HttpClient>>> cache;

  // curl thread
  CURLM* multi = nullptr;
  std::mutex queue_mu;
  std::deque<std::unique_ptr<Transfer>> queue;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  bool stop = false;
  std::thread thread;

  void enqueue(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard<std::mutex> g(queue_mu);
      queue.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  void finish(std::unique_ptr<Transfer> t, Response r) {
    t->release_easy();
    auto done = std::move(t->done);
    t.reset();  // drops the client reference before the caller resumes
    done->complete(std::move(r));
  }

  // Configures the easy handle for the transfer's current URL; false with
  // an error text on a bad request.
  std::optional<std::string> setup(Transfer& t) {
    t.release_easy();
    t.reset_response();
    CURL* e = curl_easy_init();
    if (!e) return std::string("Failed to create a transfer");
    t.easy = e;
    const HttpClient& c = *t.client;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SHARE, c.share);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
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
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.client.get());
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left, 1)));

    bool has_accept_encoding = false, has_content_type = false;
    for (const auto& [k, v] : t.headers) {
      if (!valid_header_name(k) || !valid_header_value(v))
        return fmt::format("builder error: invalid HTTP header '{}'", k);
      if (ieq(k, "accept-encoding")) has_accept_encoding = true;
      if (ieq(k, "content-type")) has_content_type = true;
      // "Name;" is curl's spelling of a header with an empty value.
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    if (!has_accept_encoding) t.header_list = curl_slist_append(t.header_list, "accept-encoding: gzip, br");
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    if (t.method == HttpMethod::Post) {
      if (!has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
      const std::string& b = t.body ? *t.body : (t.body = std::string()).value();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return std::nullopt;
  }

  void start(std::unique_ptr<Transfer> t) {
    if (auto err = setup(*t)) {
      Response r;
      r.error = failure_text(*err, {}, t->url);
      finish(std::move(t), std::move(r));
      return;
    }
    CURL* e = t->easy;
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      Response r;
      r.error = failure_text("Failed to start the request", {}, t->url);
      finish(std::move(t), std::move(r));
      return;
    }
    active.emplace(e, std::move(t));
  }

  void on_done(CURL* e, CURLcode code) {
    auto it = active.find(e);
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, e);

    Response r;
    if (code != CURLE_OK) {
      r.is_timeout = code == CURLE_OPERATION_TIMEDOUT;
      std::vector<std::string> causes;
      if (t->write_error) causes.push_back(*t->write_error);
      causes.push_back(t->errbuf);
      std::string own = t->write_error && code == CURLE_WRITE_ERROR
                            ? *t->write_error
                            : std::string(curl_easy_strerror(code));
      r.error = failure_text(own, causes, t->url);
      finish(std::move(t), std::move(r));
      return;
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    bool redirect = location && (status == 301 || status == 302 || status == 303 ||
                                 status == 307 || status == 308);
    if (redirect) {
      std::string next(location);
      if (++t->redirects > kMaxRedirects) {
        r.error = failure_text("error following redirect: too many redirects", {}, t->url);
        finish(std::move(t), std::move(r));
        return;
      }
      auto from = origin_of(t->url), to = origin_of(next);
      if (!from || !to || *from != *to) {
        t->headers.erase(std::remove_if(t->headers.begin(), t->headers.end(),
                                        [](const auto& h) { return ieq(h.first, kApiKeyHeader); }),
                         t->headers.end());
      }
      if (status == 303 || ((status == 301 || status == 302) && t->method == HttpMethod::Post)) {
        t->method = HttpMethod::Get;
        t->body.reset();
      }
      t->url = std::move(next);
      start(std::move(t));
      return;
    }
    if (t->decoder && !t->decoder->finished()) {  // a compressed stream cut short
      r.error = failure_text("error decoding response body", {"unexpected end of file"}, t->url);
      finish(std::move(t), std::move(r));
      return;
    }
    r.status_code = static_cast<uint16_t>(status);
    std::optional<specs::HeaderMap> headers;
    if (!t->resp_headers.empty()) {
      headers = t->resp_headers;
      if (t->decoder && t->decoder->kind() != Decoder::Kind::None) {
        headers->erase("content-encoding");
        headers->erase("content-length");
      }
    }
    r.headers = headers;
    if (t->spool) {
      std::unique_ptr<specs::BodyStream> body;
      if (t->file) {
        auto st = t->file->rewind();
        if (!st) {
          r.status_code.reset();
          r.error = failure_text("error reading spooled body", {st.error().message}, t->url);
          finish(std::move(t), std::move(r));
          return;
        }
        body = std::move(t->file);
      } else {
        body = std::make_unique<specs::CursorBody>(std::move(t->mem));
      }
      log_message(kTag, LogLevel::Debug, fmt::format("Wrote {} bytes to spooled temp file", t->total));
      r.data = specs::ResponseData::from_stream(std::move(body), std::move(headers));
    } else {
      log_message(kTag, LogLevel::Debug, fmt::format("Wrote {} bytes to in-memory buffer", t->total));
      r.data = specs::ResponseData::from_stream(std::make_unique<specs::CursorBody>(std::move(t->mem)),
                                                std::move(headers));
    }
    finish(std::move(t), std::move(r));
  }

  void run() {
    while (true) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard<std::mutex> g(queue_mu);
        if (stop) break;
        fresh.swap(queue);
      }
      for (auto& t : fresh) start(std::move(t));
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) on_done(m->easy_handle, m->data.result);
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: every pending caller gets an answer.
    std::deque<std::unique_ptr<Transfer>> rest;
    {
      std::lock_guard<std::mutex> g(queue_mu);
      rest.swap(queue);
    }
    for (auto& [e, t] : active) {
      curl_multi_remove_handle(multi, e);
      rest.push_back(std::move(t));
    }
    active.clear();
    for (auto& t : rest) {
      Response r;
      r.error = "Request was shutdown";
      finish(std::move(t), std::move(r));
    }
  }
};

struct NetworkProviderHttp::Impl {
  uint64_t seed = std::random_device{}() * 0x100000001b3ULL ^ std::random_device{}();
  bool temp_file_switch = false;
  std::atomic<CurlEngine*> current{nullptr};

  // The engine of the calling process, built on first use in each process.
  CurlEngine* engine() {
    const pid_t me = getpid();
    CurlEngine* e = current.load(std::memory_order_acquire);
    while (e == nullptr || e->pid != me) {
      auto fresh = std::make_unique<CurlEngine>(me);
      // The replaced engine, if any, is a parent's: leaked, never touched.
      if (current.compare_exchange_strong(e, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    }
    return e;
  }
};

NetworkProviderHttp::NetworkProviderHttp() : impl_(std::make_unique<Impl>()) {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (std::FILE* f = std::tmpfile()) {
    std::fclose(f);
    impl_->temp_file_switch = true;
  }
  impl_->engine();
}

NetworkProviderHttp::~NetworkProviderHttp() {
  CurlEngine* e = impl_->current.load(std::memory_order_acquire);
  if (e && e->pid == getpid()) delete e;
}

std::shared_ptr<NetworkProviderHttp> NetworkProviderHttp::get_default() {
  // Never destroyed: in-flight transfers may outlive static destruction.
  static auto* provider = new std::shared_ptr<NetworkProviderHttp>(std::make_shared<NetworkProviderHttp>());
  return *provider;
}

bool NetworkProviderHttp::spools_to_temp_file() const { return impl_->temp_file_switch; }

size_t NetworkProviderHttp::cached_client_count() const {
  CurlEngine* e = impl_->engine();
  std::lock_guard<std::mutex> g(e->cache_mu);
  return e->cache.size();
}

std::variant<std::shared_ptr<HttpClient>, std::string> NetworkProviderHttp::get_or_build_client(
    const RequestArgs& request) {
  ClientKey key;
  key.no_reuse = is_log_event_url(request.url) && !request.log_event_connection_reuse;
  key.ssl_cert_file = env("SSL_CERT_FILE");
  key.ssl_cert_dir = env("SSL_CERT_DIR");
  key.proxy = request.proxy_config;
  key.ca_cert = request.ca_cert;
  uint64_t h = hash_key(key, impl_->seed);
  CurlEngine* e = impl_->engine();
  {
    std::lock_guard<std::mutex> g(e->cache_mu);
    auto it = e->cache.find(h);
    if (it != e->cache.end()) {
      if (it->second.first == key) return it->second.second;
      log_message(kTag, LogLevel::Warn, "Network client cache key collision detected; rebuilding client");
    }
  }
  auto built = build_client(key);
  if (auto* client = std::get_if<std::shared_ptr<HttpClient>>(&built)) {
    std::lock_guard<std::mutex> g(e->cache_mu);
    e->cache[h] = {std::move(key), *client};
  }
  return built;
}

void NetworkProviderHttp::warm(const RequestArgs& request) {
  auto c = get_or_build_client(request);
  if (auto* err = std::get_if<std::string>(&c))
    log_message(kTag, LogLevel::Debug, fmt::format("Failed to warm HTTP client: {}", *err));
}

asio::awaitable<Response> NetworkProviderHttp::send(HttpMethod method, const RequestArgs& request) {
  if (request.is_shutdown && request.is_shutdown->load()) {
    Response r;
    r.error = "Request was shutdown";
    co_return r;
  }
  CurlEngine* engine = impl_->engine();  // before the client: both belong to this process
  auto client = get_or_build_client(request);
  if (auto* err = std::get_if<std::string>(&client)) {
    log_message(kTag, LogLevel::Error, *err);
    Response r;
    r.error = std::string(kConfigErrorPrefix) + *err;
    co_return r;
  }
  auto t = std::make_unique<Transfer>();
  t->client = std::get<std::shared_ptr<HttpClient>>(std::move(client));
  t->method = method;
  t->url = request.url;
  if (request.query_params && !request.query_params->empty()) {
    std::string q = form_urlencode(*request.query_params);
    size_t hash = t->url.find('#');
    std::string frag = hash == std::string::npos ? "" : t->url.substr(hash);
    if (hash != std::string::npos) t->url.resize(hash);
    t->url += (t->url.find('?') == std::string::npos ? "?" : "&") + q + frag;
  }
  if (method == HttpMethod::Post) t->body = request.body.value_or(std::string());
  if (request.headers) t->headers = *request.headers;
  t->spool = impl_->temp_file_switch && !request.buffer_body_in_memory.value_or(false);
  uint64_t timeout = request.timeout_ms == 0 ? kDefaultTimeoutMs
                                               : std::min(request.timeout_ms, kMaxTimeoutMs);
  t->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);

  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Response)>(
      [engine](auto handler, std::unique_ptr<Transfer> tr) {
        using H = std::decay_t<decltype(handler)>;
        auto done = std::make_shared<Completion<H>>(std::move(handler));
        done->arm(tr->deadline, tr->url);
        tr->done = std::move(done);
        engine->enqueue(std::move(tr));
      },
      asio::use_awaitable, std::move(t));
}

}  // namespace tavrilo::net
