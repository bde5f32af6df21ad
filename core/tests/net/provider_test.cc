/*
 * Runs NetworkProviderHttp against a local TestServer and checks both the Response it hands back
 * and what the server received. The fixture trusts the test CA through SSL_CERT_FILE, builds a
 * RequestArgs, and blocks on the provider's asynchronous send. A transport or configuration
 * failure shows up as Response.error without a status, while an HTTP error status counts as an
 * ordinary response. Later tests call get_or_build_client directly to pin down which request
 * settings share a cached client. The environment is process-wide state, so SetUp clears it before
 * a test changes anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/net_test_env.h"
#include "net/http/http_provider.h"

namespace tavrilo::net {
namespace {

using testing::LogCapture;
using testing::run;
using testing::TestCa;
using testing::TestServer;

// GoogleTest builds a new fixture for each test, so the client cache and the server's request list
// start out empty. Tests that count clients or expect no requests depend on this.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_network_env();
    // The last argument makes setenv overwrite an existing value. Without the test CA, the https
    // requests to TestServer would fail verification.
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
  }
  Response send(HttpMethod m, const RequestArgs& r) { return run(provider->send(m, r)); }
  RequestArgs req(const std::string& url) {
    RequestArgs r;
    r.url = url;
    return r;
  }
  // Dereferences r.data, which a failed request leaves unset, so look at the error first. The
  // EXPECT records a failed read but still returns the string.
  static std::string body(Response& r) {
    std::string s;
    EXPECT_TRUE(r.data->read_all(s).ok());
    return s;
  }
  // Constructed before SetUp runs, and so before SSL_CERT_FILE is set. The tests pass only if the
  // provider reads that variable when it builds a client, not in its constructor.
  std::shared_ptr<NetworkProviderHttp> provider = std::make_shared<NetworkProviderHttp>();
  TestServer server;
};

TEST_F(ProviderTest, Http2OverTlsAndHttp11InPlainTextWithLowerCasedHeaders) {
  // The scheme picks the protocol: TLS leads to HTTP/2 and plain text stays on HTTP/1.1. The
  // header checks below must hold for both.
  for (bool tls : {true, false}) {
    RequestArgs r = req(tls ? server.https("/echo") : server.http("/echo"));
    r.headers = Pairs{{"X-Custom", "v"}};
    Response resp = send(HttpMethod::Get, r);
    ASSERT_FALSE(resp.error) << *resp.error;
    ASSERT_EQ(resp.status_code, 200);
    auto seen = nlohmann::json::parse(body(resp));
    EXPECT_EQ(seen["httpVersion"], tls ? "2.0" : "1.1");
    EXPECT_EQ(seen["headers"]["x-custom"], "v");
    // The request set neither accept nor accept-encoding, so these two values are the provider's
    // defaults.
    EXPECT_EQ(seen["headers"]["accept"], "*/*");
    EXPECT_EQ(seen["headers"]["accept-encoding"], "gzip, br");
    // HTTP/1.1 sends "Content-Type"; the map holds lower-case names.
    EXPECT_EQ(resp.data->get_header_ref("content-type"), "application/json");
    EXPECT_EQ(resp.headers->at("x-tavrilo-region"), "test-1");
    // The header is kept with an empty value, not dropped, so at() finds it and does not throw.
    EXPECT_EQ(resp.headers->at("x-odd"), "");  // not visible ASCII
  }
}

TEST_F(ProviderTest, GzipAndBrotliAreDecodedWhileTavriloBrArrivesRaw) {
  for (const char* coding : {"gzip", "br"}) {
    Response r = send(HttpMethod::Get, req(server.https(std::string("/") + coding)));
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(body(r), std::string("{\"coding\":\"") + coding + "\"}");
    // Once the body is decoded the header has to go, or a reader would try to decode plain JSON a
    // second time.
    EXPECT_FALSE(r.data->get_header_ref("content-encoding"));
  }
  RequestArgs r = req(server.https("/tavrilo-br"));
  // The caller's own accept-encoding replaces the default list. A tavrilo-br body is then passed
  // on still encoded, and its content-encoding header stays so that the consumer knows to decode
  // it.
  r.headers = Pairs{{"accept-encoding", "tavrilo-br, gzip, deflate, br"}};
  Response raw = send(HttpMethod::Get, r);
  ASSERT_FALSE(raw.error) << *raw.error;
  EXPECT_EQ(raw.data->get_header_ref("content-encoding"), "tavrilo-br");
  std::string bytes = body(raw);
  // Differing from this text while not being empty shows that the body came through in its encoded
  // form.
  EXPECT_NE(bytes, "raw bytes stay raw");
  EXPECT_FALSE(bytes.empty());
}

TEST_F(ProviderTest, LargeBodiesAreSpooledToATemporaryFile) {
  // Guards the table below: its spooling expectations make sense only when this provider is able
  // to use temporary files.
  ASSERT_TRUE(provider->spools_to_temp_file());
  LogCapture logs;
  // The limit is inclusive: a body of exactly kInMemoryLimit bytes stays in memory and one byte
  // more goes to disk. Setting the in-memory flag overrides the size, so the same 5,000,000 bytes
  // are spooled in the first case and held in memory in the last.
  struct Case {
    size_t size;
    bool in_memory_flag;
    bool spooled_to_disk;
  } cases[] = {{5 * 1000 * 1000, false, true},
               {NetworkProviderHttp::kInMemoryLimit, false, false},
               {NetworkProviderHttp::kInMemoryLimit + 1, false, true},
               {5 * 1000 * 1000, true, false}};
  for (const auto& c : cases) {
    RequestArgs r = req(server.https("/big/" + std::to_string(c.size)));
    r.buffer_body_in_memory = c.in_memory_flag;
    Response resp = send(HttpMethod::Get, r);
    ASSERT_FALSE(resp.error) << *resp.error;
    // The pointer form of dynamic_cast gives null for another body type, so this tells where the
    // bytes ended up without reading them.
    EXPECT_EQ(dynamic_cast<specs::TempFileBody*>(&resp.data->body()) != nullptr, c.spooled_to_disk)
        << c.size;
    std::string s = body(resp);
    ASSERT_EQ(s.size(), c.size);
    EXPECT_EQ(s.substr(0, 3), "abc");
    // The server's pattern restarts every 64 KiB. For 5,000,000 bytes the last index is 4,999,999,
    // which is offset 19,263 in its block; 19,263 % 26 is 23, so the last letter is 'x'. Lost or
    // reordered blocks would tend to show here.
    EXPECT_EQ(s[c.size - 1], static_cast<char>('a' + ((c.size - 1) % (64 * 1024)) % 26));
    // The wording follows the flag, not the final place of the bytes: a body of exactly
    // kInMemoryLimit still logs "spooled temp file" although it never left memory.
    std::string line = c.in_memory_flag ? "Wrote " + std::to_string(c.size) + " bytes to in-memory buffer"
                                        : "Wrote " + std::to_string(c.size) + " bytes to spooled temp file";
    EXPECT_TRUE(logs.contains(LogLevel::Debug, line)) << line;
  }
}

TEST_F(ProviderTest, FailuresBecomeResponsesWithoutStatus) {
  // Only the first case sets a time limit, so it alone may report is_timeout. The others fail for
  // different reasons and must not be mistaken for timeouts.
  struct Case {
    std::string path;
    uint64_t timeout_ms;
    bool timeout;
  } cases[] = {{"/slow/3000", 300, true},
               {"/truncated", 0, false},
               {"/close-mid-body", 0, false},
               {"/gzip-cut", 0, false}};
  for (const auto& c : cases) {
    for (bool tls : {true, false}) {
      RequestArgs r = req(tls ? server.https(c.path) : server.http(c.path));
      r.timeout_ms = c.timeout_ms;
      auto started = std::chrono::steady_clock::now();
      Response resp = send(HttpMethod::Get, r);
      ASSERT_TRUE(resp.error) << c.path;
      // A failure drops status and data together, so callers never see a status beside an
      // incomplete body.
      EXPECT_FALSE(resp.status_code) << c.path;
      EXPECT_FALSE(resp.data) << c.path;
      EXPECT_EQ(resp.is_timeout, c.timeout) << c.path << " " << *resp.error;
      EXPECT_NE(resp.error->find(". URL: " + r.url), std::string::npos) << *resp.error;
      if (c.timeout) {
        // Two seconds leaves slack over the 300 ms limit while still proving that the limit cut
        // the request short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
      }
    }
  }
}

// The provider does not judge status codes. Callers must check status_code themselves, and the
// body of an error reply stays readable.
TEST_F(ProviderTest, ErrorStatusIsAResponseNotAFailure) {
  Response r = send(HttpMethod::Get, req(server.https("/status/404")));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.status_code, 404);
  EXPECT_EQ(body(r), "body of 404");
}

