/*
 * Drives the HTTP specs adapter against a local TLS server and against hand-built responses, and
 * checks the request sent, what reaches the listener and when the adapter stops asking for deltas.
 * The network tests script an answer for a path, run the adapter, then read back the requests the
 * server recorded. The tests of response handling call process_response() directly and make no
 * request. In both kinds a recording listener stands at the end of the path, and the status it
 * returns comes back in the adapter's result. The last two suites check free functions on plain
 * values and need no server.
 */
#include <gtest/gtest.h>

#include <thread>


#include "net/net_test_env.h"
#include "net/http/http_provider.h"
#include "net/service_hosts.h"
#include "sync/http_specs_adapter.h"

namespace tavrilo::net {
namespace {

using sync::SpecsInfo;
using sync::SpecsUpdateListener;
using sync::Status;
using sync::SpecsContentType;
using sync::classify_specs_response;
using sync::specs_source_api;
using sync::TavriloHttpSpecsAdapter;

using testing::LogCapture;
using testing::run;
using testing::TestCa;
using testing::TestServer;

// Records what the adapter delivers and answers as the test has set it. The mutex is needed
// because the background sync delivers while the test thread polls count(); tests that look into
// the vectors directly do so after the delivering call has returned.
class FakeListener : public SpecsUpdateListener {
 public:
  Status did_receive_specs_update(specs::SpecsUpdate update) override {
    std::lock_guard<std::mutex> g(mu);
    std::string body;
    EXPECT_TRUE(update.data.read_all(body).ok());
    bodies.push_back(body);
    content_types.push_back(std::string(update.data.get_header_ref("content-type").value_or("")));
    sources.push_back(update.source.to_string());
    source_apis.push_back(update.source_api.value_or(""));
    if (advance_lcut) info.lcut = info.lcut.value_or(0) + 1;
    // The update is recorded before the error is returned, so count() includes updates that the
    // listener refused.
    if (fail_with) return *fail_with;
    return {};
  }
  SpecsInfo get_current_specs_info() override {
    std::lock_guard<std::mutex> g(mu);
    return info;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return bodies.size();
  }
  std::mutex mu;
  // What the adapter is told about the specs now held. A test that leaves lcut unchanged makes an
  // accepted update look like no progress.
  SpecsInfo info;
  // While set, every update gets this error; reset() makes the listener accept again.
  std::optional<TavriloErr> fail_with;
  bool advance_lcut = false;
  std::vector<std::string> bodies, content_types, sources, source_apis;
};

// Builds a 200 answer without a server. The headers are put in both the response and its data,
// because the listener and the content-type check read them from the data.
Result<Response> json_response(std::string body) {
  Response r;
  r.status_code = 200;
  specs::HeaderMap h{{"content-type", "application/json"}};
  r.headers = h;
  r.data = specs::ResponseData::new_reader(std::move(body), h);
  return r;
}

// gtest builds a new fixture for each test, so the server process, the recorded requests and the
// listener's history are never shared between tests. Tests change options before they create the
// adapter.
class HttpSpecsAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_network_env();
    // Must come after clear_network_env(), which unsets this variable. The server's certificate is
    // signed by the test CA, so the client has to find that CA here to accept the connection.
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
    options.specs_url = server.https("/v2/download_config_specs");
    options.service_name = "checkout";
  }
  // Returns a new adapter with the listener already set; the nullopt means no URL override, so
  // options.specs_url applies.
  std::shared_ptr<TavriloHttpSpecsAdapter> adapter() {
    auto a = std::make_shared<TavriloHttpSpecsAdapter>(key, &options, std::nullopt, provider);
    a->initialize(listener);
    return a;
  }
  // The path without its query, used both to script the server and to check the recorded request.
  std::string dcs_path() const { return "/v2/download_config_specs/" + key + ".json"; }

  const std::string key = "secret-testkey123";
  std::shared_ptr<NetworkProviderHttp> provider = std::make_shared<NetworkProviderHttp>();
  std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
  TestServer server;
  TavriloOptions options;
};

