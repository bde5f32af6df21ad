/*
 * Checks two shortcuts used when layer parameters are read: keeping an exposure outcome for reuse,
 * and working out the facts for de-duplication and sampling without building the exposure. The
 * first test makes an outcome from one evaluation and tries it against evaluations that differ in
 * one respect each. The second compares the directly computed facts with those taken from a fully
 * built exposure, over a grid of users, results, parameters and read modes. A new member in an
 * outcome or in the facts needs a new case here, or a difference in it would go unnoticed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/results.h"
#include "events/exposure_sampling.h"

namespace tavrilo {
namespace {

// An empty argument leaves that id out entirely instead of setting it to empty text. The custom id
// map is created just when there is a stable id to put in it.
TavriloUser user_with(const std::string& id, const std::string& stable) {
  UserData d;
  if (!id.empty()) d.user_id = DynamicValue::from_str(id);
  if (!stable.empty()) {
    d.custom_ids = OrderedDynamicValueMap();
    d.custom_ids->insert("stableID", DynamicValue::from_str(stable));
  }
  return TavriloUser::from_user_data(std::move(d));
}

eval::SecondaryExposure secondary(const char* gate, const char* value) {
  return {InternedString::from_str(gate), InternedString::from_str(value), InternedString::from_str("r")};
}

// Every member of an outcome counts: an evaluation that differs in any one of them is not
// given the kept outcome, and one that differs in none is.
TEST(LayerExposureOutcome, MatchesOnlyAnEvaluationThatGivesTheSameOutcome) {
  // The results borrow these strings, so they are declared first and outlive each result made
  // below.
  const InternedString rule = InternedString::from_str("rule_a");
  const InternedString other_rule = InternedString::from_str("rule_b");
  const InternedString delegate = InternedString::from_str("exp_a");
  const InternedString layer = InternedString::from_str("lay");
  auto params = std::make_shared<const specs::InternedList>();
  const eval::EvaluationDetails details{"Network:Recognized", 10, 20, 3};
  // Fills a result with the common starting state. has_seen_analytical_gates,
  // forward_all_exposures and the undelegated exposures are left untouched, so the cases can set
  // them and expect a difference.
  const auto base = [&](eval::EvaluatorResult& r) {
    r.name.borrow(layer);
    r.rule_id.borrow(rule);
    r.config_delegate.borrow(delegate);
    r.secondary_exposures = {secondary("g", "true")};
    r.explicit_parameters = params;
    r.parameter_rule_ids = std::unordered_map<std::string, InternedString>{{"p", other_rule}};
    r.sampling_rate = 101;
    r.version = 4;
  };
  // One named change. It may alter the result, the details or the layer name, since all three go
  // into an outcome.
  struct Case {
    const char* what;
    std::function<void(eval::EvaluatorResult&, eval::EvaluationDetails&, std::string&)> change;
  };
  using R = eval::EvaluatorResult;
  using D = eval::EvaluationDetails;
  // Where a member can be absent, absence counts as a difference of its own. An emplaced but empty
  // undelegated list differs from none, and has_seen_analytical_gates set to false differs from
  // the untouched state. The result's version (4) and the version in the details (3) are separate
  // members, so each has its case.
  const std::vector<Case> cases = {
      {"rule", [&](R& r, D&, std::string&) { r.rule_id.borrow(other_rule); }},
      {"no rule", [&](R& r, D&, std::string&) { r.rule_id.reset(); }},
      {"rule suffix", [&](R& r, D&, std::string&) { r.rule_id_suffix = "explore"; }},
      {"delegate", [&](R& r, D&, std::string&) { r.config_delegate.borrow(other_rule); }},
      {"no delegate", [&](R& r, D&, std::string&) { r.config_delegate.reset(); }},
      {"secondary value", [&](R& r, D&, std::string&) { r.secondary_exposures = {secondary("g", "false")}; }},
      {"no secondary", [&](R& r, D&, std::string&) { r.secondary_exposures.clear(); }},
      {"undelegated", [&](R& r, D&, std::string&) { r.undelegated_secondary_exposures.emplace(); }},
      {"explicit parameters", [&](R& r, D&, std::string&) { r.explicit_parameters.reset(); }},
      {"parameter rules", [&](R& r, D&, std::string&) { r.parameter_rule_ids->emplace("q", rule); }},
      {"no parameter rules", [&](R& r, D&, std::string&) { r.parameter_rule_ids.reset(); }},
      {"sampling rate", [&](R& r, D&, std::string&) { r.sampling_rate = 102; }},
      {"forward all", [&](R& r, D&, std::string&) { r.forward_all_exposures = true; }},
      {"analytical gates", [&](R& r, D&, std::string&) { r.has_seen_analytical_gates = false; }},
      {"version", [&](R& r, D&, std::string&) { r.version.reset(); }},
      {"reason", [&](R&, D& d, std::string&) { d.reason = "Network:Recognized:Persisted"; }},
      {"lcut", [&](R&, D& d, std::string&) { d.lcut = 11; }},
      {"received at", [&](R&, D& d, std::string&) { d.received_at.reset(); }},
      {"details version", [&](R&, D& d, std::string&) { d.version = 5; }},
      {"name", [&](R&, D&, std::string& n) { n = "lay2"; }},
  };
  eval::EvaluatorResult r0;
  base(r0);
  const std::shared_ptr<const LayerExposureOutcome> kept = LayerExposureOutcome::of("lay", details, &r0);
  // A second result built in the same way shows that matching goes by content and not by the
  // address of the result.
  eval::EvaluatorResult same;
  base(same);
  EXPECT_TRUE(kept->matches("lay", details, &same));
  EXPECT_FALSE(kept->matches("lay", details, nullptr));
  // An outcome made without a result matches the lack of one, and the two kinds never match each
  // other.
  const std::shared_ptr<const LayerExposureOutcome> none = LayerExposureOutcome::of("lay", details, nullptr);
  EXPECT_TRUE(none->matches("lay", details, nullptr));
  EXPECT_FALSE(none->matches("lay", details, &same));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh base, so changes do not pile up and a failure points to one
    // member.
    eval::EvaluatorResult r;
    base(r);
    eval::EvaluationDetails d = details;
    std::string name = "lay";
    c.change(r, d, name);
    EXPECT_FALSE(kept->matches(name, d, &r));
    // The changed evaluation must match its own outcome. Without this check, a matches() that
    // returned false for everything unusual would pass.
    EXPECT_TRUE(LayerExposureOutcome::of(name, d, &r)->matches(name, d, &r));
  }
}

// The facts read without building the exposure are those of the built exposure, so a read is
// de-duplicated and sampled exactly as before.
TEST(LayerParamExposure, FactsMatchTheBuiltExposure) {
  const InternedString rule = InternedString::from_str("rule_a");
  const InternedString param_rule = InternedString::from_str("rule_p");
  const InternedString empty = InternedString::from_str("");
  // has_result set to false passes a null result when the outcome is made, which is different from
  // a result without a rule.
  struct Case {
    const char* what;
    std::function<void(eval::EvaluatorResult&)> set;
    bool has_result = true;
  };
  const std::vector<Case> cases = {
      {"no result", [](eval::EvaluatorResult&) {}, false},
      {"no rule", [](eval::EvaluatorResult&) {}},
      {"rule and sampling facts",
       [&](eval::EvaluatorResult& r) {
         r.rule_id.borrow(rule);
         r.sampling_rate = 101;
         r.forward_all_exposures = false;
         r.has_seen_analytical_gates = true;
       }},
      {"suffixed rule", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(rule); r.rule_id_suffix = "explore"; }},
      {"parameter rules",
       [&](eval::EvaluatorResult& r) {
         r.rule_id.borrow(rule);
         // The map covers an ordinary rule, an empty one and a static one, while the parameter
         // "other" has no entry. The lookup therefore meets a hit of each sort and a miss.
         r.parameter_rule_ids = std::unordered_map<std::string, InternedString>{
             {"p", param_rule}, {"e", empty}, {"s", InternedString::from_static("default")}};
       }},
  };
  // Users with one id, with two ids and with none: 3 users, 5 cases, 4 parameters and 2 read modes
  // make 120 comparisons.
  for (const TavriloUser& user : {user_with("u1", ""), user_with("u1", "s1"), TavriloUser::new_empty()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      eval::EvaluatorResult r;
      c.set(r);
      LayerParamExposureData data;
      data.outcome = LayerExposureOutcome::of("lay", {}, c.has_result ? &r : nullptr);
      data.user = events::TavriloUserLoggable(user, nullptr, nullptr);
      for (const char* param : {"p", "e", "s", "other"}) {
        for (bool manual : {false, true}) {
          SCOPED_TRACE(std::string(param) + (manual ? " manual" : ""));
          // Both paths below get the same chosen rule. It is a pointer, so the outcome held in
          // data has to stay alive while it is used.
          const InternedString* chosen = layer_exposure_rule(*data.outcome, param, manual);
          // The direct path takes no manual flag, unlike the built exposure. The flag can thus
          // affect these facts through the chosen rule alone, and the loop over both modes checks
          // that this is enough.
          const events::ExposureFacts lazy = layer_param_exposure_facts(data, chosen, param);
          const events::ExposureFacts expected =
              events::exposure_facts(layer_param_exposure(data, chosen, param, manual, 1));
          EXPECT_EQ(lazy.key, expected.key);
          EXPECT_EQ(lazy.special_rule, expected.special_rule);
          // Stops the test before the pointers are followed if either side has no sampling
          // information.
          ASSERT_TRUE(lazy.info && expected.info);
          EXPECT_EQ(lazy.info->sampling_rate, expected.info->sampling_rate);
          EXPECT_EQ(lazy.info->forward_all_exposures, expected.info->forward_all_exposures);
          EXPECT_EQ(lazy.info->has_seen_analytical_gates, expected.info->has_seen_analytical_gates);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrilo
