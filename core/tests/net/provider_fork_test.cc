#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/net_test_env.h"
#include "net/http/http_provider.h"

namespace tavrilo::net {
namespace {

using testing::run;
using testing::TestCa;
using testing::TestServer;

// Exit codes of the child.
constexpr int kOk = 0, kFailed = 1, kWrongBody = 2;

Response get(NetworkProviderHttp& p, const std::string& url) {
  RequestArgs r;
  r.url = url;
  r.timeout_ms = 3000;
  return run(p.send(HttpMethod::Get, r));
}

int child_request(NetworkProviderHttp& p, const std::string& url) {
  Response r = get(p, url);
  if (r.error || r.status_code != 200) return kFailed;
  std::string s;
  if (!r.data->read_all(s).ok()) return kFailed;
  return nlohmann::json::parse(s, nullptr, false)["path"] == "/echo" ? kOk : kWrongBody;
}

// The parent's curl thread and pooled connections do not exist for (or must
// not be shared with) a forked child; the child gets its own and both go on.
TEST(ProviderFork, ChildGetsItsOwnTransportAndTheParentKeepsItsConnection) {
  testing::clear_network_env();
  setenv("SSL_CERT_FILE", TestCa::get().ca_cert_file.c_str(), 1);
  TestServer server;
  auto provider = std::make_shared<NetworkProviderHttp>();
  const std::string url = server.https("/echo");
  Response warm = get(*provider, url);  // leaves a pooled connection behind
  ASSERT_FALSE(warm.error) << *warm.error;
  ASSERT_EQ(provider->cached_client_count(), 1u);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = provider->cached_client_count() == 0 ? child_request(*provider, url) : kFailed;
    _exit(code);  // no destructors: the test server belongs to the parent
  }

  int status = 0;
  pid_t done = 0;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child's request hung";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kOk);

  Response after = get(*provider, url);
  ASSERT_FALSE(after.error) << *after.error;
  EXPECT_EQ(after.status_code, 200);
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace tavrilo::net
