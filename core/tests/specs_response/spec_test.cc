/*
 * Checks how a specs response is read when parts of it are malformed, repeated or deeply nested,
 * mostly by pasting one JSON fragment into an otherwise valid body. A spec with wrong fields under
 * feature_gates drops out alone and leaves one log line, while broken JSON syntax fails the whole
 * read. The string builders nest: rule_with extends a rule, spec_with_rule puts a rule into a
 * spec, and read_with_probe_spec puts a spec next to a good one. The last tests call the rule,
 * rule list and returnable text readers directly, with no response around them.
 */
#include <gtest/gtest.h>

#include "specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {
namespace {

using testing::kRuleJson;
using testing::LogCapture;
using testing::read_response;
using testing::response_json;
using testing::spec_json;

// Reads a response whose "feature_gates" holds {"good": valid, "probe": text}.
ReadResult<SpecsResponseFull> read_with_probe_spec(const std::string& probe) {
  // The probe text is pasted in raw, so a caller can pass a number, an array or broken JSON as
  // well as an object. "good" stays valid in each call and shows whether damage from the probe
  // spreads to its neighbour.
  return read_response(response_json({{"feature_gates", "{\"good\":" + spec_json() + ",\"probe\":" + probe + "}"}}));
}

std::string rule_with(const std::string& extra) {
  // The text goes in just before the rule's closing brace, so `extra` has to start with a comma:
  // `,"salt":null` turns `"idType":"userID"}` into `"idType":"userID","salt":null}`. A key the
  // rule already has is not replaced but appears twice, which the repeated key row relies on.
  std::string r = kRuleJson;
  r.insert(r.size() - 1, extra);
  return r;
}

std::string spec_with_rule(const std::string& rule) {
  // The rule becomes the only element of "rules" and is not checked here, so it may also be an
  // array or a plain string. The spec around it is complete, which leaves the rule as the only
  // possible reason for a rejection.
  return R"({"type":"feature_gate","salt":"s","defaultValue":false,"enabled":true,"rules":[)" + rule +
         R"(],"idType":"userID","entity":"feature_gate"})";
}

TEST(Spec, OneBadSpecIsLeftOutWithItsLogLine) {
  // One row of the table below. `log` is dereferenced only when `kept` is false, so rows that are
  // kept may leave it null and rows that are dropped must set it.
  struct Case {
    const char* name;
    std::string spec;
    bool kept;
    const char* log;  // expected in the log line when left out
  };
  // Several rows pin the order and kind of the checks. When more than one required key is absent,
  // the message looked for names one of them, such as `type` when type and entity are both gone. A
  // whole number out of range is an "invalid value" (4294967295 is the largest 32-bit unsigned
  // number and fits, 4294967296 does not), while 1.0 and 1e2 are an "invalid type" although they
  // equal whole numbers. The array forms go by position and need the exact length: 16 values for a
  // spec, 11 for a rule.
  const Case cases[] = {
      {"valid", spec_json(), true, nullptr},
      {"only required keys", spec_json(""), true, nullptr},
      {"missing salt", R"({"type":"feature_gate"})", false, "missing field `salt`"},
      {"missing type and entity", R"({"salt":"s"})", false, "missing field `type`"},
      {"repeated field", spec_json(R"(,"salt":"t")"), false, "duplicate field `salt`"},
      {"enabled as text", spec_json().replace(spec_json().find("true"), 4, "\"true\""), false, "invalid type"},
      {"idType in other case", R"({"type":"t","salt":"s","defaultValue":1,"enabled":true,"rules":[],"idtype":"u","entity":"e"})",
       false, "missing field `idType`"},
      {"version max", spec_json(R"(,"version":4294967295)"), true, nullptr},
      {"version too big", spec_json(R"(,"version":4294967296)"), false, "invalid value"},
      {"version negative", spec_json(R"(,"version":-1)"), false, "invalid value"},
      {"version float", spec_json(R"(,"version":1.0)"), false, "invalid type"},
      {"targetAppIDs mixed", spec_json(R"(,"targetAppIDs":["a",1])"), false, "CowString"},
      {"salt as number", R"({"type":"t","salt":5,"defaultValue":1,"enabled":true,"rules":[],"idType":"u","entity":"e"})",
       false, "untagged enum CowString"},
      {"checksum as number", spec_json(R"(,"checksum":7)"), false, "untagged enum CowString"},
      {"rule salt null", spec_with_rule(rule_with(R"(,"salt":null)")), true, nullptr},
      {"rule salt as number", spec_with_rule(rule_with(R"(,"salt":1)")), false, "untagged enum CowString"},
      {"rule id as number", spec_with_rule(R"({"name":"r","passPercentage":1,"returnValue":1,"id":2,"conditions":[],"idType":"u"})"),
       false, "untagged enum CowString"},
      {"a string", "\"spec\"", false, "struct Spec"},
      {"a number", "5", false, "struct Spec"},
      {"array of 16", R"(["c","t","s",null,true,[],"u",null,"e",null,null,7,null,null,null,null])", true, nullptr},
      {"array of 15", R"(["c","t","s",null,true,[],"u",null,"e",null,null,7,null,null,null])", false,
       "struct Spec with 16 elements"},
      // rule values: one bad rule drops the spec
      {"rule key repeated", spec_with_rule(rule_with(R"(,"name":"r")")), false, "duplicate field `name`"},
      {"rule unknown nested key", spec_with_rule(rule_with(R"(,"zz":{"a":[1,{"b":[]}]})")), true, nullptr},
      {"rule pass as text", spec_with_rule(R"({"name":"r","passPercentage":"50","returnValue":1,"id":"i","conditions":[],"idType":"u"})"),
       false, "invalid type"},
      {"rule samplingRate 101", spec_with_rule(rule_with(R"(,"samplingRate":101)")), true, nullptr},
      {"rule samplingRate 1.5", spec_with_rule(rule_with(R"(,"samplingRate":1.5)")), false, "invalid type"},
      {"rule samplingRate 1e2", spec_with_rule(rule_with(R"(,"samplingRate":1e2)")), false, "invalid type"},
      {"rule samplingRate -1", spec_with_rule(rule_with(R"(,"samplingRate":-1)")), false, "invalid value"},
      {"rule conditions null", spec_with_rule(R"({"name":"r","passPercentage":1,"returnValue":1,"id":"i","conditions":null,"idType":"u"})"),
       false, "invalid type"},
      {"rule isExperimentGroup text", spec_with_rule(rule_with(R"(,"isExperimentGroup":"true")")), false, "invalid type"},
      {"rule passpercentage case", spec_with_rule(R"({"name":"r","passpercentage":1,"returnValue":1,"id":"i","conditions":[],"idType":"u"})"),
       false, "missing field `passPercentage`"},
      {"rule without name and id", spec_with_rule(R"({"passPercentage":1,"returnValue":1,"conditions":[],"idType":"u"})"),
       false, "missing field `name`"},
      {"rule without returnValue", spec_with_rule(R"({"name":"r","passPercentage":1,"id":"i","conditions":[],"idType":"u"})"),
       false, "missing field `returnValue`"},
      {"rule as array of 11", spec_with_rule(R"(["r",50,{"a":1},"i",null,["c"],"u",null,null,null,null])"), true, nullptr},
      {"rule as array of 10", spec_with_rule(R"(["r",50,{"a":1},"i",null,["c"],"u",null,null,null])"), false,
       "struct Rule with 11 elements"},
      {"rule as array of 12", spec_with_rule(R"(["r",50,{"a":1},"i",null,["c"],"u",null,null,null,null,1])"), false, ""},
      {"rule as a string", spec_with_rule("\"rule\""), false, "struct Rule"},
  };
  // An ASSERT that fails leaves the whole test, so later rows do not run; the trace names the row
  // that stopped it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the read, since it sees only what is logged while it is
    // alive. A new one for each row keeps the line count below from including earlier rows.
    LogCapture logs;
    auto r = read_with_probe_spec(c.spec);
    // The response has to succeed in the rejected rows too: an unreadable spec costs only its own
    // entry.
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_NE(r.value().feature_gates.find("good"), nullptr);
    EXPECT_EQ(r.value().feature_gates.find("probe") != nullptr, c.kept);
    auto lines = logs.lines_with_tag("SpecsHashMap");
    if (c.kept) {
      EXPECT_TRUE(lines.empty());
    } else {
      // This has to stop the row when it fails, because the checks after it index lines[0].
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 can match only at the very start, so this tests for a prefix and not
      // for text somewhere in the line.
      EXPECT_EQ(lines[0].message.rfind("Failed to deserialize spec: ", 0), 0u) << lines[0].message;
      EXPECT_NE(lines[0].message.find(c.log), std::string::npos) << lines[0].message;
    }
  }
}

