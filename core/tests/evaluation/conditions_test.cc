/*
 * Evaluates single conditions through the real evaluator, by wrapping each one in a minimal gate
 * whose value equals the condition's outcome. A table of condition and user pairs covers the
 * operators and value sources, and separate tests cover buckets, country lookup and ID lists,
 * where a shared table or list membership also matters. The check helper builds the specs, cache,
 * user and context anew for each call, so no evaluator state that it creates passes from one case
 * to the next.
 */
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "eval/id_lists.h"

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;

// One row of the operator table. The condition and the user stay JSON text until the test parses
// them, which keeps a row readable and lets a failure print both.
struct OpCase {
  // Becomes part of the gtest name, so it must be unique in the table and use only letters, digits
  // and underscores.
  const char* label;
  const char* condition;  // JSON of the condition (idType defaults to userID)
  const char* user;
  bool want;
};

// Outcome of one check. When ok is false only error has a meaning; the two flags are then just set
// to false.
struct CheckResult {
  bool ok;
  bool value;
  bool unsupported;
  std::string error;
};

// Puts the condition in a rule with a 100% pass rate, as the only rule of gate g, so neither
// rollout nor another rule can change the outcome: the gate is on exactly when the condition
// holds. The clock and the ID lists are passed in, which keeps time and segment conditions
// repeatable.
CheckResult check(const json& condition, const json& user_json, int64_t now_ms = 0, const IdLists* lists = nullptr) {
  json c = condition;
  // Added only when absent, so a case can still name its own unit, as unit_id_custom does with
  // companyID.
  if (!c.contains("idType")) c["idType"] = "userID";
  auto data = specs_from(json{{"condition_map", {{"c", c}}},
                              {"feature_gates", {{"g", spec(json::array({rule("r", 100, json::array({"c"}))}))}}}});
  EvaluatorHashCache cache;
  TestUser user(user_json);
  EvaluatorContext ctx(user.get(), *data, cache);
  // The clock and the lists have to be in the context before evaluate runs, because the conditions
  // read them from there.
  ctx.now_ms = now_ms;
  ctx.id_lists = lists;
  Result<bool> r = Evaluator::evaluate(ctx, "g", SpecKind::Gate);
  // An evaluation error is kept apart from a condition that does not hold; both would otherwise
  // look like false.
  if (!r.ok()) return CheckResult{false, false, false, r.error().to_string()};
  return CheckResult{true, ctx.result.bool_value, ctx.result.unsupported, ""};
}

class OperatorTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(OperatorTest, Compares) {
  const OpCase& c = GetParam();
  // The fixed clock makes current_time_after exact: its target, 1699999999999, lies 1 ms before
  // now.
  CheckResult r = check(json::parse(c.condition), json::parse(c.user), 1700000000000);
  ASSERT_TRUE(r.ok) << r.error;
  // An operator that the evaluator does not support could also end in false and pass a case that
  // expects false, so this rules it out.
  EXPECT_FALSE(r.unsupported);
  EXPECT_EQ(r.value, c.want) << c.condition << " with " << c.user;
}

