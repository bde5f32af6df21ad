/*
 * Checks how stored experiment assignments are used, saved and deleted. What happens depends on
 * the persisted values passed with a call: none at all deletes, an empty map saves the new
 * assignment, and a map with an entry for the experiment or layer uses that entry. Enforcing
 * targeting lets a stored assignment be set aside when the user no longer qualifies. Results show
 * their source through the reason, and RecordingStorage keeps the storage calls in order.
 */
#include <gtest/gtest.h>

#include "evaluation_test_support.h"

namespace tavrilo::testing {
namespace {

// "exp" puts everyone in "Test"; its targeting rule keeps users outside the
// US out (a passing rule answers true, which is what a targeting re-check
// reads). "layer" delegates to it.
json fixture() {
  // The group takes everyone the rule before it lets through, as its condition is public.
  json group = rule("exp_test", 100, {"c_public"}, {{"v", "test"}});
  group["groupName"] = "Test";
  group["isExperimentGroup"] = true;
  // The targeting rule stands before the group rule, so a user outside the US meets it first. For
  // a US user its "none" condition fails and evaluation goes on to "exp_test".
  json exp = spec(json::array({rule("targetingGate", 100, {"c_not_us"}, true), group}),
                  {{"v", "default"}}, true, "experiment");
  exp["isActive"] = true;
  json delegating = rule("layer_rule", 100, {"c_public"}, {{"v", "layer"}});
  delegating["configDelegate"] = "exp";
  return {
      {"condition_map",
       {{"c_public", cond("public", nullptr)}, {"c_not_us", cond("user_field", {"US"}, "none", "country")}}},
      {"dynamic_configs", {{"exp", exp}}},
      {"layer_configs", {{"layer", spec(json::array({delegating}), {{"v", "layer_default"}}, true, "layer")}}},
      {"experiment_to_layer", {{"exp", "layer"}}},
  };
}

// An assignment as an earlier evaluation would have stored it, in a group
// the current specs do not have, so that its use shows.
eval::StickyValues stored_assignment(bool with_delegate = false) {
  eval::StickyValues s;
  s.value = true;
  s.json_value = specs::DynamicReturnable::from_raw_json(R"({"v":"stored"})");
  s.rule_id = InternedString::intern_str("old_rule");
  s.group_name = InternedString::intern_str("Stored");
  // Older than the time in the specs, 1767225600000, so the lcut of a result shows whether it came
  // from storage or from a new evaluation.
  s.time = 1700000000000;
  s.config_version = 4;
  // A stored layer assignment has to name the experiment it came from; for the experiment itself
  // this stays unset.
  if (with_delegate) s.config_delegate = InternedString::intern_str("exp");
  return s;
}

// nullopt and an empty map mean different things: with nullopt the client deletes the stored
// assignment, with an empty map it saves one.
ExperimentOptions with_persisted(std::optional<UserPersistedValues> values, bool enforce_targeting = false) {
  ExperimentOptions o;
  o.user_persisted_values = std::move(values);
  o.enforce_targeting = enforce_targeting;
  return o;
}

// Tries the decision on its own, with a callback in place of a real evaluation. The stored
// assignment applies unless an enforced check answers true.
TEST(EvaluationSticky, CheckWithCallbackAsksTargetingFirstThenOverrides) {
  struct Case {
    bool enforce_overrides, enforce_targeting, targeted_out, overridden;
    bool applies;
    const char* asked;  // modes asked, in order: T targeting, O override
  };
  // With nothing enforced the callback is not asked, so this assignment applies although both
  // answers would be true. With both enforced, a user who is targeted out is settled by "T" alone;
  // otherwise the override is asked next, giving "TO".
  for (const Case& k : {Case{false, false, true, true, true, ""},
                        Case{false, true, false, true, true, "T"},
                        Case{false, true, true, false, false, "T"},
                        Case{true, false, false, false, true, "O"},
                        Case{true, false, false, true, false, "O"},
                        Case{true, true, true, false, false, "T"},
                        Case{true, true, false, true, false, "TO"},
                        Case{true, true, false, false, true, "TO"}}) {
    std::string asked;
    // Records which mode was asked and answers from the case: true means targeted out in the one
    // mode and overridden in the other.
    auto reeval = [&](std::string_view name, eval::StickyReevalMode mode) {
      EXPECT_EQ(name, "exp");
      asked += mode == eval::StickyReevalMode::Targeting ? "T" : "O";
      return mode == eval::StickyReevalMode::Targeting ? k.targeted_out : k.overridden;
    };
    EXPECT_EQ(eval::PersistentValuesManager::check_with_callback(k.enforce_overrides, k.enforce_targeting, "exp", reeval),
              k.applies)
        << k.enforce_overrides << k.enforce_targeting << k.targeted_out << k.overridden;
    EXPECT_EQ(asked, k.asked);
  }
}

// Goes through the three outcomes in turn with one user. The storage call count after each step
// shows what that step wrote.
TEST(EvaluationSticky, AssignmentIsDeletedSavedThenUsed) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  const TavriloUser us = make_user({{"userID", "u1"}, {"country", "US"}});