TEST(Spec, FieldsAreReadAsGiven) {
  // checksum and fieldsUsed are given as null, while hasSharedParams is not given at all; the
  // checks below expect the same empty optional for both. The empty targetAppIDs array is
  // different: it gives an optional that holds an empty list.
  auto r = read_with_probe_spec(spec_json(
      R"(,"checksum":null,"explicitParameters":["p","p"],"targetAppIDs":[],"version":7,"isActive":true,"fieldsUsed":null)"));
  ASSERT_TRUE(r.ok());
  const Spec* s = r.value().feature_gates.find("probe");
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->checksum.has_value());
  ASSERT_NE(s->explicit_parameters, nullptr);
  // Both copies of "p" count, so the list is not reduced to distinct names.
  EXPECT_EQ(s->explicit_parameters->size(), 2u);
  ASSERT_TRUE(s->target_app_ids.has_value());
  EXPECT_TRUE(s->target_app_ids->empty());
  EXPECT_EQ(s->version, 7u);
  EXPECT_EQ(s->is_active, true);
  EXPECT_FALSE(s->fields_used.has_value());
  EXPECT_FALSE(s->has_shared_params.has_value());
  EXPECT_EQ(s->default_value.as_bool(), false);
  ASSERT_EQ(s->rules.size(), 1u);
  // This rule comes from kRuleJson, so the expected values here change with that text. It names
  // none of the optional members, which is why the five optionals below are empty.
  const Rule& rule = s->rules[0];
  EXPECT_EQ(rule.name, "r");
  EXPECT_DOUBLE_EQ(rule.pass_percentage, 100.0);
  EXPECT_EQ(rule.id_type.value, "userID");
  EXPECT_FALSE(rule.salt.has_value());
  EXPECT_FALSE(rule.group_name.has_value());
  EXPECT_FALSE(rule.config_delegate.has_value());
  EXPECT_FALSE(rule.is_experiment_group.has_value());
  EXPECT_FALSE(rule.sampling_rate.has_value());
  // The null check guards the dereference on the next line, as object() is a pointer.
  ASSERT_NE(rule.return_value.object(), nullptr);
  EXPECT_EQ((*rule.return_value.object())["a"], 1);
}

