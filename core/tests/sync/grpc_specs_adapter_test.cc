/*
 * Runs the gRPC specs adapter against a local proxy stub, with an HTTP server behind its fallback
 * adapter. Specs reach `RecordingListener` from the stream or, after repeated stream failures,
 * from HTTP polling, and the bodies differ so that a test can tell which path delivered. Most
 * tests start the adapter, disturb the stub and then wait for the listener, the logs or the
 * metrics to show the reaction. Work goes on in tasks of the shared runtime, so the adapter is
 * shut down before the runtime.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/grpc_proxy_stub.h"
#include "net/grpc_test_certs.h"
#include "net/http/http_provider.h"
#include "net/net_test_env.h"
#include "sync/grpc_specs_adapter.h"

namespace tavrilo::sync {
namespace {

using namespace std::chrono_literals;
using net::testing::config_spec_payload;
using net::testing::ExtraCerts;
using net::testing::ForwardProxyStub;
using net::testing::LogCapture;
using net::testing::OpsCapture;
using net::testing::TestCa;
using net::testing::TestServer;

// Called from runtime tasks while the test thread reads, hence the mutex and the copy returned by
// `seen`.
class RecordingListener : public SpecsUpdateListener {
 public:
  Status did_receive_specs_update(specs::SpecsUpdate update) override {
    std::lock_guard g(mu);
    std::string body;
    EXPECT_TRUE(update.data.read_all(body).ok());
    bodies.push_back(body);
    sources.push_back(update.source.to_string());
    // The body is recorded before the refusal, so specs that the listener rejects still show up in
    // `bodies`.
    if (fail_with) return *fail_with;
    return {};
  }
  SpecsInfo get_current_specs_info() override {
    std::lock_guard g(mu);
    return info;
  }
  std::vector<std::string> seen() {
    std::lock_guard g(mu);
    return bodies;
  }
  std::mutex mu;
  // Its `lcut` is what the adapter puts into the stream request, so a test must set it before
  // `start`.
  SpecsInfo info;
  std::optional<TavriloErr> fail_with;
  std::vector<std::string> bodies, sources;
};

// Polls every 5 ms and tests `f` before the deadline, so something already true passes at once. A
// false result means that the limit ran out.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Looks through all bodies, not just the last, because fallback polling may deliver the same specs
// several times.
bool has_body(RecordingListener& l, const std::string& body) {
  auto seen = l.seen();
  return std::find(seen.begin(), seen.end(), body) != seen.end();
}

class GrpcSpecsAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::testing::clear_network_env();
    // The fallback fetches over https from the test server, whose certificate comes from the test
    // CA.
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
    options.specs_url = http.https("/v2/download_config_specs");
  }
  void TearDown() override {
    // The result is dropped because a test may already have shut the adapter down or left it in a
    // failed state.
    if (adapter) (void)block_on(adapter->shutdown(2s));
    runtime->shutdown();
  }
  std::shared_ptr<TavriloGrpcSpecsAdapter> make(const std::string& address, uint64_t init_timeout_ms = 2000,
                                                GrpcStreamTimings timings = fast()) {
    SpecAdapterConfig config;
    config.specs_url = address;
    config.init_timeout_ms = init_timeout_ms;
    return make(config, timings);
  }
  // The new adapter replaces the one kept for `TearDown`, so a test that starts several must shut
  // each one down itself.
  std::shared_ptr<TavriloGrpcSpecsAdapter> make(SpecAdapterConfig config, GrpcStreamTimings timings = fast()) {
    config.adapter_type = SpecsAdapterType::NetworkGrpcWebsocket;
    auto fallback = std::make_shared<TavriloHttpSpecsAdapter>(key, &options, std::nullopt, provider);
    adapter = std::make_shared<TavriloGrpcSpecsAdapter>(key, config, fallback, timings);
    adapter->initialize(listener);
    return adapter;
  }
  // The first three values are the first wait, the longest wait and the number of failures
  // tolerated before the fallback. With 20 ms, 80 ms and 2, the waits run 20, 40, 80, 80, and the
  // third failure starts the fallback.
  static GrpcStreamTimings fast() { return {20ms, 80ms, 2, 30ms, 864000}; }
  // The stub is destroyed on return, so the address is well formed but the stub no longer answers
  // there.
  static std::string dead_address() {
    ForwardProxyStub gone;
    return gone.address();
  }
  // The path contains the SDK key, so only requests made with this fixture's key find the scripted
  // reply.
  void serve_http_specs(const std::string& body) {
    http.script("/v2/download_config_specs/" + key + ".json",
                {{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}}});
  }
  size_t http_specs_requests() { return http.requests().size(); }

  const std::string key = "secret-grpc-adapter";
  std::shared_ptr<net::NetworkProviderHttp> provider = std::make_shared<net::NetworkProviderHttp>();
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<TavriloRuntime> runtime = TavriloRuntime::create();
  std::shared_ptr<TavriloGrpcSpecsAdapter> adapter;
  TestServer http;
  TavriloOptions options;
};

// The specs published before the start arrive as the first message and let `start` succeed; the
// second publish shows that the same call stays open for pushes.
TEST_F(GrpcSpecsAdapterTest, StartsFromTheStreamAndDeliversEveryPush) {
  ForwardProxyStub stub;
  stub.publish(config_spec_payload(R"({"time":1})", 1));
  listener->info.lcut = 77;
  OpsCapture ops(key);
  auto a = make(stub.address());
  Status st = block_on(a->start(runtime));
  ASSERT_TRUE(st.ok()) << st.error().to_string();
  EXPECT_EQ(listener->seen(), std::vector<std::string>{R"({"time":1})"});
  EXPECT_EQ(listener->sources[0], "Adapter(GRPC)");

  stub.publish(config_spec_payload(R"({"time":2})", 2));
  EXPECT_TRUE(eventually([&] { return listener->seen().size() == 2; }));

  net::StreamConfigSpecRequest want{key, 2, std::nullopt, 77};
  ASSERT_EQ(stub.requests().size(), 1u);
  // A gRPC frame begins with five bytes, a compression flag and a four-byte length. The stub
  // records only the message, so they are cut off before comparing.
  EXPECT_EQ(stub.requests()[0], net::encode_request_frame(want, net::kRequestSendLimitBytes).value().substr(5));
  EXPECT_EQ(ops.metrics("grpc_received_message").size(), 2u);

  // The server ending the stream is no failure: the call is opened again at once.
  stub.end_open_calls();
  // A second call arriving with the failure count still at 0 shows that a normal end of stream
  // takes no part in the back-off.
  EXPECT_TRUE(stub.wait_for_calls(2, 5s));
  EXPECT_EQ(a->failure_count(), 0u);
  EXPECT_TRUE(block_on(a->shutdown(2s)).ok());
  EXPECT_FALSE(runtime->has_running_task(TavriloGrpcSpecsAdapter::kStreamingTag).value());
}

TEST_F(GrpcSpecsAdapterTest, StartOutcomes) {
  // A timeout of 0 is not taken literally: 3000 ms is used instead.
  EXPECT_EQ(make("127.0.0.1:1", 0)->init_timeout(), 3000ms);
  struct Case {
    const char* name;
    bool silent;
    std::optional<std::string> dict;
    std::optional<TavriloErr> listener_error;
    std::string want;
  } cases[] = {
      {"a proxy that never sends", true, std::nullopt, std::nullopt, "gRPC failure: Start Timeout to get a response"},
      {"the listener refuses the specs", false, std::nullopt, TavriloErr::CustomError("bad specs"),
       "gRPC failure: Failed to initialize from streaming: bad specs"},
      {"dictionary-compressed specs", false, "d1", std::nullopt,
       "gRPC failure: Failed to initialize from streaming: Zstd dictionary compression error: specs compressed "
       "with dictionary \"d1\" cannot be read"},
  };
  for (const auto& c : cases) {
    ForwardProxyStub stub;
    stub.set_silent(c.silent);
    stub.publish(config_spec_payload("{}", 1, c.dict));
    // Assigned for every case, so the refusal of the second case does not carry over into the
    // third.
    listener->fail_with = c.listener_error;
    auto a = make(stub.address(), 300);
    const auto began = std::chrono::steady_clock::now();
    Status st = block_on(a->start(runtime));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().to_string(), c.want) << c.name;
    // The proxy in the first case never answers, so only the 300 ms start timeout can end it this
    // soon.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << c.name;
    EXPECT_TRUE(block_on(a->shutdown(2s)).ok()) << c.name;
  }
}

TEST_F(GrpcSpecsAdapterTest, WithoutAListenerTheRequestHasNoSinceTimeAndStartFails) {
  LogCapture logs;
  ForwardProxyStub stub;
  stub.publish(config_spec_payload("{}", 1));
  SpecAdapterConfig config;
  config.adapter_type = SpecsAdapterType::NetworkGrpcWebsocket;
  config.specs_url = stub.address();
  // Built by hand because `make` would call `initialize` and so set a listener.
  adapter = std::make_shared<TavriloGrpcSpecsAdapter>(
      key, config, std::make_shared<TavriloHttpSpecsAdapter>(key, &options, std::nullopt, provider), fast());
  Status st = block_on(adapter->start(runtime));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "gRPC failure: Failed to initialize from streaming: " +
                                        TavriloErr::UnstartedAdapter("Listener not set").to_string());
  EXPECT_TRUE(logs.contains(LogLevel::Error, "Failed to get current lcut"));
  net::StreamConfigSpecRequest want{key, 2, std::nullopt, std::nullopt};
  // The request is sent even without a listener, with its last field left empty. The missing
  // listener only fails the start.
  ASSERT_FALSE(stub.requests().empty());
  EXPECT_EQ(stub.requests()[0], net::encode_request_frame(want, net::kRequestSendLimitBytes).value().substr(5));
}

// In the last case `SSL_CERT_FILE` still names the right CA, yet the start fails. This shows that
// the CA file of the config entry decides and not the environment.
TEST_F(GrpcSpecsAdapterTest, TlsSettingsComeFromTheEntry) {
  const TestCa& ca = TestCa::get();
  const ExtraCerts& extra = ExtraCerts::get();
  struct Case {
    const char* name;
    ForwardProxyStub::Security security;
    std::string mode, ca_file;
    bool client_cert;
    bool starts;
  } cases[] = {
      {"tls", ForwardProxyStub::Security::Tls, "tls", ca.ca_cert_file, false, true},
      {"mtls", ForwardProxyStub::Security::MutualTls, "mtls", ca.ca_cert_file, true, true},
      {"tls with a wrong CA", ForwardProxyStub::Security::Tls, "tls", extra.other_ca, false, false},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    ForwardProxyStub stub(net::testing::tls_stub(c.security));
    stub.publish(config_spec_payload("{}", 1));
    SpecAdapterConfig config;
    config.specs_url = stub.address();
    // The failing case gets a short timeout, as it would otherwise use up the full three seconds.
    config.init_timeout_ms = c.starts ? 3000 : 300;
    config.authentication_mode = c.mode;
    config.ca_cert_path = c.ca_file;
    config.domain_name = "localhost";
    if (c.client_cert) {
      config.client_cert_path = extra.client_cert;
      config.client_key_path = extra.client_key;
    }
    Status st = block_on(make(config)->start(runtime));
    EXPECT_EQ(st.ok(), c.starts) << c.name << ": " << (st.ok() ? "" : st.error().to_string());
    if (!c.starts) {
      // The handshake fails before any call is opened, so the stub has counted none.
      EXPECT_EQ(stub.call_count(), 0u) << c.name;
      EXPECT_TRUE(logs.contains(LogLevel::Warn, "Error while receiving stream: Failed to authenticate with server ")) << c.name;
    }
    EXPECT_TRUE(block_on(adapter->shutdown(2s)).ok()) << c.name;
  }
}

TEST_F(GrpcSpecsAdapterTest, BackOffDoublesToItsCapAndTheFallbackStartsOnce) {
  LogCapture logs;
  OpsCapture ops(key);
  serve_http_specs(R"({"from":"http"})");
  auto a = make(dead_address(), 100);
  // A failed start does not end the streaming task: it goes on retrying, which the rest of the
  // test relies on.
  EXPECT_FALSE(block_on(a->start(runtime)).ok());
  // The proxy is down at start: from the third failure the fallback serves the specs.
  EXPECT_TRUE(eventually([&] { return has_body(*listener, R"({"from":"http"})"); }));
  // Waiting for six failures makes sure that at least five waits have been logged.
  EXPECT_TRUE(eventually([&] { return a->failure_count() >= 6; }));
  std::vector<std::string> waits;
  for (const auto& line : logs.lines(LogLevel::Warn)) {
    auto at = line.find("Will wait ");
    // Takes the number between "Will wait " (10 characters) and " ms". In "Will wait 40 ms" the
    // end lies 12 characters after the start of the match, so 12 - 10 = 2 characters are kept:
    // "40".
    if (at != std::string::npos) waits.push_back(line.substr(at + 10, line.find(" ms", at) - at - 10));
  }
  ASSERT_GE(waits.size(), 5u);
  // Retries continue while the log is read, so only the first five waits are compared.
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 5),
            (std::vector<std::string>{"20", "40", "80", "80", "80"}));
  size_t fallbacks = 0;
  for (const auto& line : logs.lines(LogLevel::Debug)) {
    if (line.find("TFP is not reachable after 2 tries: Falling back to polling from Tavrilo") != std::string::npos)
      ++fallbacks;
  }
  // Failures keep coming after the third, but the fallback must not be started again for each of
  // them.
  EXPECT_EQ(fallbacks, 1u);
  EXPECT_GE(ops.metrics("grpc_streaming_failed_with_retry_ct").size(), 5u);
}

TEST_F(GrpcSpecsAdapterTest, ProxyKilledMidStreamReconnectsAndTheFallbackStopsOnTheFirstMessage) {
  LogCapture logs;
  OpsCapture ops(key);
  serve_http_specs(R"({"from":"http"})");
  ForwardProxyStub stub;
  stub.publish(config_spec_payload(R"({"v":1})", 1));
  auto a = make(stub.address());
  ASSERT_TRUE(block_on(a->start(runtime)).ok());
  stub.kill();
  // The HTTP body can only come from the fallback, so its arrival also means that at least three
  // failures have been counted.
  EXPECT_TRUE(eventually([&] { return has_body(*listener, R"({"from":"http"})"); }));
  EXPECT_GE(a->failure_count(), 3u);

  // Published before the restart, so the first message after the reconnect is already the new one.
  stub.publish(config_spec_payload(R"({"v":2})", 2));
  stub.restart();
  EXPECT_TRUE(eventually([&] { return has_body(*listener, R"({"v":2})"); }));
  EXPECT_TRUE(eventually([&] { return logs.contains(LogLevel::Debug, "Cancel grpc fallback background specs sync"); }));
  EXPECT_EQ(a->failure_count(), 0u);
  // A received message resets the back-off as well as the failure count, so the next outage starts
  // again from 20 ms.
  EXPECT_EQ(a->backoff(), 20ms);
  EXPECT_EQ(ops.metrics("grpc_reconnected").size(), 1u);
  // The fallback logs its cancel and then ends.
  EXPECT_TRUE(eventually([&] { return !runtime->has_running_task(TavriloGrpcSpecsAdapter::kFallbackTag).value(); }));
}

TEST_F(GrpcSpecsAdapterTest, MalformedMessageIsLoggedCountedAndTheStreamReset) {
  LogCapture logs;
  OpsCapture ops(key);
  ForwardProxyStub stub;
  stub.publish(config_spec_payload("{}", 1));
  auto a = make(stub.address());
  ASSERT_TRUE(block_on(a->start(runtime)).ok());
  // The message breaks off inside a number, which the log line expected below reports by field
  // name.
  stub.send_raw(std::string("\x10\x80", 2));
  EXPECT_TRUE(stub.wait_for_calls(2, 5s));
  EXPECT_TRUE(logs.contains(LogLevel::Warn,
                            "Error while receiving stream: GRPC error status failed to decode Protobuf message: "
                            "ConfigSpecResponse.last_updated: invalid varint"));
  // Unlike a normal end of stream, a message that cannot be decoded counts as one failure and goes
  // through the retry path.
  EXPECT_EQ(ops.metrics("grpc_streaming_failed_with_retry_ct").size(), 1u);
  auto errors = ops.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].tag, "TavriloGrpcSpecsAdapter");
  EXPECT_EQ(errors[0].exception, "GrpcError");
  // The reopened call delivers again and clears the failure.
  EXPECT_TRUE(eventually([&] { return listener->seen().size() == 2 && a->failure_count() == 0; }));
}

TEST_F(GrpcSpecsAdapterTest, ShutdownDuringABackOffReturnsInTimeAndNothingRunsAfterwards) {
  serve_http_specs(R"({"from":"http"})");
  // A long back-off, and a fallback that already polls.
  auto a = make(dead_address(), 100, {10s, 60s, 0, 30ms, 864000});
  EXPECT_FALSE(block_on(a->start(runtime)).ok());
  ASSERT_TRUE(eventually([&] { return a->failure_count() >= 1; }));
  ASSERT_TRUE(eventually([&] { return has_body(*listener, R"({"from":"http"})"); }));

  const auto began = std::chrono::steady_clock::now();
  Status st = block_on(a->shutdown(1s));
  EXPECT_TRUE(st.ok()) << st.error().to_string();
  // Finishing within a second shows that shutdown interrupts the 10 second wait instead of sitting
  // it out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_FALSE(runtime->has_running_task(TavriloGrpcSpecsAdapter::kStreamingTag).value());
  EXPECT_FALSE(runtime->has_running_task(TavriloGrpcSpecsAdapter::kFallbackTag).value());
  EXPECT_EQ(a->failure_count(), 1u);  // no reconnect after the back-off was cut short
}

}  // namespace
}  // namespace tavrilo::sync
