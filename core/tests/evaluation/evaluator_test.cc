/*
 * Evaluates hand-built specs and checks the value, rule ID, exposures and flags that the evaluator
 * leaves in its context. fixture_specs() builds the JSON, specs_from() parses it, and run()
 * evaluates one name for one user and hands back an Outcome. The table test shares one parsed copy
 * across its rows, while the separate tests check what a row has no column for, such as errors,
 * delegation, merged layers and local overrides. Specs in the fixture refer to each other by name,
 * so changing one can alter the expected result of several tests.
 */
#include "eval/evaluator.h"

#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "eval/override_adapter.h"

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;

// Empty arguments leave their key out altogether instead of writing an empty string. That is how
// "c_no_op" becomes a condition with no operator at all, which the table expects to be reported as
// unsupported.
json cond(std::string type, json target, std::string op = "", std::string field = "",
          json extra = json::object()) {
  json c = {{"type", type}, {"targetValue", std::move(target)}, {"idType", "userID"}};
  if (!op.empty()) c["operator"] = op;
  if (!field.empty()) c["field"] = field;
  if (!extra.empty()) c["additionalValues"] = std::move(extra);
  return c;
}

// Builds the specs that nearly all evaluator tests share. Rules name their conditions by key in
// condition_map, and conditions name gates and experiments the same way, so a renamed key must be
// changed wherever it is used. The condition "nope" and the gate "no_such_gate" are left undefined
// on purpose, for the rows that expect an unsupported result.
json fixture_specs() {
  // With no conditions, the percentage alone decides. The user "user-1" lands in bucket 7147 of
  // 10000, so 71.48 percent (buckets below 7148) lets the user in and 71.47 percent (below 7147)
  // just keeps the user out.
  json rollout_pass = rule("r1", 71.48, json::array());
  rollout_pass["salt"] = "rule_salt";
  json rollout_fail = rollout_pass;
  rollout_fail["passPercentage"] = 71.47;
  json exp_rule = rule("exp_rule", 100, json::array({"c_public"}), {{"v", "control"}});
  // override_experiment_by_group_name() is given this name in the local override test, and the
  // delegation test expects to see it in the layer's result.
  exp_rule["groupName"] = "Control";
  exp_rule["isExperimentGroup"] = true;
  json exp = spec(json::array({exp_rule}), {{"v", "default"}}, true, "experiment");
  exp["isActive"] = true;
  exp["explicitParameters"] = {"v"};
  json delegating = rule("layer_rule", 100, json::array({"c_public"}), {{"v", "layer"}});
  // Makes layer_x hand over to exp_1. Its result therefore carries "exp_rule" and {"v":"control"},
  // not this rule's own ID and value.
  delegating["configDelegate"] = "exp_1";
  // The rules overlap so that merge order shows. Both r_a and r_b set "a", only r_b sets "b", and
  // r_no matches but has a pass percentage of 0, so its "c" must not be used.
  json new_layer = spec(json::array({rule("r_a", 100, json::array({"c_public"}), {{"a", 1}}),
                                     rule("r_b", 100, json::array({"c_public"}), {{"a", 2}, {"b", 2}}),
                                     rule("r_no", 0, json::array({"c_public"}), {{"c", 9}})}),
                        {{"a", 0}, {"b", 0}, {"c", 0}}, true, "layer");
  new_layer["useNewLayerEval"] = true;
  // Passes everyone, so the mapping from config_a to config_b takes effect. config_c is mapped
  // through the same rule, but its start_time is so far ahead that the mapping must not apply and
  // config_c answers for itself.
  json override_rule = rule("orule", 100, json::array({"c_public"}));
  // Both groups of "cmab_tie" get this same config, so neither can score higher than the other.
  // The table expects the first group, g1, to win such a tie.
  json cmab_group_config = {{"alpha", 1.0}, {"intercept", 0.0}, {"records", 1},
                            {"weightsNumerical", {{"x", 1.0}}}, {"weightsCategorical", json::object()}};
  json cmab_groups = json::array({{{"name", "first"}, {"parameterValues", {{"g", 1}}}, {"id", "g1"}},
                                  {{"name", "second"}, {"parameterValues", {{"g", 2}}}, {"id", "g2"}}});
  // Builds a cmab spec with sampleRate 0, so that no share of users is set aside for sampling in
  // the cases that compare groups.
  auto cmab = [&](bool enabled, json extra) {
    json c = {{"salt", "cmab_salt"}, {"defaultValue", {{"g", 0}}}, {"idType", "userID"}, {"enabled", enabled},
              {"version", 3}, {"sampleRate", 0.0}, {"higherIsBetter", true}, {"groups", cmab_groups}};
    // Keys in extra are added to the spec and replace a default of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
  };
  // c_bucket and c_bucket_edge sit on either side of one value. "salt.user-1" is bucket 125 of
  // 1000, so "lt 126" holds and "lt 125" does not. self_gate depends on itself through c_self, so
  // evaluating it cannot end in a normal result.
  return {
      {"condition_map",
       {{"c_public", cond("public", nullptr)},
        {"c_pass_public", cond("pass_gate", "public_gate")},
        {"c_fail_never", cond("fail_gate", "never_gate")},
        {"c_pass_segment", cond("pass_gate", "segment:seg")},
        {"c_self", cond("pass_gate", "self_gate")},
        {"c_unknown_op", cond("user_field", "x", "weird", "email")},
        {"c_no_op", cond("user_field", "x", "", "email")},
        {"c_unknown_type", cond("mystery", "x", "eq")},
        {"c_pass_missing", cond("pass_gate", "no_such_gate")},
        {"c_bucket", cond("user_bucket", 126, "lt", "", {{"salt", "salt"}})},
        {"c_bucket_edge", cond("user_bucket", 125, "lt", "", {{"salt", "salt"}})},
        {"c_exp_group", cond("experiment_group", json::array({"control"}), "any", "exp_1")}}},
      {"feature_gates",
       {{"public_gate", spec(json::array({rule("r_public", 100, json::array({"c_public"}))}))},
        {"never_gate", spec(json::array())},
        {"disabled_no_rules", spec(json::array(), false, false)},
        {"disabled_match", spec(json::array({rule("r_on", 100, json::array({"c_public"}))}), false, false)},
        {"rollout_pass", spec(json::array({rollout_pass}))},
        {"rollout_fail", spec(json::array({rollout_fail}))},
        {"zero_rollout", spec(json::array({rule("r0", 0, json::array({"c_public"}))}))},
        {"pass_outer", spec(json::array({rule("r_outer", 100, json::array({"c_pass_public"}))}))},
        {"fail_outer", spec(json::array({rule("r_fail", 100, json::array({"c_fail_never"}))}))},
        {"twice_outer", spec(json::array({rule("r_twice", 100, json::array({"c_pass_public", "c_pass_public"}))}))},
        {"segment_outer", spec(json::array({rule("r_seg", 100, json::array({"c_pass_segment"}))}))},
        {"segment:seg", spec(json::array({rule("r_in_seg", 100, json::array({"c_public"}))}))},
        {"self_gate", spec(json::array({rule("r_self", 100, json::array({"c_self"}))}))},
        {"missing_condition", spec(json::array({rule("r_m", 100, json::array({"nope"}))}))},
        {"unknown_op", spec(json::array({rule("r_u", 100, json::array({"c_unknown_op"}))}))},
        {"no_op", spec(json::array({rule("r_n", 100, json::array({"c_no_op"}))}))},
        {"unknown_type", spec(json::array({rule("r_t", 100, json::array({"c_unknown_type"}))}))},
        {"missing_gate", spec(json::array({rule("r_mg", 100, json::array({"c_pass_missing"}))}))},
        {"bucket_gate", spec(json::array({rule("r_b", 100, json::array({"c_bucket"}))}))},
        {"bucket_edge", spec(json::array({rule("r_be", 100, json::array({"c_bucket_edge"}))}))},
        {"in_control", spec(json::array({rule("r_ctl", 100, json::array({"c_exp_group"}))}))}}},
      {"dynamic_configs",
       {{"config_a", spec(json::array({rule("ra", 100, json::array({"c_public"}), {{"a", 1}})}), {{"a", 0}}, true,
                          "dynamic_config")},
        {"config_b", spec(json::array({rule("rb", 100, json::array({"c_public"}), {{"b", 1}})}), {{"b", 0}}, true,
                          "dynamic_config")},
        {"config_c", spec(json::array(), {{"c", 0}}, true, "dynamic_config")},
        {"exp_1", exp}}},
      {"layer_configs",
       {{"layer_x", spec(json::array({delegating}), {{"v", "layer_default"}}, true, "layer")},
        {"new_layer", new_layer}}},
      {"experiment_to_layer", {{"exp_1", "layer_x"}}},
      {"override_rules", {{"orule", override_rule}}},
      {"overrides", json::parse(R"({
         "config_a": [{"new_config_name": "config_b", "rules": [{"rule_name": "orule"}]}],
         "config_c": [{"new_config_name": "config_b", "rules": [{"rule_name": "orule", "start_time": 99999999999999}]}]
       })")},
      {"cmab_configs",
       {{"cmab_off", cmab(false, json::object())},
        {"cmab_targeted", cmab(true, {{"targetingGateName", "never_gate"}})},
        {"cmab_tie", cmab(true, {{"config", {{"g1", cmab_group_config}, {"g2", cmab_group_config}}}})}}},
  };
}

