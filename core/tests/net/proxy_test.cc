/*
 * Sends requests through a proxy, either a real Tinyproxy or the TestServer acting as one, and
 * checks tunnelling, credentials and the fallback for unusable settings. Most tests hand a
 * ProxyConfig to the provider through RequestArgs; the last one sets it in TavriloOptions and goes
 * through NetworkClient. The proxy's log and the server's request list tell which way the traffic
 * went.
 */
#include <gtest/gtest.h>

#include "net/net_test_env.h"
#include "net/network_client.h"
#include "net/http/http_provider.h"

namespace tavrilo::net {
namespace {

using testing::LogCapture;
using testing::run;
using testing::TestCa;
using testing::TestServer;
using testing::Tinyproxy;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_network_env();
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
  }
  Response get(const std::string& url, ProxyConfig proxy) {
    RequestArgs r;
    r.url = url;
    r.proxy_config = std::move(proxy);
    return run(provider->send(HttpMethod::Get, r));
  }
  // The proxies listen on the loopback address, so only port and credentials vary. Leaving auth
  // out sends no credentials.
  static ProxyConfig config(int port, std::optional<std::string> auth = std::nullopt) {
    ProxyConfig p;
    p.proxy_host = "127.0.0.1";
    p.proxy_port = static_cast<uint16_t>(port);
    p.proxy_auth = std::move(auth);
    return p;
  }
  std::shared_ptr<NetworkProviderHttp> provider = std::make_shared<NetworkProviderHttp>();
  TestServer server;
};

TEST_F(ProxyTest, TlsThroughAProxyWithoutAuthentication) {
  Tinyproxy proxy(std::nullopt);
  Response r = get(server.https("/echo"), config(proxy.port()));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.status_code, 200);
  // A request can also succeed without the proxy, so the CONNECT entry in its log is what proves
  // the tunnel was used.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

TEST_F(ProxyTest, BasicAuthenticationIsSentToTheProxy) {
  Tinyproxy proxy(std::string("alice:s3cret"));
  Response ok = get(server.https("/echo"), config(proxy.port(), "alice:s3cret"));
  ASSERT_FALSE(ok.error) << *ok.error;
  EXPECT_EQ(ok.status_code, 200);

  // A wrong password and missing credentials must fail alike, while the tunnel is being set up.
  for (std::optional<std::string> auth : {std::optional<std::string>("alice:nope"),
                                          std::optional<std::string>()}) {
    Response refused = get(server.https("/echo"), config(proxy.port(), auth));
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->find("CONNECT tunnel failed"), std::string::npos) << *refused.error;
    EXPECT_FALSE(refused.status_code);
  }
  // The one request is the accepted one; the refused attempts never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyTest, PasswordIsEverythingAfterTheFirstColon) {
  // The test server answers plain-HTTP proxy requests itself and echoes them.
  ProxyConfig p = config(0, "alice:pa:ss");
  std::string plain = server.http("/");
  p.proxy_port = static_cast<uint16_t>(std::stoi(plain.substr(plain.rfind(':') + 1)));
  // The .invalid domain is reserved and does not resolve, so an answer can come only through the
  // proxy.
  Response r = get("http://example.invalid/echo", p);
  ASSERT_FALSE(r.error) << *r.error;
  std::string body;
  ASSERT_TRUE(r.data->read_all(body).ok());
  auto seen = nlohmann::json::parse(body);
  EXPECT_EQ(seen["headers"]["proxy-authorization"], "Basic YWxpY2U6cGE6c3M=");  // alice:pa:ss
}

TEST_F(ProxyTest, AuthWithoutColonIsIgnoredWithAWarning) {
  LogCapture logs;
  Tinyproxy proxy(std::nullopt);
  // Only the credentials are dropped. The request still succeeds, as this proxy asks for none.
  Response r = get(server.https("/echo"), config(proxy.port(), "no-colon"));
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "Invalid proxy auth format. Expected 'username:password'"));
}

TEST_F(ProxyTest, UnusableProxySettings) {
  LogCapture logs;
  // A host without a port counts as no proxy at all, so the request goes out directly and without
  // a warning.
  ProxyConfig no_port;
  no_port.proxy_host = "127.0.0.1";
  Response direct = get(server.https("/echo"), no_port);  // no proxy, nothing logged
  EXPECT_FALSE(direct.error) << *direct.error;
  EXPECT_TRUE(logs.lines(LogLevel::Warn).empty());

  ProxyConfig bad = config(1);
  // An unknown scheme is logged, and the request then goes ahead without the proxy instead of
  // failing.
  bad.proxy_protocol = "gopher";
  Response r = get(server.https("/echo"), bad);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "Failed to create proxy for URL: gopher://127.0.0.1:1"));
}

TEST_F(ProxyTest, NetworkClientSendsThroughTheOptionsProxy) {
  Tinyproxy proxy(std::string("u:p"));
  TavriloOptions options;
  options.proxy_config = config(proxy.port(), "u:p");
  NetworkClient client("secret-key", {}, &options, provider);
  // No proxy_config is set on the request itself, so the CONNECT entry shows that the client
  // applied the one from its options.
  RequestArgs r;
  r.url = server.https("/echo");
  auto res = run(client.get(r));
  ASSERT_TRUE(res.ok()) << res.error().to_string();
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
}

}  // namespace
}  // namespace tavrilo::net