// Builds the JSON of a user_field condition by joining adjacent string literals, so the arguments
// must be literals too. The target is pasted in as raw JSON: "5" becomes the number 5, while a
// text target has to bring its own quotes, as "\"1.2.0\"" does.
#define UFF(field, op, target) \
  R"({"type":"user_field","field":")" field R"(","operator":")" op R"(","targetValue":)" target "}"
// Uses the field f, which the cases supply under custom or privateAttributes.
#define UF(op, target) UFF("f", op, target)

// Many rows fix what happens without a usable value. Number, version and time comparisons are then
// false in either direction: with "abc" both gt 5 and lt 5 fail, and version_neq fails on "1.x".
// The text operator none is true for a missing value, unless the list contains an empty string,
// which the missing value then matches. Both array_contains_any and array_contains_none are false
// when the value is not an array. The list operators ignore case unless their name says otherwise,
// while eq respects it and also the order of array elements.
INSTANTIATE_TEST_SUITE_P(
    Operators, OperatorTest,
    ::testing::Values(
        // numbers
        OpCase{"gt", UF("gt", "5"), R"({"custom":{"f":6}})", true},
        OpCase{"gt_text_number", UF("gt", "5"), R"({"custom":{"f":"6"}})", true},
        OpCase{"gt_no_number", UF("gt", "5"), R"({"custom":{"f":"abc"}})", false},
        OpCase{"lt_no_number", UF("lt", "5"), R"({"custom":{"f":"abc"}})", false},
        OpCase{"gte_equal", UF("gte", "5"), R"({"custom":{"f":5}})", true},
        OpCase{"lte_missing", UF("lte", "5"), R"({})", false},
        // versions
        OpCase{"version_eq_short", UF("version_eq", "\"1.2.0\""), R"({"custom":{"f":"1.2"}})", true},
        OpCase{"version_eq_prerelease", UF("version_eq", "\"1.2.3\""), R"({"custom":{"f":"1.2.3-beta"}})", true},
        OpCase{"version_neq_bad_part", UF("version_neq", "\"2\""), R"({"custom":{"f":"1.x"}})", false},
        OpCase{"version_gt", UFF("appVersion", "version_gt", "\"1.9\""), R"({"appVersion":"1.10"})", true},
        OpCase{"version_lte", UFF("app_version", "version_lte", "\"1.2.3\""), R"({"appVersion":"1.2.4"})", false},
        OpCase{"version_no_text", UF("version_eq", "\"1\""), R"({})", false},
        // text lists
        OpCase{"any_ignores_case", UF("any", R"(["abc","x"])"), R"({"custom":{"f":"ABC"}})", true},
        OpCase{"any_case_sensitive", UF("any_case_sensitive", R"(["abc"])"), R"({"custom":{"f":"ABC"}})", false},
        OpCase{"any_case_sensitive_hit", UF("any_case_sensitive", R"(["ABC"])"), R"({"custom":{"f":"ABC"}})", true},
        OpCase{"any_missing", UF("any", R"(["a"])"), R"({})", false},
        OpCase{"none_missing", UF("none", R"(["a"])"), R"({})", true},
        OpCase{"none_missing_with_empty", UF("none", R"(["a",""])"), R"({})", false},
        OpCase{"none_case_sensitive", UF("none_case_sensitive", R"(["A"])"), R"({"custom":{"f":"a"}})", true},
        OpCase{"any_number_value", UF("any", R"([1,2])"), R"({"custom":{"f":2}})", true},
        // lists past a few members are probed, shorter ones scanned: both ways give the same answers
        OpCase{"any_long_list_hit", UF("any", R"(["a","b","c","d","e","f","g","h","École"])"),
               R"({"custom":{"f":"éCOLE"}})", true},
        OpCase{"any_long_list_miss", UF("any", R"(["a","b","c","d","e","f","g","h","i"])"), R"({"custom":{"f":"ab"}})",
               false},
        OpCase{"none_long_list_hit", UF("none", R"(["a","b","c","d","e","f","g","h","i"])"), R"({"custom":{"f":"I"}})",
               false},
        OpCase{"any_same_length_miss", UF("any", R"(["ab","cd"])"), R"({"custom":{"f":"AC"}})", false},
        OpCase{"any_long_text_hit", UF("any", R"(["x","a-text-longer-than-sixteen-bytes"])"),
               R"({"custom":{"f":"A-Text-Longer-Than-Sixteen-Bytes"}})", true},
        OpCase{"any_bool_value", UF("any", R"(["TRUE"])"), R"({"custom":{"f":true}})", true},
        OpCase{"any_already_lower_value", UF("any", R"(["US","ca"])"), R"({"custom":{"f":"us"}})", true},
        OpCase{"any_object_keys", UFF("country", "any", R"({"us":"1","ca":"1"})"), R"({"country":"US"})", true},
        OpCase{"starts_with", UF("str_starts_with_any", R"(["Hel"])"), R"({"custom":{"f":"hello"}})", true},
        OpCase{"ends_with", UFF("email", "str_ends_with_any", R"(["@example.com"])"), R"({"email":"a@EXAMPLE.com"})", true},
        OpCase{"contains", UF("str_contains_any", R"(["mid"])"), R"({"custom":{"f":"aMIDb"}})", true},
        OpCase{"contains_none", UF("str_contains_none", R"(["mid"])"), R"({"custom":{"f":"ab"}})", true},
        // patterns
        OpCase{"regex", UF("str_matches", R"("^a+$")"), R"({"custom":{"f":"aaa"}})", true},
        OpCase{"regex_miss", UF("str_matches", R"("^a+$")"), R"({"custom":{"f":"aab"}})", false},
        OpCase{"regex_no_text", UF("str_matches", R"("^a+$")"), R"({})", false},
        OpCase{"regex_invalid", UF("str_matches", R"("(")"), R"({"custom":{"f":"("}})", false},
        // times: 1700000000 seconds is compared as 1700000000000 ms
        OpCase{"before_seconds", UF("before", "1700000000001"), R"({"custom":{"f":1700000000}})", true},
        OpCase{"after_seconds", UF("after", "1699999999999"), R"({"custom":{"f":1700000000}})", true},
        OpCase{"before_millis", UF("before", "1700000000000"), R"({"custom":{"f":1700000000000}})", false},
        OpCase{"after_date_text", UF("after", "1704067200000"), R"({"custom":{"f":"2024-01-02T03:04:05Z"}})", true},
        OpCase{"on_same_day", UF("on", "1704067200000"), R"({"custom":{"f":1704153599999}})", true},
        OpCase{"on_next_day", UF("on", "1704067200000"), R"({"custom":{"f":1704153600000}})", false},
        OpCase{"before_no_time", UF("before", "5"), R"({"custom":{"f":"soon"}})", false},
        OpCase{"current_time_after", R"({"type":"current_time","operator":"after","targetValue":1699999999999})", "{}",
               true},
        // equality
        OpCase{"eq_null_missing", UF("eq", "null"), R"({})", true},
        OpCase{"neq_null_missing", UF("neq", "null"), R"({})", false},
        OpCase{"eq_text_case", UF("eq", R"("Abc")"), R"({"custom":{"f":"abc"}})", false},
        OpCase{"eq_text", UF("eq", R"("Abc")"), R"({"custom":{"f":"Abc"}})", true},
        OpCase{"eq_number", UF("eq", "2"), R"({"custom":{"f":2.0}})", true},
        OpCase{"eq_bool", UF("eq", "true"), R"({"custom":{"f":true}})", true},
        OpCase{"eq_bool_text", UF("eq", "true"), R"({"custom":{"f":"true"}})", false},
        OpCase{"eq_array", UF("eq", R"(["a","b"])"), R"({"custom":{"f":["a","b"]}})", true},
        OpCase{"eq_array_order", UF("eq", R"(["a","b"])"), R"({"custom":{"f":["b","a"]}})", false},
        OpCase{"eq_object", UF("eq", R"({"k":"v"})"), R"({"custom":{"f":{"k":"v"}}})", true},
        OpCase{"eq_object_extra", UF("eq", R"({"k":"v"})"), R"({"custom":{"f":{"k":"v","x":"y"}}})", false},
        // arrays
        OpCase{"array_any", UF("array_contains_any", R"(["b","z"])"), R"({"custom":{"f":["a","b"]}})", true},
        OpCase{"array_none", UF("array_contains_none", R"(["z"])"), R"({"custom":{"f":["a","b"]}})", true},
        OpCase{"array_all", UF("array_contains_all", R"(["a","b"])"), R"({"custom":{"f":["a","b","c"]}})", true},
        OpCase{"array_all_miss", UF("array_contains_all", R"(["a","q"])"), R"({"custom":{"f":["a"]}})", false},
        OpCase{"not_array_all", UF("not_array_contains_all", R"(["a","q"])"), R"({"custom":{"f":["a"]}})", true},
        OpCase{"array_any_not_array", UF("array_contains_any", R"(["a"])"), R"({"custom":{"f":"a"}})", false},
        OpCase{"array_none_not_array", UF("array_contains_none", R"(["a"])"), R"({"custom":{"f":"a"}})", false},
        // other value sources
        OpCase{"unit_id_custom", R"({"type":"unit_id","idType":"companyID","operator":"any","targetValue":["c1"]})",
               R"({"customIDs":{"companyID":"c1"}})", true},
        OpCase{"unit_id_case", R"({"type":"unit_id","idType":"COMPANYID","operator":"any","targetValue":["c1"]})",
               R"({"customIDs":{"companyid":"c1"}})", true},
        OpCase{"environment", R"({"type":"environment_field","field":"tier","operator":"eq","targetValue":"prod"})",
               R"({"tavriloEnvironment":{"tier":"prod"}})", true},
        OpCase{"private_attribute", UF("eq", R"("p")"), R"({"privateAttributes":{"f":"p"}})", true},
        OpCase{"user_id_field", R"({"type":"user_field","field":"UserID","operator":"eq","targetValue":"u"})",
               R"({"userID":"u"})", true},
        OpCase{"ua_first_party",
               R"({"type":"ua_based","field":"browser_name","operator":"any","targetValue":["Chrome"]})",
               R"({"userAgent":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"})",
               true},
        OpCase{"public", R"({"type":"public"})", "{}", true}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.label); });