// What one evaluation gave. When ok is false only error is filled in, and found and result keep
// their defaults, so tests check ok first.
struct Outcome {
  bool ok = false;
  std::string error;
  bool found = false;
  EvaluatorResult result;
};

// Uses a new cache and user for each call, so no cached digest carries over from one evaluation to
// the next. A null overrides pointer means that only the specs answer.
Outcome run(const specs::SpecsResponseFull& data, const json& user_json, std::string_view name, SpecKind kind,
            OverrideAdapter* overrides = nullptr) {
  EvaluatorHashCache cache;
  TestUser user(user_json);
  EvaluatorContext ctx(user.get(), data, cache);
  ctx.override_adapter = overrides;
  Outcome o;
  Result<bool> r = Evaluator::evaluate(ctx, name, kind);
  o.ok = r.ok();
  if (!r.ok()) {
    o.error = r.error().to_string();
    return o;
  }
  o.found = r.value();
  // The context is local to this call, so its result is moved out before the context is destroyed.
  o.result = std::move(ctx.result);
  return o;
}

// One table row: the evaluation to run and what it must leave behind. A rule_id or json_value of
// "none" stands for a field that was not set, and exposures uses the format of exposures_text().
struct Case {
  const char* name;
  SpecKind kind;
  const char* user;
  bool needs_views;  // the unit id or a field must be read as text
  bool found;
  bool value;
  const char* rule_id;
  const char* json_value;
  const char* exposures;
  // Last and defaulted, so that only rows expecting an unsupported result need to spell it out.
  bool unsupported = false;
};