TEST_F(HttpSpecsAdapterTest, FirstLoadRequestAndDelivery) {
  server.script(dcs_path(), {{{"status", 200},
                              {"headers", {{"Content-Type", "application/json"}}},
                              {"body", R"({"has_updates":true,"time":1})"}}});
  // Subscribes before the adapter runs, so the metric sent during start() is there to be drained
  // afterwards.
  testing::OpsCapture ops(key);
  auto a = adapter();
  Status st = run(a->start(nullptr));
  ASSERT_TRUE(st.ok()) << st.error().to_string();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r["method"], "GET");
  EXPECT_EQ(r["path"], dcs_path());
  EXPECT_EQ(r["query"], "?supports_proto=true");
  std::vector<std::string> names;
  for (const auto& n : r["rawNames"]) names.push_back(n);
  // Compared as a sequence, so a recorded header that is missing, added or out of order fails the
  // test.
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "tavrilo-supports-proto", "accept-encoding",
                                             "tavrilo-api-key", "tavrilo-sdk-type",
                                             "tavrilo-sdk-version", "tavrilo-server-session-id",
                                             "x-request-service", "tavrilo-client-time"}));
  EXPECT_EQ(r["headers"]["tavrilo-supports-proto"], "true");
  EXPECT_EQ(r["headers"]["accept-encoding"], "tavrilo-br, gzip, deflate, br");
  EXPECT_EQ(r["headers"]["tavrilo-api-key"], key);
  EXPECT_EQ(r["headers"]["x-request-service"], "checkout");

  ASSERT_EQ(listener->count(), 1u);
  EXPECT_EQ(listener->bodies[0], R"({"has_updates":true,"time":1})");
  EXPECT_EQ(listener->content_types[0], "application/json");
  EXPECT_EQ(listener->sources[0], "Network");
  // The source API is the specs URL cut after its version segment, so /v2/download_config_specs is
  // reported as /v2.
  EXPECT_EQ(listener->source_apis[0], server.https("/v2"));

  auto sync = ops.metrics("config_sync_overall.latency");
  ASSERT_EQ(sync.size(), 1u);
  // The whole tag map is compared, so an extra tag fails too. On success the error tag is still
  // present, with an empty value.
  EXPECT_EQ(sync[0].tags, (std::map<std::string, std::string>{{"source_api", server.https("/v2")},
                                                                {"format", "json"},
                                                                {"error", ""},
                                                                {"network_success", "true"},
                                                                {"process_success", "true"},
                                                                {"deltas_used", "false"}}));
}

// Characters in the key must not change the shape of the URL. A slash becomes %2F, a question mark
// %3F and a hash %23, so the key can't add a segment, start a query or cut off the .json ending.
// The percent sign is escaped as well: %41 goes out as %2541 and is not taken for an already
// encoded letter.
TEST_F(HttpSpecsAdapterTest, TheKeyStaysOnePathSegment) {
  struct Case {
    std::string key, path;
  } cases[] = {{key, dcs_path()},
               {"secret-a/../../evil?x=1#", "/v2/download_config_specs/secret-a%2F..%2F..%2Fevil%3Fx%3D1%23.json"},
               {"secret-%41 b", "/v2/download_config_specs/secret-%2541%20b.json"}};
  for (const auto& c : cases) {
    auto a = std::make_shared<TavriloHttpSpecsAdapter>(c.key, &options, std::nullopt, provider);
    a->initialize(listener);
    (void)run(a->start(nullptr));
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    // The server keeps the requests of the earlier cases, so the last entry is the one this case
    // sent.
    EXPECT_EQ(seen.back()["path"], c.path);
    EXPECT_EQ(seen.back()["query"], "?supports_proto=true");
  }
}

// Checks that the parameters keep a fixed order and that absent values are left out. With lcut
// 1234 and checksum abc both are sent; with lcut 0 and no checksum neither sinceTime nor checksum
// appears, while accept_deltas stays because it follows the option.
TEST_F(HttpSpecsAdapterTest, DeltaPollQueryOrder) {
  server.script(dcs_path(), {{{"status", 200}, {"body", "{}"}}});
  options.enable_dcs_deltas = true;
  auto a = adapter();
  SpecsInfo info;
  info.lcut = 1234;
  info.checksum = "abc";
  (void)run(a->fetch_specs(info, 1));
  SpecsInfo none;
  none.lcut = 0;
  (void)run(a->fetch_specs(none, 1));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["query"], "?supports_proto=true&sinceTime=1234&checksum=abc&accept_deltas=true");
  EXPECT_EQ(seen[1]["query"], "?supports_proto=true&accept_deltas=true");
}