TEST(ConditionsTest, BucketIsStableForSaltAndUnit) {
  // "salt.user-1" buckets to 125 of 1000.
  const json c = json::parse(R"({"type":"user_bucket","operator":"eq","targetValue":125,
                                 "additionalValues":{"salt":"salt"}})");
  // Each round gets a new cache and a new user from check, so an equal bucket must come from the
  // hash and not from a remembered result.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(check(c, json::parse(R"({"userID":"user-1"})")).value);
  // The salt is the same, so the different outcome comes from the unit ID alone.
  EXPECT_FALSE(check(c, json::parse(R"({"userID":"user-2"})")).value);
}

// When the country has to be derived from an IP address and no table is loaded, the evaluation
// returns an error instead of treating the user as not matching.
TEST(ConditionsTest, CountryWithoutLoadedTableIsAnError) {
  const json c = json::parse(R"({"type":"ip_based","field":"country","operator":"any","targetValue":["US"]})");
  CheckResult r = check(c, json::parse(R"({"ip":"1.2.3.4"})"));
  // The table is shared by the whole process, so something else may have loaded it before this
  // test. The error cannot be provoked then, and the test skips instead of failing.
  if (r.ok) GTEST_SKIP() << "the country table is loaded in this process";
  EXPECT_EQ(r.error,
            "Failed to load country lookup. Did you disable CountryLookup or did not wait for country lookup to "
            "init. Check TavriloOptions configuration");
  // An explicit country needs no lookup.
  EXPECT_TRUE(check(c, json::parse(R"({"ip":"1.2.3.4","country":"us"})")).value);
}

