// One client checked from many threads while overrides come and go.
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/evaluation_test_support.h"

namespace tavrilo::testing {
namespace {

TEST(ClientConcurrency, GateChecksOnManyThreadsFollowOverridesAsTheyChange) {
  json specs = {{"condition_map", {{"c_public", cond("public", nullptr)}}},
                {"feature_gates", {{"on_gate", spec(json::array({rule("on_rule", 100, {"c_public"})}))}}}};
  EvalClient t(specs, [](TavriloOptions& o) { o.environment = "staging"; });
  constexpr int kThreads = 4;
  std::atomic<bool> done{false};
  std::array<std::atomic<int>, kThreads> last{};  // each thread's latest answer; -1 before its first
  for (auto& a : last) a = -1;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const TavriloUser user = make_user({{"userID", "u" + std::to_string(i)}});
      // Half the threads log exposures, half count non-exposed checks.
      while (!done.load()) last[i] = t.client->check_gate(user, "on_gate", GateOptions{i % 2 == 1}) ? 1 : 0;
    });
  }
  // Once every thread answered `want` after the change, no earlier answer can show it.
  auto all_answer = [&](int want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto agree = [&] {
      for (auto& a : last) {
        if (a.load() != want) return false;
      }
      return true;
    };
    while (!agree() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return agree();
  };
  EXPECT_TRUE(all_answer(1));
  for (int round = 0; round < 3; ++round) {
    t.client->override_adapter()->override_gate("on_gate", false, std::nullopt);
    EXPECT_TRUE(all_answer(0)) << "round " << round << ": the override";
    t.client->override_adapter()->remove_all_overrides();
    EXPECT_TRUE(all_answer(1)) << "round " << round << ": its removal";
  }
  done = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(t.client->environment_tier(), std::optional<std::string>("staging"));
}

}  // namespace
}  // namespace tavrilo::testing
