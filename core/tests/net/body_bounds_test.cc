/*
 * Sends requests through NetworkProviderHttp to a test server to check how response bodies are
 * decoded, bounded and kept from blocking one another. The bound applies to the decoded size, and
 * crossing it turns the whole response into an error. The fixture gives each test its own provider
 * and server; the last test runs two transfers at once on an io_context with two threads.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "net/http/http_provider.h"
#include "net/net_test_env.h"

namespace tavrilo::net {
namespace {

using testing::TestCa;
using testing::TestServer;

class BodyBoundsTest : public ::testing::Test {
 protected:
  // The test CA is put in after the clearing, so the clearing cannot remove it. Provider and
  // server are members, so they are already built when this runs.
  void SetUp() override {
    testing::clear_network_env();
    setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
  }
  // A bound of 0 asks for the provider's default.
  RequestArgs req(const std::string& path, uint64_t max_body_bytes = 0, bool tls = true) {
    RequestArgs r;
    r.url = tls ? server.https(path) : server.http(path);
    r.max_body_bytes = max_body_bytes;
    r.timeout_ms = 60000;
    return r;
  }
  std::shared_ptr<NetworkProviderHttp> provider = std::make_shared<NetworkProviderHttp>();
  TestServer server;
};

// A gzip body may consist of several members back to back; a decoder that stopped at the end of
// the first would lose the rest.
TEST_F(BodyBoundsTest, EveryGzipMemberIsDecoded) {
  Response r = testing::run(provider->send(HttpMethod::Get, req("/gzip-members")));
  // gtest evaluates the streamed text only when the assertion fails, so *r.error is not read while
  // empty.
  ASSERT_FALSE(r.error) << *r.error;
  std::string body;
  ASSERT_TRUE(r.data->read_all(body).ok());
  EXPECT_EQ(body, "{\"members\":2}");
}

TEST_F(BodyBoundsTest, ABodyPastTheDecodedBoundEndsTheTransfer) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::string path;
    uint64_t bound;  // 0: the default
    uint64_t reported;
  } cases[] = {{"/gzip-bomb/8", 4 * kMiB, 4 * kMiB},
               {"/big/3000000", kMiB, kMiB},
               {"/gzip-bomb/300", 0, NetworkProviderHttp::kDefaultMaxBodyBytes}};
  for (const auto& c : cases) {
    Response r = testing::run(provider->send(HttpMethod::Get, req(c.path, c.bound)));
    ASSERT_TRUE(r.error) << c.path;
    // The message names the bound, not the size of the body: 3000000 bytes against 1 MiB report
    // 1048576.
    EXPECT_NE(r.error->find("response body exceeds " + std::to_string(c.reported) + " bytes"),
              std::string::npos)
        << *r.error;
    // With neither status nor data, a caller cannot take a body that was cut off for a full
    // response.
    EXPECT_FALSE(r.status_code) << c.path;
    EXPECT_FALSE(r.data) << c.path;
  }
}

TEST_F(BodyBoundsTest, ALongBodyDoesNotHoldUpOtherTransfers) {
  // The bomb inflates 200 MiB under the 256 MiB bound: it succeeds, slowly. It
  // travels on a connection of its own (HTTP/1.1): streams multiplexed on one
  // HTTP/2 connection share its reads.
  // A first small-bound request has the server build it ahead.
  testing::run(provider->send(HttpMethod::Get, req("/gzip-bomb/200", 1)));
  asio::io_context ctx;
  std::vector<std::string> finished;
  // Either thread may finish either coroutine, so the list needs a lock.
  std::mutex mu;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> g(mu);
    finished.push_back(std::move(what));
  };
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    Response r = co_await provider->send(HttpMethod::Get, req("/gzip-bomb/200", 0, false));
    EXPECT_FALSE(r.error) << *r.error;
    note("bomb");
  }, asio::detached);
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      Response r = co_await provider->send(HttpMethod::Get, req("/echo"));
      EXPECT_FALSE(r.error) << *r.error;
    }
    note("echo");
  }, asio::detached);
  // Both coroutines are spawned before run(), which returns at once when there is no work. With
  // two threads one can be busy inflating while the other serves the echoes. The join ends all
  // access to finished before it is checked.
  std::thread helper([&ctx] { ctx.run(); });
  ctx.run();
  helper.join();
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0], "echo");
}

}  // namespace
}  // namespace tavrilo::net