  Experiment fresh = t.get_experiment(us, "exp");
  ASSERT_EQ(c.storage->calls.size(), 1u);
  EXPECT_EQ(c.storage->calls[0].op, "delete");
  // The key joins the user's unit ID and the ID type, here "u1" and "userID".
  EXPECT_EQ(c.storage->calls[0].key, "u1:userID");
  EXPECT_EQ(c.storage->calls[0].config, "exp");

  (void)t.get_experiment(us, "exp", with_persisted(UserPersistedValues{}));
  ASSERT_EQ(c.storage->calls.size(), 2u);
  ASSERT_EQ(c.storage->calls[1].op, "save");
  // Refers to an element of the calls vector, so it has to be read before another storage call can
  // make the vector grow.
  const eval::StickyValues& saved = *c.storage->calls[1].data;
  EXPECT_EQ(saved.group_name->as_str(), "Test");
  EXPECT_EQ(saved.rule_id->as_str(), "exp_test");
  // The saved time is the lcut of the specs that gave the assignment, not the time of the save.
  EXPECT_EQ(saved.time, fresh.details.lcut);

  Experiment sticky = t.get_experiment(us, "exp", with_persisted(UserPersistedValues{{"exp", stored_assignment()}}));
  EXPECT_EQ(c.storage->calls.size(), 2u) << "using a stored assignment writes nothing";
  EXPECT_EQ(sticky.details.reason, "Persisted");
  // Time, version, group and rule come from the stored assignment, though the current specs have
  // no such group.
  EXPECT_EQ(sticky.details.lcut, std::optional<uint64_t>(1700000000000));
  EXPECT_EQ(sticky.details.version, std::optional<uint32_t>(4));
  EXPECT_EQ(sticky.group_name, std::optional<std::string>("Stored"));
  EXPECT_EQ(sticky.rule_id, "old_rule");
  EXPECT_EQ(sticky.get("v"), json("stored"));
  EXPECT_TRUE(sticky.is_user_in_experiment);
}

TEST(EvaluationSticky, EnforceTargetingSetsTheAssignmentAsideForAUserNowTargetedOut) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  const TavriloUser us = make_user({{"userID", "u1"}, {"country", "US"}});
  const TavriloUser fr = make_user({{"userID", "u2"}, {"country", "FR"}});
  const UserPersistedValues stored{{"exp", stored_assignment()}};

  struct Case {
    const TavriloUser* user;
    bool enforce;
    const char* reason;
  };
  // The French user keeps the assignment until targeting is enforced, and is then evaluated anew.
  // The US user still qualifies, so enforcing changes nothing.
  for (const Case& k : {Case{&fr, false, "Persisted"}, Case{&fr, true, "Network:Recognized"},
                        Case{&us, true, "Persisted"}}) {
    Experiment e = t.get_experiment(*k.user, "exp", with_persisted(stored, k.enforce));
    EXPECT_EQ(e.details.reason, k.reason) << k.enforce;
  }
}

TEST(EvaluationSticky, NoUnitIdMeansNoStorageCall) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  // Has a company ID but no user ID, which is the ID the storage key is built from. Without it
  // there is no key, so neither a delete nor a save may be made.
  const TavriloUser anonymous = make_user({{"customIDs", {{"companyID", "c1"}}}});
  (void)t.get_experiment(anonymous, "exp");
  (void)t.get_experiment(anonymous, "exp", with_persisted(UserPersistedValues{}));
  (void)t.get_layer(anonymous, "layer", with_persisted(UserPersistedValues{}));
  EXPECT_TRUE(c.storage->calls.empty());
}

TEST(EvaluationSticky, LayerUsesAStoredAssignmentOfItsActiveExperiment) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  const TavriloUser us = make_user({{"userID", "u1"}, {"country", "US"}});

  (void)t.get_layer(us, "layer", with_persisted(UserPersistedValues{}));
  ASSERT_EQ(c.storage->calls.size(), 1u);
  EXPECT_EQ(c.storage->calls[0].op, "save");
  // The assignment is saved under the layer's name, not that of the experiment it delegates to.
  EXPECT_EQ(c.storage->calls[0].config, "layer");

  // The entry is keyed by the layer and carries "exp" as its delegate, which is reported as the
  // allocated experiment.
  Layer l = t.get_layer(us, "layer", with_persisted(UserPersistedValues{{"layer", stored_assignment(true)}}));
  EXPECT_EQ(l.details.reason, "Persisted");
  EXPECT_EQ(l.peek("v"), json("stored"));
  EXPECT_EQ(l.allocated_experiment_name, std::optional<std::string>("exp"));

  (void)t.get_layer(us, "layer");
  // The call before this passed no persisted values, so the layer's stored assignment is deleted,
  // as for an experiment.
  EXPECT_EQ(c.storage->calls.back().op, "delete");
}

}  // namespace
}  // namespace tavrilo::testing