TEST_F(ProviderTest, QueryPostBodyAndContentLength) {
  RequestArgs r = req(server.https("/echo"));
  r.query_params = Pairs{{"b", "x y"}, {"a", "1&2"}, {"c", "é"}};
  r.body = std::string("ignored for GET");
  Response get = send(HttpMethod::Get, r);
  auto seen = nlohmann::json::parse(body(get));
  // Pairs keep their given order, b before a. A space becomes '+', '&' becomes %26 so it cannot
  // split the value, and é is escaped as its two UTF-8 bytes.
  EXPECT_EQ(seen["query"], "?b=x+y&a=1%262&c=%C3%A9");
  // The body set above is left out because the method is GET.
  EXPECT_EQ(seen["bodyLength"], 0);

  RequestArgs p = req(server.http("/echo"));
  Response empty = send(HttpMethod::Post, p);
  seen = nlohmann::json::parse(body(empty));
  EXPECT_EQ(seen["method"], "POST");
  // A POST without a body still states a length of zero, and no content-type is made up for it.
  EXPECT_EQ(seen["headers"]["content-length"], "0");
  EXPECT_FALSE(seen["headers"].contains("content-type"));

  p.body = std::string(3000, 'z');
  Response full = send(HttpMethod::Post, p);
  seen = nlohmann::json::parse(body(full));
  EXPECT_EQ(seen["bodyLength"], 3000);
  // An Expect header would have the client wait for the server's go-ahead before sending the body.
  // Plain http is used here so that the check covers HTTP/1.1.
  EXPECT_FALSE(seen["headers"].contains("expect"));
}

TEST_F(ProviderTest, HeaderWithLineBreakFailsTheRequest) {
  RequestArgs r = req(server.https("/echo"));
  // Sent as is, the CR LF would end this header and begin a second one. The request is refused as
  // a whole, and the empty request list shows that nothing went out.
  r.headers = Pairs{{"X-Injected", "a\r\nTAVRILO-API-KEY: stolen"}};
  Response resp = send(HttpMethod::Get, r);
  ASSERT_TRUE(resp.error);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderTest, RedirectsKeepTheSecretKeyWithItsOrigin) {
  for (bool same_origin : {true, false}) {
    // The host name alone makes the second target a different origin, although it reaches the same
    // server. The echo therefore shows which headers survived the redirect; ordinary ones such as
    // X-Other survive both ways.
    std::string target = same_origin ? server.https("/echo") : server.https("/echo", "localhost");
    RequestArgs r = req(server.https("/redirect?to=" + target));
    r.headers = Pairs{{"TAVRILO-API-KEY", "secret-abcdef123"}, {"X-Other", "kept"}};
    Response resp = send(HttpMethod::Get, r);
    ASSERT_FALSE(resp.error) << *resp.error;
    auto seen = nlohmann::json::parse(body(resp));
    EXPECT_EQ(seen["headers"]["x-other"], "kept");
    EXPECT_EQ(seen["headers"].contains("tavrilo-api-key"), same_origin);
  }
}

TEST_F(ProviderTest, ShutdownFlagStopsBeforeAnyTraffic) {
  RequestArgs r = req(server.https("/echo"));
  // The flag is already true when send is called, so the request ends before a connection is made.
  // The error is this bare text, without the ". URL: " part that transport failures carry.
  r.is_shutdown = std::make_shared<std::atomic<bool>>(true);
  Response resp = send(HttpMethod::Get, r);
  EXPECT_EQ(resp.error, "Request was shutdown");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderTest, WithoutTheTestCaVerificationFailsWithAHint) {
  // Undoes what SetUp did, leaving a set of roots that does not contain the test CA.
  unsetenv("SSL_CERT_FILE");
  Response resp = send(HttpMethod::Get, req(server.https("/echo")));
  ASSERT_TRUE(resp.error);
  const std::string hint = "Hint: TLS certificate verification failed.";
  size_t at = resp.error->find(hint);
  ASSERT_NE(at, std::string::npos) << *resp.error;
  // Searching again from one past the first hit would find a repeated hint.
  EXPECT_EQ(resp.error->find(hint, at + 1), std::string::npos);  // once
}

TEST_F(ProviderTest, ExtraCaCertificatesAreAddedToTheSystemRoots) {
  unsetenv("SSL_CERT_FILE");
  RequestArgs r = req(server.https("/echo"));
  // ca_cert takes the PEM text itself, not a path.
  r.ca_cert = testing::read_file(TestCa::get().ca_cert_file);
  Response resp = send(HttpMethod::Get, r);
  EXPECT_FALSE(resp.error) << *resp.error;
  EXPECT_EQ(resp.status_code, 200);
  // The extra roots stay with their client: one without them still fails.
  Response other = send(HttpMethod::Get, req(server.https("/echo")));
  EXPECT_TRUE(other.error);
}