// The server waits 3000 ms and the limit is 300 ms. The 1500 ms bound leaves room for a slow
// machine but is still well under the delay, so passing means the adapter gave up by itself and
// did not wait for the answer.
TEST_F(HttpSpecsAdapterTest, FirstLoadGivesUpAtTheInitTimeout) {
  server.script(dcs_path(), {{{"status", 200}, {"body", "{}"}, {"delayMs", 3000}}});
  options.init_timeout_ms = 300;
  auto a = adapter();
  auto started = std::chrono::steady_clock::now();
  Status st = run(a->start(nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  ASSERT_FALSE(st.ok());
  ASSERT_TRUE(st.error().network_error());
  EXPECT_EQ(st.error().network_error()->attempts(), 1u);  // no retries on the first load
  EXPECT_EQ(listener->count(), 0u);
}

// The error message joins the status text and the response body. The single recorded request shows
// that a 500 on the first load is not retried.
TEST_F(HttpSpecsAdapterTest, ServerErrorOnFirstLoadIsNotDelivered) {
  server.script(dcs_path(), {{{"status", 500}, {"body", "boom"}}});
  Status st = run(adapter()->start(nullptr));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().network_error()->message(), "Internal Server Error: boom");
  EXPECT_EQ(listener->count(), 0u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A fallback exists only if the flag is set and the URL differs from the default. Passing the
// default URL explicitly counts as not custom, since falling back to the same address would gain
// nothing.
TEST_F(HttpSpecsAdapterTest, FallbackUrlOnlyForACustomUrlWithTheFlag) {
  struct Case {
    std::optional<std::string> url;
    std::optional<bool> flag;
    bool fallback;
  } cases[] = {{"https://mirror/v2/download_config_specs", true, true},
               {"https://mirror/v2/download_config_specs", std::nullopt, false},
               {std::nullopt, true, false},
               {std::string(kDefaultSpecsUrl), true, false}};
  for (const auto& c : cases) {
    TavriloOptions o;
    o.specs_url = c.url;
    o.fallback_to_tavrilo_api = c.flag;
    TavriloHttpSpecsAdapter a(key, &o, std::nullopt, provider);
    EXPECT_EQ(a.specs_url(), c.url.value_or(kDefaultSpecsUrl));
    EXPECT_EQ(a.fallback_url().has_value(), c.fallback);
    if (c.fallback) {
      EXPECT_EQ(*a.fallback_url(), kDefaultSpecsUrl);
    }
  }
  // The override argument wins over options.specs_url, which SetUp() has set. The interval is not
  // set in options, so this also pins its default of 10000 ms.
  TavriloHttpSpecsAdapter overridden(key, &options, std::string("https://override/v1"), provider);
  EXPECT_EQ(overridden.specs_url(), "https://override/v1");
  EXPECT_EQ(overridden.sync_interval(), std::chrono::milliseconds(10000));
}

// has_updates only reports what the body says and does not hold back delivery. It is false just
// for an explicit false: a body that is not JSON counts as having updates.
TEST_F(HttpSpecsAdapterTest, NoUpdatesBodyIsStillHandedOver) {
  auto a = adapter();
  auto p = a->process_response(json_response(R"({"has_updates": false})"), false,
                               ContextType::ConfigSync);
  EXPECT_TRUE(p.result.ok());
  EXPECT_FALSE(p.has_updates);
  EXPECT_EQ(listener->count(), 1u);
  EXPECT_EQ(listener->bodies[0], R"({"has_updates": false})");
  EXPECT_TRUE(a->process_response(json_response(R"({"has_updates": true})"), false,
                                  ContextType::ConfigSync)
                  .has_updates);
  EXPECT_TRUE(a->process_response(json_response("not json"), false, ContextType::ConfigSync)
                  .has_updates);
}

// The second argument of process_response() says whether the update came from a delta request. Two
// checksum failures in a row switch deltas off once, hence the single log line, and a successful
// update with false switches them on again.
TEST_F(HttpSpecsAdapterTest, ChecksumFailureSwitchesDeltasOffUntilAFullDownload) {
  LogCapture logs;
  options.enable_dcs_deltas = true;
  auto a = adapter();
  listener->fail_with = TavriloErr::ChecksumFailure("mismatch");
  for (int i = 0; i < 2; ++i) {
    auto p = a->process_response(json_response("{}"), true, ContextType::ConfigSync);
    EXPECT_EQ(p.result.error().kind(), TavriloErr::Kind::ChecksumFailure);
  }
  EXPECT_FALSE(a->deltas_enabled());
  auto has = [&](const char* text) {
    size_t n = 0;
    // The comparison adds 1 for a line that contains the text and 0 otherwise.
    for (const auto& l : logs.lines(LogLevel::Debug)) n += l.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(has("Disabling delta requests after checksum failure"), 1u);

  listener->fail_with.reset();
  EXPECT_TRUE(a->process_response(json_response("{}"), false, ContextType::ConfigSync).result.ok());
  EXPECT_TRUE(a->deltas_enabled());
  EXPECT_EQ(has("Re-enabling delta requests after successful non-delta specs update"), 1u);
}

// The listener accepts both updates but its lcut stays at 5. With a threshold of 2, the first
// delta without progress leaves deltas on and the second reaches the threshold and turns them off.
TEST_F(HttpSpecsAdapterTest, DeltasWithoutProgressForceAFullDownload) {
  options.enable_dcs_deltas = true;
  options.dcs_delta_no_progress_threshold = 2;
  auto a = adapter();
  listener->info.lcut = 5;
  EXPECT_TRUE(a->process_response(json_response("{}"), true, ContextType::ConfigSync).result.ok());
  EXPECT_TRUE(a->deltas_enabled());
  EXPECT_TRUE(a->process_response(json_response("{}"), true, ContextType::ConfigSync).result.ok());
  EXPECT_FALSE(a->deltas_enabled());
}

// Without a listener the update is refused with an error. A second initialize() replaces the first
// listener, which then receives nothing.
TEST_F(HttpSpecsAdapterTest, ListenerNotSetAndReplaced) {
  TavriloHttpSpecsAdapter a(key, &options, std::nullopt, provider);
  auto p = a.process_response(json_response("{}"), false, ContextType::ConfigSync);
  ASSERT_FALSE(p.result.ok());
  EXPECT_EQ(p.result.error().text(), "Listener not set");
  a.initialize(listener);
  auto second = std::make_shared<FakeListener>();
  a.initialize(second);
  EXPECT_TRUE(a.process_response(json_response("{}"), false, ContextType::ConfigSync).result.ok());
  EXPECT_EQ(listener->count(), 0u);
  EXPECT_EQ(second->count(), 1u);
}

TEST_F(HttpSpecsAdapterTest, BackgroundSyncPollsUntilShutdown) {
  server.script(dcs_path(), {{{"status", 200}, {"body", "{}"}}});
  options.specs_sync_interval_ms = 50;
  auto a = adapter();
  auto runtime = TavriloRuntime::create();
  EXPECT_TRUE(run(a->schedule_background_sync(a, runtime)).ok());
  EXPECT_TRUE(run(a->reschedule_background_sync(a, runtime)).ok());  // still one task
  // Waits for three deliveries but no longer than about 2 seconds (200 rounds of 10 ms), so a
  // stuck poll fails the check below and does not hang the test.
  for (int i = 0; i < 200 && listener->count() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(listener->count(), 3u);
  EXPECT_TRUE(run(a->shutdown(std::chrono::seconds(2))).ok());
  // The polling task has ended, so nothing polls after shutdown.
  for (int i = 0; i < 400 && runtime->tracked_task_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(runtime->tracked_task_count(), 0u);
  // Polls are spaced by the interval: one task, not two.
  auto seen = server.requests();
  // The bound is 40 ms for an interval of 50 ms, which allows for some jitter in when requests
  // arrive.
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_GE(seen[i]["at"].get<int64_t>() - seen[i - 1]["at"].get<int64_t>(), 40);
}

// Octet-stream counts as protobuf only together with the tavrilo-br encoding; alone it is Unknown.
// JSON is recognised whatever the letter case, with parameters such as a charset, and by a +json
// suffix.
TEST(SpecsClassification, ContentTypes) {
  struct Case {
    specs::HeaderMap headers;
    SpecsContentType type;
  } cases[] = {
      {{{"content-type", "application/octet-stream"}, {"content-encoding", "tavrilo-br"}},
       SpecsContentType::Protobuf},
      {{{"content-type", "application/octet-stream"}}, SpecsContentType::Unknown},
      {{}, SpecsContentType::Unknown},
      {{{"content-type", "Application/JSON; charset=utf-8"}}, SpecsContentType::Json},
      {{{"content-type", "application/vnd.x+json"}}, SpecsContentType::Json},
      {{{"content-type", "text/plain"}}, SpecsContentType::PlainText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_specs_response(specs::ResponseData::new_reader("", c.headers)), c.type);
}

// The URL is cut only if the first path segment is a v followed by digits. With /base/v2 the
// version is not first and vx has no digits, so both come back whole, as does a source that is not
// a URL.
TEST(SpecsSourceApi, CutToSchemeHostAndVersion) {
  EXPECT_EQ(specs_source_api("https://h:8/v2/download_config_specs"), "https://h:8/v2");
  EXPECT_EQ(specs_source_api("https://h/v12"), "https://h/v12");
  EXPECT_EQ(specs_source_api("https://h/base/v2/download_config_specs"),
            "https://h/base/v2/download_config_specs");
  EXPECT_EQ(specs_source_api("https://h/vx/y"), "https://h/vx/y");
  EXPECT_EQ(specs_source_api("datastore"), "datastore");
}

}  // namespace
}  // namespace tavrilo::net
