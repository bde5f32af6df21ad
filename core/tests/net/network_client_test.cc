/*
 * Checks what NetworkClient sends, how it sorts outcomes into success, retry or a kind of
 * NetworkError, and what it reports through logs and ops stats. Most tests put FakeProvider in
 * place of the transport: a test fills its script, runs a coroutine to the end with run(), then
 * reads back the recorded requests. The clients of one test share that fake, so the script and the
 * recorded requests carry over from one client to the next until a test resets them. The last
 * fixture swaps in the HTTP provider and a loopback server, to see real waits, real request counts
 * and a CA failure raised by the transport itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "net/net_test_env.h"
#include "net/network_client.h"
#include "net/http/http_provider.h"
#include "runtime/runtime.h"
#include "base/metadata.h"

namespace tavrilo::net {
namespace {

using testing::LogCapture;
using testing::run;
using testing::TestCa;
using testing::TestServer;

// Answers from a script and records what it was sent.
class FakeProvider : public NetworkProvider {
 public:
  // One scripted answer. When error is set the response carries no body data, even if body is
  // filled in.
  struct Canned {
    // The defaults keep plain entries short, as in {503, "busy"}; an error text and the timeout
    // flag are added only where a test needs them.
    Canned(std::optional<uint16_t> s, std::string b, std::optional<std::string> e = std::nullopt,
           bool t = false)
        : status(s), body(std::move(b)), error(std::move(e)), timeout(t) {}
    // nullopt stands for an exchange that ended without an HTTP status, such as the "connection
    // reset" entry in the retry test.
    std::optional<uint16_t> status;
    std::string body;
    std::optional<std::string> error;
    bool timeout = false;
  };
  // The request is recorded before an answer is chosen, so the size of sent is the number of
  // attempts, failed ones included.
  asio::awaitable<Response> send(HttpMethod, const RequestArgs& r) override {
    sent.push_back(r);
    // The last entry is never popped and goes on answering: a lone {502, "down"} serves all three
    // attempts of a request with two retries. An empty script makes at(0) throw.
    Canned c = script.size() > 1 ? script.front() : script.at(0);
    if (script.size() > 1) script.pop_front();
    Response resp;
    resp.status_code = c.status;
    resp.error = c.error;
    resp.is_timeout = c.timeout;
    specs::HeaderMap h{{"content-type", "text/plain"}};
    resp.headers = h;
    if (!c.error) resp.data = specs::ResponseData::new_reader(c.body, h);
    co_return resp;
  }
  // Warm-ups are kept apart from sent, so they don't disturb the attempt counts.
  void warm(const RequestArgs& r) override { warmed.push_back(r); }
  std::deque<Canned> script{{200, "ok"}};
  std::vector<RequestArgs> sent;
  std::vector<RequestArgs> warmed;
};

// gtest builds a new fixture for each test, so the fake, its script and the captured events start
// fresh every time.
class NetworkClientTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_network_env(); }
  // The client doesn't keep its provider alive, so the fixture's fake has to outlive it. With null
  // options the client is built without any.
  NetworkClient client(const TavriloOptions* options = nullptr) {
    return NetworkClient(key, build_tavrilo_headers(key, std::string("svc")), options, fake);
  }
  // retries counts the extra attempts: 0 means a single send, 2 means up to three.
  static RequestArgs req(std::string url, uint32_t retries = 0) {
    RequestArgs r;
    r.url = std::move(url);
    r.retries = retries;
    return r;
  }
  // Declared before ops, which is initialised from it. It is also long enough for the shortened
  // and masked forms in the reports to differ from the full key.
  const std::string key = "secret-abcdefghijkl";
  std::shared_ptr<FakeProvider> fake = std::make_shared<FakeProvider>();
  // Listens from construction on, before a test can build a client, so events from a client's
  // constructor are caught too.
  testing::OpsCapture ops{key};
};

// The request brings its own value for the key header, in lower case, and the client's value has
// to win. X-Mine, which the client doesn't set, must pass through unchanged.
TEST_F(NetworkClientTest, DefaultHeadersReplaceRequestHeadersAndCarryTheClientTime) {
  NetworkClient c = client();
  RequestArgs r = req("https://h/x");
  r.headers = Pairs{{"tavrilo-api-key", "from-request"}, {"X-Mine", "1"}};
  // Taken before the call, so the time stamped into the header can be equal or later but not
  // earlier.
  uint64_t before = unix_now_ms();
  ASSERT_TRUE(run(c.get(r)).ok());
  const Pairs& sent = *fake->sent.at(0).headers;
  EXPECT_EQ(*find_pair(sent, "TAVRILO-API-KEY"), key);
  EXPECT_EQ(*find_pair(sent, "X-Mine"), "1");
  TavriloMetadata meta = *TavriloMetadata::get_copy_for_logging();
  EXPECT_EQ(*find_pair(sent, "TAVRILO-SDK-TYPE"), meta.sdk_type);
  EXPECT_EQ(*find_pair(sent, "TAVRILO-SDK-VERSION"), meta.sdk_version);
  EXPECT_EQ(*find_pair(sent, "TAVRILO-SERVER-SESSION-ID"), meta.session_id);
  EXPECT_EQ(find_pair(sent, "TAVRILO-SERVER-SESSION-ID")->size(), 36u);
  EXPECT_EQ(*find_pair(sent, "x-request-service"), "svc");
  EXPECT_GE(std::stoull(*find_pair(sent, "TAVRILO-CLIENT-TIME")), before);
  EXPECT_EQ(*find_pair(build_tavrilo_headers(key, std::nullopt), "x-request-service"), "unknown");
}

// The path and diagnostics key are those of a config download, which in the latency test yields
// markers, a metric and an error report. Their absence here shows that the switch acts ahead of
// all reporting, and the empty warmed list shows that the constructor obeys it too.
TEST_F(NetworkClientTest, DisabledNetworkSendsNothingAndReportsNothing) {
  TavriloOptions o;
  o.disable_network = true;
  NetworkClient c = client(&o);
  RequestArgs r = req("https://h/v2/download_config_specs/k.json");
  r.diagnostics_key = KeyType::DownloadConfigSpecs;
  auto res = run(c.get(r));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().to_string(), "NetworkError|DisableNetworkOn: https://h/v2/download_config_specs/k.json");
  EXPECT_TRUE(fake->sent.empty());
  EXPECT_TRUE(fake->warmed.empty());
  EXPECT_TRUE(ops.markers().empty());
  EXPECT_TRUE(ops.errors().empty());
  EXPECT_TRUE(ops.metrics("network_request.latency").empty());
}

// Each request may retry three times, so a status wrongly taken as retryable would show up as four
// sends instead of one.
TEST_F(NetworkClientTest, StatusesThatAreNeverRetried) {
  for (uint16_t status : {400, 403, 405, 413, 429, 501}) {
    // The fake outlives the loop round, so without this the count would include the sends of
    // earlier statuses.
    fake->sent.clear();
    fake->script = {{status, "nope"}};
    NetworkClient c = client();
    auto res = run(c.get(req("https://h/x", 3)));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(fake->sent.size(), 1u) << status;
    const NetworkError* e = res.error().network_error();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), NetworkError::Kind::RequestNotRetryable);
    EXPECT_EQ(e->status(), status);
  }
  EXPECT_EQ(fake->sent.size(), 1u);
}

TEST_F(NetworkClientTest, StatusMessages) {
  // A known status gives its name, others "HTTP Error" with the number, or None without a status;
  // 0 becomes "Unknown Error" and loses its body. A body of exactly 256 characters is kept whole,
  // while the one of 2 << 20 = 2097152 is cut to 256 plus "...".
  struct Case {
    std::optional<uint16_t> status;
    std::string body;
    std::string message;
  } cases[] = {{404, "gone", "Not Found: gone"},
               {503, "", "Service Unavailable"},
               {418, "tea", "HTTP Error 418: tea"},
               {0, "x", "Unknown Error"},
               {std::nullopt, "b", "HTTP Error None: b"},
               {500, "caf\xc3\xa9", "Internal Server Error"},  // non-ASCII body dropped
               // Only a prefix of a long body is kept.
               {500, std::string(2 << 20, 'x'), "Internal Server Error: " + std::string(256, 'x') + "..."},
               {404, std::string(256, 'y'), "Not Found: " + std::string(256, 'y')}};
  for (const auto& c : cases) {
    fake->script = {{c.status, c.body}};
    NetworkClient nc = client();
    auto res = run(nc.get(req("https://h/x")));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().network_error()->message(), c.message);
  }
}

TEST_F(NetworkClientTest, RetryableFailuresAreRetriedThenExhausted) {
  fake->script = {{408, ""}, {std::nullopt, "", std::string("connection reset")}, {200, "ok"}};
  NetworkClient c = client();
  // Keeps the waits between attempts short; the default schedule is measured against the real
  // server further down.
  c.backoff_base_ms = 1;
  // The 408 and the reset use up two attempts and the third gets the 200, so the fourth that
  // retries = 3 would allow is never made.
  EXPECT_TRUE(run(c.get(req("https://h/x", 3))).ok());
  EXPECT_EQ(fake->sent.size(), 3u);

  fake->sent.clear();
  fake->script = {{502, "down"}};
  auto res = run(c.get(req("https://h/x", 2)));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(fake->sent.size(), 3u);
  // The number after the status is the count of attempts, not of retries: one first send plus two
  // retries gives 3.
  EXPECT_EQ(res.error().network_error()->debug_string(),
            R"(RetriesExhausted("https://h/x", Some(502), 3, "Bad Gateway: down"))");
}

// The first client gets status 200 together with an error and still reports success. The strict
// one is then checked on two other outcomes: a 404 that ends as RequestNotRetryable although three
// retries are allowed, and a timeout that has a kind of its own.
TEST_F(NetworkClientTest, TwoXxWithAnErrorIsSuccessUnlessStrict) {
  fake->script = {{200, "", std::string("body broke")}};
  NetworkClient lax = client();
  EXPECT_TRUE(run(lax.get(req("https://h/x"))).ok());

  NetworkClient strict = client();
  strict.strict_status = true;
  fake->script = {{404, "x"}};
  auto r404 = run(strict.get(req("https://h/x", 3)));
  EXPECT_EQ(r404.error().network_error()->kind(), NetworkError::Kind::RequestNotRetryable);
  fake->script = {{std::nullopt, "", std::string("timed out"), true}};
  auto timeout = run(strict.get(req("https://h/x")));
  EXPECT_EQ(timeout.error().network_error()->kind(), NetworkError::Kind::RequestTimedOut);
}

// A missing status alone would be retried, as the reset connection above is. The prefix marks the
// error as one that another attempt can't cure, and it is stripped from the message, leaving just
// "bad CA".
TEST_F(NetworkClientTest, ConfigurationFailureEndsAfterOneAttempt) {
  fake->script = {{std::nullopt, "", std::string(kConfigErrorPrefix) + "bad CA"}};
  NetworkClient c = client();
  auto res = run(c.get(req("https://h/x", 3)));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(fake->sent.size(), 1u);
  EXPECT_EQ(res.error().network_error()->debug_string(),
            R"(RequestNotRetryable("https://h/x", None, "bad CA"))");
}

TEST_F(NetworkClientTest, DeadProviderGivesRequestFailed) {
  auto gone = std::make_shared<FakeProvider>();
  NetworkClient c(key, {}, nullptr, std::weak_ptr<NetworkProvider>(gone));
  // Drops the only owner after the client is built, so the constructor still sees a live provider
  // and it is the request that finds the reference expired.
  gone.reset();
  auto res = run(c.get(req("https://h/x", 3)));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().to_string(),
            "NetworkError|RequestFailed: https://h/x None Failed to get a NetworkProvider instance");
}

TEST_F(NetworkClientTest, ShutdownFlagFailsEveryRequest) {
  NetworkClient c = client();
  // The flag is reached through a handle, so it can be raised from outside after construction. The
  // request then fails before it gets to the provider.
  c.is_shutdown()->store(true);
  auto res = run(c.get(req("https://h/x")));
  EXPECT_EQ(res.error().network_error()->kind(), NetworkError::Kind::ShutdownError);
  EXPECT_TRUE(fake->sent.empty());
}

TEST_F(NetworkClientTest, LatencyMetricMarkersAndMaskedFailureReport) {
  fake->script = {{503, "busy"}};
  NetworkClient c = client();
  // The extra "base" segment shows where the URL is split: everything before /v2 becomes
  // source_service, version and endpoint become request_path, and the last segment, which holds
  // the key, is in neither.
  std::string url = "https://h.example/base/v2/download_config_specs/" + key + ".json";
  RequestArgs r = req(url);
  r.deltas_used = true;
  r.diagnostics_key = KeyType::DownloadConfigSpecs;
  ASSERT_FALSE(run(c.get(r)).ok());

  // With no retries there is one attempt, hence one metric. Its sdk_key tag holds just the first
  // 13 characters of the key.
  auto metrics = ops.metrics("network_request.latency");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].metric_type, MetricType::Dist);
  EXPECT_EQ(metrics[0].tags, (std::map<std::string, std::string>{
                                 {"request_path", "/v2/download_config_specs"},
                                 {"status_code", "503"},
                                 {"is_success", "false"},
                                 {"sdk_key", "secret-abcdef"},
                                 {"source_service", "https://h.example/base"},
                                 {"deltas_used", "true"}}));
  auto markers = ops.markers();
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].marker.action, ActionType::Start);
  EXPECT_EQ(markers[1].marker.step, StepType::NetworkRequest);
  EXPECT_EQ(markers[1].marker.status_code, 503);
  EXPECT_EQ(markers[1].marker.error->message, "Service Unavailable: busy");
  EXPECT_EQ(markers[1].marker.error->code, "503");

  // The failure is reported once, with the error kind as exception and the diagnostics key as
  // extra. In the info text the key shrinks to its first 12 characters and five asterisks.
  auto errors = ops.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].tag, "NetworkClient");
  EXPECT_EQ(errors[0].exception, "RetriesExhausted");
  EXPECT_EQ(errors[0].extra, "Some(DownloadConfigSpecs)");
  // The key in the URL never leaves in clear.
  EXPECT_EQ(errors[0].info.find(key), std::string::npos) << errors[0].info;
  EXPECT_NE(errors[0].info.find("secret-abcde*****"), std::string::npos);

  NetworkClient silent = client();
  silent.silent_failures = true;
  ASSERT_FALSE(run(silent.get(req("https://h/v1/log_event"))).ok());
  // The capture still holds the first client's events, so a count of 1 means that the silent
  // request added no error report.
  EXPECT_EQ(ops.errors().size(), 1u);
  EXPECT_EQ(ops.metrics("network_request.latency").size(), 1u);  // no metric for event posts
}

// The file named by ca_cert_path is read while the client is built, and its contents, not its
// path, travel with both the warm-up and the later requests.
TEST_F(NetworkClientTest, OptionsFeedTheRequestAndTheWarmUp) {
  std::string ca = testing::read_file(TestCa::get().ca_cert_file);
  TavriloOptions o;
  o.proxy_config = ProxyConfig{};
  o.proxy_config->ca_cert_path = testing::write_temp_file("ca.pem", ca);
  o.proxy_config->proxy_host = "p";
  o.log_event_connection_reuse = true;
  NetworkClient c = client(&o);
  // The warm-up comes from the constructor, before any request exists, so it carries the
  // connection settings but no URL.
  ASSERT_EQ(fake->warmed.size(), 1u);
  EXPECT_EQ(fake->warmed[0].ca_cert, ca);
  EXPECT_EQ(fake->warmed[0].proxy_config, o.proxy_config);
  EXPECT_TRUE(fake->warmed[0].url.empty());
  ASSERT_TRUE(run(c.get(req("https://h/x"))).ok());
  EXPECT_EQ(fake->sent[0].ca_cert, ca);
  EXPECT_TRUE(fake->sent[0].log_event_connection_reuse);
  EXPECT_EQ(fake->sent[0].proxy_config->proxy_host, "p");
}

// A bad CA path must not stop the client from being built: it logs one error with the reason and
// goes on without an extra CA.
TEST_F(NetworkClientTest, UnreadableCaFileIsLoggedAndIgnored) {
  // A FIFO with no writer and /dev/zero would block or never end if read.
  std::string fifo = testing::write_temp_file("ca-fifo", "");
  // write_temp_file has left a regular file at this path, and mkfifo fails if the name is taken.
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = testing::write_temp_file("ca-huge.pem", "");
  // Sets the length to 17 << 20 = 17825792 bytes without writing them, which is just enough to
  // pass the 16777216 limit.
  ASSERT_EQ(::truncate(huge.c_str(), 17 << 20), 0);
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {{"/nonexistent/ca.pem", "No such file or directory"},
               {"/dev/zero", "not a regular file"},
               {fifo, "not a regular file"},
               {"/tmp", "not a regular file"},
               {huge, "larger than 16777216 bytes"}};
  for (const auto& c : cases) {
    // Has to be in place before the client is built, because the constructor is what reads the
    // file and logs the error.
    LogCapture logs;
    TavriloOptions o;
    o.proxy_config = ProxyConfig{};
    o.proxy_config->ca_cert_path = c.path;
    NetworkClient nc = client(&o);
    EXPECT_FALSE(nc.ca_cert()) << c.path;
    EXPECT_TRUE(logs.contains(LogLevel::Error, "Failed to read proxy_config.ca_cert_path '" + c.path +
                                                   "': " + c.why +
                                                   ". Continuing with OS/built-in trust roots only."))
        << c.path;
  }
  ::unlink(fifo.c_str());
  ::unlink(huge.c_str());
}

// Text without a scheme comes back unchanged. The endpoint lookup takes path segments already
// split, and index is the position of the version segment, here 2 for "v12". A version needs
// digits after the v, so "vx" and "v" find nothing.
TEST(NetworkClientUrls, SchemeHostAndEndpoints) {
  EXPECT_EQ(url_scheme_and_host("https://h:1/a/b"), "https://h:1");
  EXPECT_EQ(url_scheme_and_host("no-scheme/x"), "no-scheme/x");
  auto m = endpoint_of_path({"", "base", "v12", "get_id_lists", "x"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "v12");
  EXPECT_EQ(m->index, 2u);
  EXPECT_FALSE(endpoint_of_path({"vx", "download_config_specs"}));
  EXPECT_FALSE(endpoint_of_path({"v", "download_config_specs"}));
}

// The real provider and server: statuses, back-off and the CA error.
class NetworkClientServerTest : public ::testing::Test {
 protected:
  // The order matters: clearing removes trust-root variables, so the test CA has to be set
  // afterwards or the server's certificate would not be trusted.
  void SetUp() override {
    testing::clear_network_env();
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
  }
  // Owned here because the clients hold only a weak reference to it.
  std::shared_ptr<NetworkProviderHttp> provider = std::make_shared<NetworkProviderHttp>();
  TestServer server;
};

// Three retries make four requests and so three gaps, doubling from 200 ms. The times come from
// the server's own record, so they measure when requests arrived rather than when the client meant
// to send them. The first gap passes from 195 up to 799 ms.
TEST_F(NetworkClientServerTest, ServiceUnavailableIsRetriedAfter200_400_800Ms) {
  NetworkClient c("secret-k", {}, nullptr, provider);
  RequestArgs r;
  r.url = server.https("/status/503");
  r.retries = 3;
  auto res = run(c.get(r));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().network_error()->debug_string(),
            "RetriesExhausted(\"" + r.url + "\", Some(503), 4, \"Service Unavailable: body of 503\")");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  int64_t expected[] = {200, 400, 800};
  for (int i = 0; i < 3; ++i) {
    int64_t gap = seen[i + 1]["at"].get<int64_t>() - seen[i]["at"].get<int64_t>();
    EXPECT_GE(gap, expected[i] - 5) << i;
    // Loose on the long side: a loaded CI machine delays wake-ups, never shortens them.
    EXPECT_LT(gap, expected[i] + 600) << i;
  }
}

TEST_F(NetworkClientServerTest, NotRetriedStatusesMakeOneRequestEach) {
  NetworkClient c("secret-k", {}, nullptr, provider);
  for (int status : {400, 403, 405, 413, 429, 501}) {
    RequestArgs r;
    r.url = server.https("/status/" + std::to_string(status));
    r.retries = 3;
    auto res = run(c.get(r));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().network_error()->kind(), NetworkError::Kind::RequestNotRetryable);
  }
  // The server adds up requests over the whole loop, so a single retry for any of the six statuses
  // would push the total past 6.
  EXPECT_EQ(server.requests().size(), 6u);
}

// The file is readable PEM but holds only a private key, so it passes the client's own file checks
// and fails when the provider looks for certificates. That counts as a configuration error: one
// attempt, and nothing reaches the server.
TEST_F(NetworkClientServerTest, CaFileWithoutCertificatesIsNotRetried) {
  TavriloOptions o;
  o.proxy_config = ProxyConfig{};
  o.proxy_config->ca_cert_path =
      testing::write_temp_file("key-only.pem", testing::read_file(TestCa::get().server_key_file));
  NetworkClient c("secret-k", {}, &o, provider);
  RequestArgs r;
  r.url = server.https("/echo");
  r.retries = 3;
  auto res = run(c.get(r));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().network_error()->debug_string(),
            "RequestNotRetryable(\"" + r.url +
                "\", None, \"No usable certificates found in proxy_config.ca_cert_path (file "
                "contains no PEM certificates). Provide a PEM file or bundle containing CA "
                "certificates.\")");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tavrilo::net
