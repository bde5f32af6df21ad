// Evaluations on many threads while updates swap the store's data.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eval_test_support.h"
#include "eval/spec_store.h"

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;

// Version k of the specs: gate "g" passes exactly when k is odd.
std::string version(uint64_t k) {
  // Each test user has n = 1, so this condition holds for all of them, and only the rule's
  // presence and its 50% rollout decide the result.
  json cond = {{"type", "user_field"}, {"field", "n"}, {"operator", "gt"}, {"targetValue", 0}, {"idType", "userID"}};
  json r = rule("r", 50, json::array({"c"}));
  // The time equals k, so a reader can tell from a snapshot alone which answer to expect.
  json j = {{"has_updates", true}, {"time", k}, {"checksum", "v" + std::to_string(k)},
            {"condition_map", {{"c", cond}}},
            {"feature_gates", {{"g", spec(k % 2 == 1 ? json::array({r}) : json::array(), false)}}},
            {"dynamic_configs", json::object()}, {"layer_configs", json::object()},
            {"experiment_to_layer", json::object()}};
  return j.dump();
}

TEST(ConcurrencyTest, EvaluationsSeeWholeUpdatesWhileTheStoreSwaps) {
  SpecStore store("k", "kp", SpecStoreServices{});
  ASSERT_TRUE(store.set_values({specs::ResponseData::from_cursor(version(1)), SpecsSource::Kind::Network, 0, {}}).ok());
  EvaluatorHashCache cache;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> evaluations{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      std::vector<std::unique_ptr<TestUser>> users;
      for (int i = 0; i < 50; ++i) {
        // Gives each thread its own IDs: thread 0 has u0 to u49, thread 7 has u700 to u749.
        users.push_back(std::make_unique<TestUser>(json{{"userID", "u" + std::to_string(t * 100 + i)},
                                                        {"custom", {{"n", 1}}}}));
      }
      // With the 50% rollout, the odd versions give each user its fixed answer.
      std::vector<int> odd_answer(users.size(), -1);
      size_t i = 0;
      while (!done.load(std::memory_order_relaxed)) {
        // The snapshot is held through the evaluation, so the gate and the time checked below
        // belong to the same version even if a swap happens meanwhile.
        SpecsSnapshot snap = store.read();
        if (!snap) continue;
        const TestUser& user = *users[i % users.size()];
        EvaluatorContext ctx(user.get(), *snap->values, cache);
        Result<bool> r = Evaluator::evaluate(ctx, "g", SpecKind::Gate);
        const bool odd = snap->values->time % 2 == 1;
        if (!r.ok() || !r.value()) {
          ++wrong;
        } else if (!odd) {
          // Even versions have no rules, so the gate must fall through to its default.
          if (ctx.result.bool_value || ctx.result.rule_id->as_str() != "default") ++wrong;
        } else {
          int& seen = odd_answer[i % users.size()];
          // The first answer under an odd version becomes the expected one for that user; -1 means
          // none seen yet.
          if (seen == -1) seen = ctx.result.bool_value;
          if (seen != ctx.result.bool_value || ctx.result.rule_id->as_str() != "r") ++wrong;
        }
        ++evaluations;
        ++i;
      }
    });
  }
  for (uint64_t k = 2; k <= 300; ++k) {
    // Readers get a few evaluations in between each swap however the machine schedules them.
    while (evaluations.load() < static_cast<long>(k) * 4) std::this_thread::yield();
    if (!store.set_values({specs::ResponseData::from_cursor(version(k)), SpecsSource::Kind::Network, 0, {}}).ok()) {
      // An ASSERT would return with the readers still joinable, and destroying such threads
      // terminates the process. Recording the failure and breaking leads to the joins instead.
      ADD_FAILURE() << "set_values failed at version " << k;
      break;
    }
  }
  while (evaluations.load() <= 1000) std::this_thread::yield();
  // Must precede the joins, since the readers loop until they see it.
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(evaluations.load(), 1000);
  EXPECT_EQ(store.read()->values->time, 300u);
}

}  // namespace
}  // namespace tavrilo::eval
