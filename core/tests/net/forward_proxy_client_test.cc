/*
 * Drives ForwardProxyClient against an in-process gRPC stub, in plain text, TLS and mutual TLS.
 * The usual path is settings, connect, stream_config_spec, then one next_item for each message,
 * error or end of stream. Bad settings already fail in connect, while network and handshake
 * trouble shows up as the stream's first item. The stub's counters confirm what did or did not
 * reach the proxy.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <cstdlib>

#include "net/grpc/forward_proxy_client.h"
#include "net/grpc_proxy_stub.h"
#include "net/grpc_test_certs.h"
#include "net/net_test_env.h"
#include "runtime/runtime.h"

namespace tavrilo::net {
namespace {

using testing::ExtraCerts;
using testing::ForwardProxyStub;
using testing::TestCa;
using testing::config_spec_payload;
using testing::read_file;
using testing::tls_stub;

// The values go into GrpcClientSettings by position, so the parameter order has to follow the
// order of its members.
GrpcClientSettings settings(std::string address, std::optional<std::string> mode = {},
                            std::optional<std::string> ca = {}, std::optional<std::string> cert = {},
                            std::optional<std::string> key = {}, std::optional<std::string> domain = {}) {
  return {std::move(address), std::move(mode), std::move(ca), std::move(cert), std::move(key), std::move(domain)};
}


// On an error the failure is recorded first, with its text; std::get<0> then throws, so no test
// goes on without a client. Success does not mean that a proxy answers: connecting to a port where
// nothing listens passes here too.
std::shared_ptr<ForwardProxyClient> connected(const GrpcClientSettings& s) {
  auto c = ForwardProxyClient::connect(s);
  if (auto* e = std::get_if<GrpcClientError>(&c)) ADD_FAILURE() << e->to_string();
  return std::get<0>(c);
}

// The stream's next item, or a failure after five seconds.
ConfigSpecStream::Item next_item(ConfigSpecStream& stream) {
  using namespace asio::experimental::awaitable_operators;
  // The stream is a parameter rather than a capture, so the coroutine frame holds the reference
  // itself and does not depend on the lambda object.
  auto r = block_on([](ConfigSpecStream& s) -> asio::awaitable<std::variant<ConfigSpecStream::Item, std::monostate>> {
    // The || operator finishes with whichever side completes first and cancels the other. Index 1
    // is therefore the timer, and a silent proxy cannot hang the test.
    co_return co_await (s.next() || async_sleep(std::chrono::seconds(5)));
  }(stream));
  if (r.index() == 1) {
    ADD_FAILURE() << "no stream item within 5 s";
    // The error only fills the item so that callers find no message in it; the failure is already
    // recorded above.
    return {std::nullopt, GrpcClientError::LockFailure()};
  }
  return std::get<0>(std::move(r));
}

StreamConfigSpecRequest request(std::optional<uint64_t> since = std::nullopt) { return {"secret-key", 2, {}, since}; }

// Follows one call through its life: a message published before the call, one published while it
// is open, the recorded request, and a regular end.
TEST(ForwardProxyClient, PlainTextStreamCarriesTheRequestAndMessages) {
  ForwardProxyStub stub;
  stub.publish(config_spec_payload("{\"a\":1}", 5));
  auto client = connected(settings("http://" + stub.address()));
  auto stream = client->stream_config_spec(request(42));
  auto first = next_item(*stream);
  ASSERT_TRUE(first.message) << (first.error ? first.error->to_string() : "ended");
  EXPECT_EQ(first.message->spec, "{\"a\":1}");
  EXPECT_EQ(first.message->last_updated, 5u);

  // The call is already open, so this one reaches it through the stub's outbox.
  stub.publish(config_spec_payload("{\"a\":2}", 6, "dict"));
  auto second = next_item(*stream);
  ASSERT_TRUE(second.message);
  EXPECT_EQ(second.message->zstd_dict_id, "dict");

  Result<std::string> frame = encode_request_frame(request(42), kRequestSendLimitBytes);
  ASSERT_TRUE(frame.ok());
  // Both messages came over a single call, so the stub has recorded a single request.
  ASSERT_EQ(stub.requests().size(), 1u);
  // The stub records the message alone, so the five bytes of gRPC framing, one flag and four of
  // length, are cut from the expected frame.
  EXPECT_EQ(stub.requests()[0], frame.value().substr(5));

  stub.end_open_calls();
  auto end = next_item(*stream);
  // A call that ends with status OK gives an item with neither message nor error.
  EXPECT_FALSE(end.message);
  EXPECT_FALSE(end.error) << end.error->to_string();
}

TEST(ForwardProxyClient, TlsAndMutualTlsConnect) {
  const TestCa& ca = TestCa::get();
  const ExtraCerts& extra = ExtraCerts::get();
  struct Case {
    const char* name;
    ForwardProxyStub::Security security;
    GrpcClientSettings settings;  // address filled below
  } cases[] = {
      {"tls", ForwardProxyStub::Security::Tls, settings("", "tls", ca.ca_cert_file, {}, {}, "localhost")},
      {"tls without a domain name", ForwardProxyStub::Security::Tls, settings("", "tls", ca.ca_cert_file)},
      {"mtls",
       ForwardProxyStub::Security::MutualTls,
       settings("", "mtls", ca.ca_cert_file, extra.client_cert, extra.client_key, "localhost")},
  };
  for (auto& c : cases) {
    // Each case starts a stub of its own, and its address is known only after that.
    ForwardProxyStub stub(tls_stub(c.security));
    stub.publish(config_spec_payload("{}", 1));
    c.settings.address = stub.address();
    auto client = connected(c.settings);
    ASSERT_TRUE(client->uses_tls()) << c.name;
    // The temporary stream lives until the end of the full expression, so it outlasts the blocking
    // wait.
    auto item = next_item(*client->stream_config_spec(request()));
    EXPECT_TRUE(item.message) << c.name << ": " << (item.error ? item.error->to_string() : "ended");
  }
}

// Each stub has a message ready, so a client that got through by any route would receive one. No
// message and a call count of 0 show that no request reached the service.
TEST(ForwardProxyClient, FailedHandshakesNeverFallBackToPlainText) {
  const TestCa& ca = TestCa::get();
  const ExtraCerts& extra = ExtraCerts::get();
  struct Case {
    const char* name;
    ForwardProxyStub::Security security;
    GrpcClientSettings settings;
    bool client_sees_the_handshake;  // a refused client certificate reads as a closed socket
  } cases[] = {
      {"wrong CA", ForwardProxyStub::Security::Tls, settings("", "tls", extra.other_ca, {}, {}, "localhost"), true},
      {"wrong domain name", ForwardProxyStub::Security::Tls, settings("", "tls", ca.ca_cert_file, {}, {}, "other.test"),
       true},
      {"no client certificate for mutual TLS", ForwardProxyStub::Security::MutualTls,
       settings("", "tls", ca.ca_cert_file, {}, {}, "localhost"), false},
  };
  for (auto& c : cases) {
    ForwardProxyStub stub(tls_stub(c.security));
    stub.publish(config_spec_payload("{}", 1));
    c.settings.address = stub.address();
    auto item = next_item(*connected(c.settings)->stream_config_spec(request()));
    EXPECT_FALSE(item.message) << c.name;
    ASSERT_TRUE(item.error) << c.name;
    EXPECT_EQ(stub.call_count(), 0u) << c.name;
    // Only where the client itself rejects the server's certificate is the error kind fixed; the
    // mutual TLS case just requires some error.
    if (c.client_sees_the_handshake) {
      EXPECT_EQ(item.error->kind(), GrpcClientError::Kind::AuthenticationFailure) << c.name << ": " << item.error->to_string();
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(item.error->to_string().rfind("Failed to authenticate with server ", 0), 0u) << c.name;
    }
  }
}

// These errors come back from connect itself, before any stream is opened. The mode is
// case-sensitive, so "TLS" is refused, and "mtls" needs a client certificate besides the CA.
TEST(ForwardProxyClient, UnusableSettingsFailConnect) {
  const TestCa& ca = TestCa::get();
  struct Case {
    GrpcClientSettings settings;
    GrpcClientError::Kind kind;
    std::string text_start;
  } cases[] = {
      {settings("127.0.0.1:1", "TLS"), GrpcClientError::Kind::InvalidSetting, "Invalid gRPC client setting authentication_mode \"TLS\""},
      {settings(""), GrpcClientError::Kind::InvalidSetting, "Invalid gRPC client setting no proxy address"},
      {settings("127.0.0.1:1", "tls", "/nonexistent/ca.pem"),
       GrpcClientError::Kind::AuthenticationFailure,
       "Failed to authenticate with server cannot read CA certificate /nonexistent/ca.pem"},
      {settings("127.0.0.1:1", "mtls", ca.ca_cert_file),
       GrpcClientError::Kind::AuthenticationFailure,
       "Failed to authenticate with server no client certificate file given"},
  };
  for (const auto& c : cases) {
    auto r = ForwardProxyClient::connect(c.settings);
    // Has to stop the test here, since std::get below would throw if connect had succeeded.
    ASSERT_EQ(r.index(), 1u) << c.text_start;
    const auto& e = std::get<GrpcClientError>(r);
    EXPECT_EQ(e.kind(), c.kind) << e.to_string();
    EXPECT_EQ(e.to_string().rfind(c.text_start, 0), 0u) << e.to_string();
  }
}

TEST(ForwardProxyClient, ProxyDownIsAConnectionFailure) {
  // The stub listens just long enough to learn a usable port; the inner scope destroys it before
  // the client connects, so nothing answers there.
  int port = 0;
  {
    ForwardProxyStub gone;
    port = gone.port();
  }
  auto item = next_item(*connected(settings("127.0.0.1:" + std::to_string(port)))->stream_config_spec(request()));
  ASSERT_TRUE(item.error);
  EXPECT_EQ(item.error->kind(), GrpcClientError::Kind::ConnectionFailure) << item.error->to_string();
  EXPECT_EQ(item.error->to_string().rfind("Failed to connect to GRPC Servers ", 0), 0u);
}

TEST(ForwardProxyClient, MalformedMessageEndsTheCallWithTheDecoderText) {
  ForwardProxyStub stub;
  stub.publish(config_spec_payload("{}", 1));
  auto stream = connected(settings(stub.address()))->stream_config_spec(request());
  // Reading the first message proves that the call is open. send_raw reaches open calls only, so
  // without this wait the bad bytes could be sent too early and be skipped.
  ASSERT_TRUE(next_item(*stream).message);
  // Field 1 with length 2: 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it.
  stub.send_raw(std::string("\x0A\x02\xC3\x28", 4));
  auto item = next_item(*stream);
  ASSERT_TRUE(item.error);
  EXPECT_EQ(item.error->kind(), GrpcClientError::Kind::Status);
  EXPECT_EQ(item.error->to_string(),
            "GRPC error status failed to decode Protobuf message: ConfigSpecResponse.spec: invalid string value: "
            "data is not UTF-8 encoded");
  // The call was cancelled: the proxy's side ends too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The cancellation reaches the stub with some delay, as its handler looks for one every 10 ms,
  // so the count is polled for up to five seconds.
  while (stub.open_calls() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stub.open_calls(), 0u);
}

}  // namespace
}  // namespace tavrilo::net