class EvaluatorTableTest : public ::testing::TestWithParam<Case> {
 protected:
  // Parsed once for the whole suite instead of once per row. Rows can share it because it is
  // const.
  static void SetUpTestSuite() { data_ = specs_from(fixture_specs()); }
  static inline std::shared_ptr<const specs::SpecsResponseFull> data_;
};

TEST_P(EvaluatorTableTest, Evaluates) {
  const Case& c = GetParam();
  // The bucket and experiment group rows depend on reading the user ID as text, so without views
  // their expected values would not hold.
  if (c.needs_views && !kValuesHaveViews) GTEST_SKIP() << "user values carry no text views in this build";
  Outcome o = run(*data_, json::parse(c.user), c.name, c.kind);
  // Stops here on an error, since the remaining fields would be defaults and only add misleading
  // failures.
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.found, c.found);
  EXPECT_EQ(o.result.bool_value, c.value);
  EXPECT_EQ(o.result.rule_id ? std::string(o.result.rule_id->as_str()) : "none", c.rule_id);
  EXPECT_EQ(value_text(o.result), c.json_value);
  EXPECT_EQ(exposures_text(o.result.secondary_exposures), c.exposures);
  EXPECT_EQ(o.result.unsupported, c.unsupported);
}

// The bucket numbers quoted in this file for the rollout and bucket gates were worked out for this
// ID, so changing it breaks those rows.
constexpr const char* kUser1 = R"({"userID": "user-1"})";