// Covers the two ways to end up with no certificate, then a bundle where one good entry is enough.
TEST_F(ProviderTest, CaBytesWithoutCertificates) {
  LogCapture logs;
  std::string key = testing::read_file(TestCa::get().server_key_file);
  std::string good = testing::read_file(TestCa::get().ca_cert_file);
  // Two different defects: this block is not valid base64, while the next one decodes but holds no
  // certificate. Both count as skipped entries, hence the 2 in the messages.
  std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  std::string garbage_der = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string pem;
    std::string error;
  } cases[] = {
      {key, "No usable certificates found in proxy_config.ca_cert_path (file contains no PEM "
            "certificates). Provide a PEM file or bundle containing CA certificates."},
      {broken + garbage_der, "No usable certificates found in proxy_config.ca_cert_path (2 invalid "
                             "entries skipped). Provide a PEM file or bundle containing CA certificates."},
  };
  for (const auto& c : cases) {
    RequestArgs r = req(server.https("/echo"));
    r.ca_cert = c.pem;
    // The variant holds either a client or the bare error text. send puts kConfigErrorPrefix in
    // front of that same text.
    auto client = provider->get_or_build_client(r);
    ASSERT_TRUE(std::holds_alternative<std::string>(client));
    EXPECT_EQ(std::get<std::string>(client), c.error);
    Response resp = send(HttpMethod::Get, r);
    EXPECT_EQ(resp.error, std::string(kConfigErrorPrefix) + c.error);
    EXPECT_FALSE(resp.status_code);
  }
  // Failed builds are not cached, even after two calls for each case.
  EXPECT_EQ(provider->cached_client_count(), 0u);

  RequestArgs r = req(server.https("/echo"));
  r.ca_cert = good + broken + garbage_der;
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<HttpClient>>(provider->get_or_build_client(r)));
  EXPECT_TRUE(logs.contains(LogLevel::Warn,
                            "Loaded 1 certificate(s) from proxy_config.ca_cert_path; skipped 2 "
                            "unparseable entries"));
}

TEST_F(ProviderTest, ClientCacheKeys) {
  // The host "h" is never contacted, since a client is only built here. std::get throws if
  // building failed, so a configuration error fails the test.
  auto client = [&](const std::string& url, bool reuse = false) {
    RequestArgs r = req(url);
    r.log_event_connection_reuse = reuse;
    return std::get<std::shared_ptr<HttpClient>>(provider->get_or_build_client(r));
  };
  auto a = client("https://h/v1/download_config_specs/k.json");
  EXPECT_EQ(a, client("https://h/v2/download_config_specs/k.json"));
  auto events = client("https://h/v1/log_event");
  // Event logging gets a client of its own, apart from other traffic, and the query and fragment
  // do not affect that choice. With log_event_connection_reuse set it shares the general client,
  // so two clients remain in the cache.
  EXPECT_NE(a, events);
  EXPECT_EQ(events, client("https://h/v1/log_event?x=1#f"));
  EXPECT_EQ(a, client("https://h/v1/log_event", true));
  EXPECT_EQ(provider->cached_client_count(), 2u);
  // The value of SSL_CERT_FILE takes part in the choice of client, so changing it gives a new one
  // for the same URL. A path that does not exist still yields a client at this point.
  setenv("SSL_CERT_FILE", "/nonexistent", 1);
  EXPECT_NE(a, client("https://h/v1/download_config_specs/k.json"));
}

// The query and fragment are cut off first, then the path must end in /v1/log_event. A prefix such
// as /base is fine, but a trailing slash or another version number is not.
TEST(LogEventUrl, NoReuseFlagRules) {
  EXPECT_TRUE(is_log_event_url("https://h/v1/log_event"));
  EXPECT_TRUE(is_log_event_url("https://h/base/v1/log_event?a=b"));
  EXPECT_TRUE(is_log_event_url("https://h/v1/log_event#frag"));
  EXPECT_FALSE(is_log_event_url("https://h/v1/log_event/"));
  EXPECT_FALSE(is_log_event_url("log_event"));
  EXPECT_FALSE(is_log_event_url("https://h/v2/log_event"));
}

}  // namespace
}  // namespace tavrilo::net