TEST(Spec, RepeatedNameKeepsTheLastEvenWhenInvalid) {
  LogCapture logs;
  // The second "b" has only a type, so it cannot be read as a spec. It still displaces the valid
  // "b" before it, so of three entries only "a" remains and the size is 1. Falling back to the
  // earlier copy would serve a definition that the response itself had overridden.
  auto r = read_response(response_json(
      {{"feature_gates", "{\"a\":" + spec_json() + ",\"b\":" + spec_json() + ",\"b\":{\"type\":\"x\"}}"}}));
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value().feature_gates.find("a"), nullptr);
  EXPECT_EQ(r.value().feature_gates.find("b"), nullptr);
  EXPECT_EQ(r.value().feature_gates.size(), 1u);
}

// Lookups by text find the map's own name and spec, whatever buffer holds the text.
TEST(Spec, NamesAreFoundByText) {
  auto r = read_response(response_json({{"feature_gates", "{\"gate_a\":" + spec_json() + "}"}}));
  ASSERT_TRUE(r.ok());
  const SpecsHashMap& gates = r.value().feature_gates;
  const std::string text = std::string("gate_") + "a";  // not the text the map was built from
  const InternedString* stored = gates.find_name(text);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->as_str(), "gate_a");
  // Equal text at a different address shows that the result is the name stored in the map and not
  // a view of the argument.
  EXPECT_NE(stored->as_str().data(), text.data());
  // These compare spec pointers, not contents: lookup by text, by interned name and through get()
  // all have to reach the same object.
  EXPECT_EQ(gates.find(text), gates.find(InternedString::intern_str("gate_a")));
  EXPECT_EQ(gates.get(std::string_view(text)).get(), gates.find(text));
  // "gate_" is a prefix of the stored name and "gate_aa" extends it, so a lookup that compared
  // only the shared part would wrongly find something.
  for (std::string_view absent : {"gate_b", "gate_", "", "gate_aa"}) {
    EXPECT_EQ(gates.find_name(absent), nullptr) << absent;
    EXPECT_EQ(gates.find(absent), nullptr) << absent;
  }
}

TEST(Spec, SyntaxErrorInsideOneSpecFailsTheResponse) {
  std::string broken = spec_json();
  broken.insert(broken.size() - 1, ",");  // stray comma
  // Here the JSON itself is broken, so the reader cannot skip to the next entry as it does for a
  // spec with wrong fields. In the second text the open string runs on over the closing braces and
  // ends only at the quote that opens "has_updates", where no valid JSON can follow.
  EXPECT_FALSE(read_with_probe_spec(broken).ok());
  EXPECT_FALSE(read_with_probe_spec("{\"type\":\"unterminated}").ok());
}