// Some rows need a second look. "fail_outer" is true because fail_gate turns never_gate's false
// into a match. "twice_outer" expects the same exposure twice, so repeats are not merged, while
// "segment_outer" expects none for a "segment:" gate. "disabled_match" still passes by its rule;
// only a disabled gate with no rules reports "disabled". "in_control" matches although the target
// is "control" and the group is named "Control". Config, experiment and layer rows expect a false
// bool_value even where a rule passed, with "cmab_tie" as the exception.
INSTANTIATE_TEST_SUITE_P(
    Specs, EvaluatorTableTest,
    ::testing::Values(
        Case{"public_gate", SpecKind::Gate, kUser1, false, true, true, "r_public", "true", ""},
        Case{"unknown", SpecKind::Gate, kUser1, false, false, false, "none", "none", ""},
        Case{"never_gate", SpecKind::Gate, kUser1, false, true, false, "default", "false", ""},
        Case{"disabled_no_rules", SpecKind::Gate, kUser1, false, true, false, "disabled", "false", ""},
        Case{"disabled_match", SpecKind::Gate, kUser1, false, true, true, "r_on", "true", ""},
        // "spec_salt.rule_salt.user-1" buckets to 7147 of 10000.
        Case{"rollout_pass", SpecKind::Gate, kUser1, true, true, true, "r1", "true", ""},
        Case{"rollout_fail", SpecKind::Gate, kUser1, true, true, false, "r1", "false", ""},
        Case{"zero_rollout", SpecKind::Gate, kUser1, false, true, false, "r0", "false", ""},
        Case{"pass_outer", SpecKind::Gate, kUser1, false, true, true, "r_outer", "true", "public_gate:true:r_public"},
        Case{"fail_outer", SpecKind::Gate, kUser1, false, true, true, "r_fail", "true", "never_gate:false:default"},
        Case{"twice_outer", SpecKind::Gate, kUser1, false, true, true, "r_twice", "true",
             "public_gate:true:r_public,public_gate:true:r_public"},
        Case{"segment_outer", SpecKind::Gate, kUser1, false, true, true, "r_seg", "true", ""},
        Case{"missing_condition", SpecKind::Gate, kUser1, false, true, false, "none", "none", "", true},
        Case{"unknown_op", SpecKind::Gate, kUser1, false, true, false, "none", "none", "", true},
        Case{"no_op", SpecKind::Gate, kUser1, false, true, false, "none", "none", "", true},
        Case{"unknown_type", SpecKind::Gate, kUser1, false, true, false, "none", "none", "", true},
        Case{"missing_gate", SpecKind::Gate, kUser1, false, true, false, "none", "none", "", true},
        // "salt.user-1" buckets to 125 of 1000.
        Case{"bucket_gate", SpecKind::Gate, kUser1, true, true, true, "r_b", "true", ""},
        Case{"bucket_edge", SpecKind::Gate, kUser1, true, true, false, "default", "false", ""},
        Case{"in_control", SpecKind::Gate, kUser1, true, true, true, "r_ctl", "true", ""},
        Case{"exp_1", SpecKind::Experiment, kUser1, false, true, false, "exp_rule", R"({"v":"control"})", ""},
        Case{"layer_x", SpecKind::Layer, kUser1, false, true, false, "exp_rule", R"({"v":"control"})", ""},
        Case{"config_a", SpecKind::DynamicConfig, kUser1, false, true, false, "rb", R"({"b":1})", ""},
        Case{"config_c", SpecKind::DynamicConfig, kUser1, false, true, false, "default", R"({"c":0})", ""},
        Case{"cmab_off", SpecKind::Experiment, kUser1, false, true, false, "prestart", R"({"g":0})", ""},
        Case{"cmab_targeted", SpecKind::Experiment, kUser1, false, true, false, "inlineTargetingRules",
             R"({"g":0})", "never_gate:false:default"},
        Case{"cmab_tie", SpecKind::Experiment, kUser1, false, true, true, "g1", R"({"g":1})", ""}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        // GoogleTest accepts only letters, digits and underscores in these names. The cast matters
        // because isalnum() is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      // Parameterized test names must be unique, and the index keeps them so if one spec gets a
      // second row. The first row becomes "public_gate_0".
      return n + "_" + std::to_string(info.index);
    });

// self_gate asks c_self, which asks self_gate again, so only the depth limit ends the recursion.
// It must surface as an error and not as a gate that is merely false.
TEST(EvaluatorTest, SelfReferenceEndsWithDepthError) {
  auto data = specs_from(fixture_specs());
  Outcome o = run(*data, json::parse(kUser1), "self_gate", SpecKind::Gate);
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Tavrilo Evaluation Depth Exceeded");
}