// Holds a single list, vips, with user-1 as its only member.
IdLists one_list() {
  auto vips = std::make_shared<IdList>(IdList::make({"vips", "u", std::nullopt, 0, 0}));
  // Lists hold hashes of the unit IDs, not the IDs themselves. A raw "user-1" inserted here would
  // not be found by the lookup.
  vips->ids.insert(id_list_hash_id("user-1"));
  return IdLists({{"vips", vips}});
}

// Checks the two segment operators against the same list: user-1 is in, user-2 is out, and each
// operator must hold for one of them. Without a unit ID they are not opposites, since
// not_in_segment_list does not hold either.
TEST(ConditionsTest, SegmentsHashTheUnitId) {
  const IdLists lists = one_list();
  // No idType is given, so check fills in userID and the hash is taken from that.
  const json in = json::parse(R"({"type":"unit_id","operator":"in_segment_list","targetValue":"vips"})");
  const json out = json::parse(R"({"type":"unit_id","operator":"not_in_segment_list","targetValue":"vips"})");
  EXPECT_TRUE(check(in, json::parse(R"({"userID":"user-1"})"), 0, &lists).value);
  EXPECT_FALSE(check(in, json::parse(R"({"userID":"user-2"})"), 0, &lists).value);
  EXPECT_TRUE(check(out, json::parse(R"({"userID":"user-2"})"), 0, &lists).value);
  EXPECT_FALSE(check(out, json::parse(R"({})"), 0, &lists).value);  // no text: both fail
  // The hash has 8 characters although the ID has 6; an entry of another length could not match
  // one made by this function.
  EXPECT_EQ(id_list_hash_id("user-1").size(), 8u);
}

// Memberships attached to the user answer a segment condition by themselves: the context gets no
// ID lists here, and user-9 still counts as a member of vips.
TEST(ConditionsTest, EnrichedMembershipBypassesHeldLists) {
  const json in = json::parse(
      R"({"type":"unit_id","idType":"userID","operator":"in_segment_list","targetValue":"vips"})");
  // Assembled by hand because check takes the user as plain JSON and hands back no context, while
  // this test has to attach memberships to the user and read id_list_source afterwards.
  auto data = specs_from(json{{"condition_map", {{"c", in}}},
                              {"feature_gates", {{"g", spec(json::array({rule("r", 100, json::array({"c"}))}))}}}});
  UserData d = user_data_from(json::parse(R"({"userID":"user-9"})"));
  // Creates the empty map inside the optional; the next line dereferences it, which is not allowed
  // while it has no value.
  d.id_list_memberships.emplace();
  (*d.id_list_memberships)[id_list_hash_id("user-9")].insert("vips");
  // Only points to d, so d has to outlive the user and the context built from it.
  EvaluationUser user{&d, nullptr, nullptr};
  EvaluatorHashCache cache;
  EvaluatorContext ctx(user, *data, cache);
  // Must run before the checks below, as it fills in the result and the source they read.
  ASSERT_TRUE(Evaluator::evaluate(ctx, "g", SpecKind::Gate).ok());
  EXPECT_TRUE(ctx.result.bool_value);
  // Shows that the answer came from the user's own memberships. The field is a C string, so the
  // text is compared and not the pointer.
  EXPECT_STREQ(ctx.id_list_source, "EnrichedIdList");
}

}  // namespace
}  // namespace tavrilo::eval