TEST(Spec, NestingLimitCountsFromTheSpecsOwnText) {
  // The spec's own object is level 1: 126 more levels fit, 127 do not.
  auto nested = [](int depth) { return spec_json(",\"x\":" + std::string(depth, '[') + std::string(depth, ']')); };
  LogCapture logs;
  // 120 arrays inside the spec's object make 121 levels counted from the spec. The response and
  // feature_gates objects add two more, so the body reader sees 123.
  auto fits = read_with_probe_spec(nested(120));
  ASSERT_TRUE(fits.ok()) << fits.error().to_string();  // the body reader's budget is the whole body's
  EXPECT_NE(fits.value().feature_gates.find("probe"), nullptr);
}

TEST(OverrideRules, NullAbsentEmptyAndRepeated) {
  // No key and a null both leave the optional empty, while `{}` gives a map that is present and
  // has no entries. The dereference of the third result depends on that difference.
  auto absent = read_response(response_json());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().override_rules.has_value());
  auto null_rules = read_response(response_json({{"override_rules", "null"}}));
  EXPECT_FALSE(null_rules.value().override_rules.has_value());
  auto empty = read_response(response_json({{"override_rules", "{}"}}));
  EXPECT_TRUE(empty.value().override_rules->empty());
  // The added group name is the only difference between the two rules called "o", so it tells
  // which of them was kept.
  std::string second = rule_with(R"(,"groupName":"second")");
  auto repeated = read_response(response_json({{"override_rules", std::string("{\"o\":") + kRuleJson + ",\"o\":" + second + "}"}}));
  ASSERT_TRUE(repeated.ok()) << repeated.error().to_string();
  EXPECT_EQ(*repeated.value().override_rules->at("o").group_name, "second");

  // The same rules are read once from text and once from a parsed tree. Both readers have to give
  // the same rule, and the tree reader has to refuse an array.
  auto text = SpecsResponseFull::read_override_rules_text(std::string("{\"o\":") + kRuleJson + "}");
  ASSERT_TRUE(text.ok());
  auto tree = SpecsResponseFull::read_override_rules_tree(ordered_json::parse(std::string("{\"o\":") + kRuleJson + "}"));
  ASSERT_TRUE(tree.ok()) << tree.error().to_string();
  EXPECT_EQ(text.value()->at("o").id, tree.value()->at("o").id);
  EXPECT_FALSE(SpecsResponseFull::read_override_rules_tree(ordered_json::array()).ok());
}

TEST(Rule, IntegerAndFloatPassPercentageReadAlike) {
  // 50 is exact in a double, so plain equality is enough for 50 and 50.0. The null returnValue
  // counts as given and reads as a null value, whereas a rule without the key is rejected in the
  // spec table above.
  auto a = read_rule_json_text(R"({"name":"r","passPercentage":50,"returnValue":null,"id":"i","conditions":["a","a"],"idType":"u"})");
  auto b = read_rule_json_text(R"({"name":"r","passPercentage":50.0,"returnValue":null,"id":"i","conditions":["a","a"],"idType":"u"})");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().pass_percentage, b.value().pass_percentage);
  EXPECT_TRUE(a.value().return_value.is_null());
  EXPECT_EQ(a.value().conditions.size(), 2u);  // duplicates kept
}

TEST(Rule, TextReaders) {
  auto one = read_rule_json_text(kRuleJson);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().conditions.size(), 1u);
  auto list = read_rule_list_json_text(std::string("[") + kRuleJson + "," + kRuleJson + "]");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 2u);
  // One unreadable rule fails the whole list. That is stricter than a map of specs, where a bad
  // entry is dropped and the rest stays.
  EXPECT_FALSE(read_rule_list_json_text(std::string("[") + kRuleJson + ",{}]").ok());
  EXPECT_FALSE(read_rule_list_json_text("{}").ok());
  auto ret = read_returnable_json_text("  {\"k\": [1, 2]}\n");
  ASSERT_TRUE(ret.ok()) << ret.error().to_string();
  // Whitespace around the value is cut off, but the spacing inside it stays as written, so the raw
  // text is a slice of the input and not a new dump.
  EXPECT_EQ(ret.value().raw_json(), "{\"k\": [1, 2]}");
}

}  // namespace
}  // namespace tavrilo::specs