// After delegation the result mixes two specs. The name stays "layer_x", while the group name and
// the single explicit parameter "v" come from exp_1.
TEST(EvaluatorTest, DelegationKeepsLayerFieldsAndExplicitParameters) {
  auto data = specs_from(fixture_specs());
  Outcome o = run(*data, json::parse(kUser1), "layer_x", SpecKind::Layer);
  ASSERT_TRUE(o.ok);
  ASSERT_TRUE(o.result.config_delegate);
  EXPECT_EQ(o.result.config_delegate->as_str(), "exp_1");
  ASSERT_TRUE(o.result.name);
  EXPECT_EQ(o.result.name->as_str(), "layer_x");
  ASSERT_TRUE(o.result.explicit_parameters);
  EXPECT_EQ(o.result.explicit_parameters->size(), 1u);
  EXPECT_TRUE(o.result.is_experiment_group);
  EXPECT_TRUE(o.result.is_in_layer);
  ASSERT_TRUE(o.result.group_name);
  EXPECT_EQ(o.result.group_name->as_str(), "Control");
  // The list must be present yet empty: the layer's own rule was evaluated, but its c_public
  // condition consults no gate and so records no exposure.
  ASSERT_TRUE(o.result.undelegated_secondary_exposures);
  EXPECT_TRUE(o.result.undelegated_secondary_exposures->empty());
}

// The value comes from config_b, as the table checks, and override_config_name is what tells a
// caller that another config answered.
TEST(EvaluatorTest, ConfigMappingNamesTheTarget) {
  auto data = specs_from(fixture_specs());
  Outcome o = run(*data, json::parse(kUser1), "config_a", SpecKind::DynamicConfig);
  ASSERT_TRUE(o.ok && o.result.override_config_name);
  EXPECT_EQ(o.result.override_config_name->as_str(), "config_b");
}

// Each parameter keeps the first passing rule that sets it. r_a gives a=1, r_b then adds b=2 but
// cannot change "a", r_no passes nobody, and the default fills in c=0. parameter_rule_ids records
// that source for each parameter.
TEST(EvaluatorTest, NewLayerMergesRulesInOrderThenDefault) {
  auto data = specs_from(fixture_specs());
  Outcome o = run(*data, json::parse(kUser1), "new_layer", SpecKind::Layer);
  ASSERT_TRUE(o.ok && o.found);
  EXPECT_EQ(value_text(o.result), R"({"a":1,"b":2,"c":0})");
  ASSERT_TRUE(o.result.parameter_rule_ids);
  EXPECT_EQ(o.result.parameter_rule_ids->at("a").as_str(), "r_a");
  EXPECT_EQ(o.result.parameter_rule_ids->at("b").as_str(), "r_b");
  EXPECT_EQ(o.result.parameter_rule_ids->at("c").as_str(), "default");
}

// In a normal run public_gate passes everyone through r_public. With only_targeting_rules set,
// that rule is passed over, so the gate counts as found but has no rule ID and stays false.
TEST(EvaluatorTest, TargetingFilterWithoutTargetingRulesIsFalseAndFound) {
  auto data = specs_from(fixture_specs());
  EvaluatorHashCache cache;
  TestUser user(json::parse(kUser1));
  EvaluatorContext ctx(user.get(), *data, cache);
  // Must be set before evaluate(). The context is built by hand here because run() has no argument
  // for this flag.
  ctx.only_targeting_rules = true;
  Result<bool> r = Evaluator::evaluate(ctx, "public_gate", SpecKind::Gate);
  ASSERT_TRUE(r.ok() && r.value());
  EXPECT_FALSE(ctx.result.bool_value);
  EXPECT_FALSE(ctx.result.rule_id);
}

// Checks that the adapter is asked before the specs: public_gate is true in the specs, yet the
// override makes it false. It also checks that an override tied to one ID leaves other users
// alone.
TEST(EvaluatorTest, LocalOverridesAnswerFirst) {
  auto data = specs_from(fixture_specs());
  auto overrides = TavriloLocalOverrideAdapter::make();
  // Given without an ID, so it applies to user-1 too. The config override below is tied to user-2
  // only.
  overrides->override_gate("public_gate", false, std::nullopt);
  overrides->override_dynamic_config("config_a", json{{"o", 1}}, std::string("user-2"));
  overrides->override_experiment_by_group_name("exp_1", "Control", std::nullopt);

  Outcome gate = run(*data, json::parse(kUser1), "public_gate", SpecKind::Gate, overrides.get());
  EXPECT_FALSE(gate.result.bool_value);
  // override_reason is a C string, so its text is compared here; further down a null pointer means
  // no override answered.
  EXPECT_STREQ(gate.result.override_reason, "LocalOverride");
  EXPECT_EQ(gate.result.rule_id->as_str(), "override");

  // Matching an override to a user ID needs that ID as text, so this part runs only when views
  // exist.
  if (kValuesHaveViews) {
    Outcome mine = run(*data, json::parse(R"({"userID": "user-2"})"), "config_a", SpecKind::DynamicConfig,
                       overrides.get());
    EXPECT_EQ(value_text(mine.result), R"({"o":1})");
  }
  // For user-1 config_a still goes to config_b, but that mapping comes from the specs and must not
  // be reported as a local override.
  Outcome other = run(*data, json::parse(kUser1), "config_a", SpecKind::DynamicConfig, overrides.get());
  EXPECT_EQ(other.result.override_reason, nullptr);

  Outcome exp = run(*data, json::parse(kUser1), "exp_1", SpecKind::Experiment, overrides.get());
  EXPECT_EQ(value_text(exp.result), R"({"v":"control"})");

  overrides->remove_all_overrides();
  Outcome after = run(*data, json::parse(kUser1), "public_gate", SpecKind::Gate, overrides.get());
  EXPECT_TRUE(after.result.bool_value);
}

// Moves between the specs' answer and the override's several times. An adapter that stopped being
// consulted once it was emptied would fail at the last step.
TEST(EvaluatorTest, OverridesSetAfterRemovingAllAnswerAgain) {
  auto data = specs_from(fixture_specs());
  auto overrides = TavriloLocalOverrideAdapter::make();
  // Evaluates again on every call, so each check sees the adapter as it stands at that moment.
  auto gate = [&] { return run(*data, json::parse(kUser1), "public_gate", SpecKind::Gate, overrides.get()); };
  EXPECT_TRUE(gate().result.bool_value);
  overrides->override_gate("public_gate", false, std::nullopt);
  EXPECT_FALSE(gate().result.bool_value);
  overrides->remove_all_overrides();
  EXPECT_TRUE(gate().result.bool_value);
  overrides->override_gate("public_gate", false, std::string("user-1"));
  Outcome again = gate();
  EXPECT_FALSE(again.result.bool_value);
  EXPECT_STREQ(again.result.override_reason, "LocalOverride");
}

// The store has no parameters, so finding it can depend only on its name.
TEST(EvaluatorTest, ParameterStoreIsFoundByName) {
  json j = fixture_specs();
  j["param_stores"] = {{"store", {{"parameters", json::object()}}}};
  auto data = specs_from(j);
  EXPECT_TRUE(run(*data, json::parse(kUser1), "store", SpecKind::ParameterStore).found);
  EXPECT_FALSE(run(*data, json::parse(kUser1), "nope", SpecKind::ParameterStore).found);
}

}  // namespace
}  // namespace tavrilo::eval

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;

// Three groups share 10000 buckets 3333 at a time: bucket 9999 belongs to the last group.
TEST(CmabTest, LastBucketStaysInTheLastGroup) {
  json groups = json::array();
  // The ID is also the name and the value of "g", so a wrong pick shows which group was taken.
  for (const char* id : {"a", "b", "c"}) groups.push_back({{"name", id}, {"parameterValues", {{"g", id}}}, {"id", id}});
  json cmab = {{"salt", "cmab_salt"}, {"defaultValue", nullptr}, {"idType", "userID"}, {"enabled", true},
               {"version", 1}, {"sampleRate", 0.0}, {"higherIsBetter", true}, {"groups", groups}};
  // Only cmab_configs is given, and specs_from() fills in the other required keys. The spec has no
  // "config" for its groups, so the user's bucket decides the group.
  auto data = specs_from(json{{"cmab_configs", {{"bandit", cmab}}}});
  EvaluatorHashCache cache;
  TestUser user(json{{"userID", "u10966"}});  // "cmab_salt.u10966" is bucket 9999
  EvaluatorContext ctx(user.get(), *data, cache);
  Result<bool> r = Evaluator::evaluate(ctx, "bandit", SpecKind::Experiment);
  ASSERT_TRUE(r.ok() && r.value());
  // 9999 / 3333 is 3, one past the last index of 2. The evaluator has to keep the leftover bucket
  // in group c instead of running off the end of the list.
  EXPECT_EQ(ctx.result.rule_id->as_str(), "c");
  EXPECT_STREQ(ctx.result.rule_id_suffix, "explore");
  EXPECT_TRUE(ctx.result.bool_value);
}

}  // namespace
}  // namespace tavrilo::eval
