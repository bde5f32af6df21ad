/*
 * Reads whole response bodies through the full, the no-updates and the partial reader and checks
 * which of them fail and with what message. Most bodies come from response_json, which starts with
 * the required members and lets a case replace or remove some; array forms and broken texts are
 * written out by hand. The tests also read one ResponseData several times, from memory and from a
 * temporary file, so they depend on each read starting at the top of the body. The last test reads
 * a generated response and follows its rules into the condition map.
 */
#include "specs/specs_response.h"

#include <gtest/gtest.h>

#include "../../../tools/specs_gen.h"
#include "specs_fixtures.h"

namespace tavrilo::specs {
namespace {

using testing::read_response;
using testing::response_json;

// One row of the table: `fields` is laid over the default members of response_json, and `error` is
// a part of the expected message, not all of it.
struct TopCase {
  const char* name;
  std::map<std::string, std::string> fields;
  const char* error;  // nullptr: the read succeeds
};

TEST(SpecsResponse, TopLevelFieldRules) {
  // Null is accepted for the optional checksum but not for feature_gates or has_updates. A broken
  // override rule fails the whole response, unlike a broken spec, which is only left out. Unknown
  // keys are skipped whatever their type, yet the nesting limit still applies while skipping, so
  // 130 nested arrays under an unknown key are an error.
  const TopCase cases[] = {
      {"minimal", {}, nullptr},
      {"missing experiment_to_layer", {{"experiment_to_layer", ""}}, "missing field `experiment_to_layer`"},
      {"missing time", {{"time", ""}}, "missing field `time`"},
      {"negative time", {{"time", "-1"}}, "invalid value"},
      {"fractional time", {{"time", "1.5"}}, "invalid type"},
      {"null checksum", {{"checksum", "null"}}, nullptr},
      {"null feature_gates", {{"feature_gates", "null"}}, "invalid type"},
      {"array feature_gates", {{"feature_gates", "[]"}}, "invalid type"},
      {"null has_updates", {{"has_updates", "null"}}, "invalid type"},
      {"unknown keys of any type", {{"zz_unknown", "{\"a\":[1,{\"b\":null}]}"}, {"aa_other", "7"}}, nullptr},
      {"bad diagnostics value", {{"diagnostics", "{\"dcs\":\"x\"}"}}, "invalid type"},
      {"override_rules as array", {{"override_rules", "[]"}}, "expected a map"},
      {"bad override rule", {{"override_rules", "{\"o\":{\"name\":\"x\"}}"}}, "missing field `passPercentage`"},
      {"deeply nested unknown", {{"zz", std::string(130, '[') + std::string(130, ']')}}, "recursion limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_response(response_json(c.fields));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(SpecsResponse, OptionalFieldsAndValues) {
  // The time given is the largest 64-bit unsigned number, which a detour through a double would
  // not keep exactly. The keys repeated inside sdk_flags and experiment_to_layer are map data,
  // where the last value wins; a repeated member of the response itself is an error, as the next
  // test shows.
  auto r = read_response(response_json({{"checksum", "null"},
                                        {"diagnostics", "{\"dcs\":100,\"x\":0.5}"},
                                        {"time", "18446744073709551615"},
                                        {"sdk_flags", "{\"a\":true,\"a\":false}"},
                                        {"experiment_to_layer", "{\"e\":\"l1\",\"e\":\"l2\"}"},
                                        {"app_id", "\"app\""}}));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& v = r.value();
  EXPECT_FALSE(v.checksum.has_value());
  EXPECT_EQ(v.time, UINT64_MAX);
  EXPECT_DOUBLE_EQ(v.diagnostics->at("dcs"), 100.0);
  EXPECT_FALSE(v.sdk_flags->at("a"));  // a repeated map key keeps its last value
  EXPECT_EQ(v.experiment_to_layer.at("e"), "l2");
  EXPECT_EQ(v.app_id->json_value(), "app");
  EXPECT_FALSE(v.param_stores.has_value());
  EXPECT_FALSE(v.session_replay_info.has_value());
}

TEST(SpecsResponse, RepeatedTopLevelKeyFailsEvenAfterNull) {
  std::string json = response_json();
  // Position 1 is just after the opening brace, and the trailing comma joins the pair to the
  // members that follow. The first checksum is null, so a reader that looked for a duplicate by
  // asking whether a value was already stored would miss it; the key itself has to be remembered.
  json.insert(1, "\"checksum\":null,\"checksum\":\"x\",");
  auto r = read_response(json);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("duplicate field `checksum`"), std::string::npos);
  EXPECT_TRUE(r.error().has_position());
}

TEST(SpecsResponse, ArrayForm) {
  // In the array form the position alone decides the member, so optional ones need a null to hold
  // their place. These are the first 15 values, with the required experiment_to_layer at index 4;
  // the tail adds 10 more, which makes 25.
  std::string nulls15;
  for (int i = 0; i < 15; ++i) nulls15 += i == 4 ? "{\"e\":\"l\"}," : "null,";
  // 16 checksum .. 25 time
  std::string tail = "\"c\",null,{},{},{},false,{},null,null,5";
  auto ok = SpecsResponseFull::deserialize_json_text("[" + nulls15 + tail + "]");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok.value().time, 5u);
  EXPECT_EQ(ok.value().experiment_to_layer.at("e"), "l");
  EXPECT_EQ(*ok.value().checksum, "c");

  // Without the final 5 there are 24 values, and the message names the 25 that are needed. One
  // extra value, 26 in all, fails as well.
  auto short_form = SpecsResponseFull::deserialize_json_text("[" + nulls15 + "\"c\",null,{},{},{},false,{},null,null]");
  ASSERT_FALSE(short_form.ok());
  EXPECT_NE(short_form.error().message.find("struct SpecsResponseFull with 25 elements"), std::string::npos)
      << short_form.error().message;
  auto long_form = SpecsResponseFull::deserialize_json_text("[" + nulls15 + tail + ",1]");
  EXPECT_FALSE(long_form.ok());
}

TEST(SpecsResponse, BodyThatIsNotJsonFails) {
  // "null" and "[]" are valid JSON on their own but hold no response, so they have to fail just
  // like the cut-off texts.
  for (const char* body : {"", "{", "{\"has_updates\":true", "null", "[]", "{} x"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(read_response(body).ok());
  }
}

TEST(SpecsResponseNoUpdates, Probe) {
  struct Case {
    const char* body;
    int expect;  // 0 false, 1 true, -1 error
  };
  // The array form holds has_updates as its only value, so a second one is an error. The probe
  // does not stop at the first has_updates it meets: a second copy or text after the closing brace
  // turns an answer already seen into an error.
  const Case cases[] = {
      {"{\"has_updates\": false}", 0},
      {"{\"has_updates\": false, \"time\": 5}", 0},
      {"{\"x\":{\"deep\":[1,2]},\"has_updates\":true}", 1},
      {"[false]", 0},
      {"[false, 1]", -1},
      {"{\"has_updates\": false} trailing", -1},
      {"{\"has_updates\": false, \"has_updates\": true}", -1},
      {"{\"time\": 5}", -1},
      {"{\"has_updates\": \"false\"}", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ResponseData data = ResponseData::from_cursor(c.body);
    // Taking three bytes first leaves the body's read position away from the start, as an earlier
    // reader would.
    char skip[3];
    (void)data.body().read(skip, 3);  // the probe starts from the top anyway
    auto r = SpecsResponseNoUpdates::deserialize_json_reader(data);
    if (c.expect < 0) {
      // The result is a variant of a bool and an error, so a failed probe cannot be mistaken for
      // "no updates".
      ASSERT_TRUE(std::holds_alternative<SpecsResponseNoUpdates::ProbeError>(r));
      EXPECT_EQ(std::get<SpecsResponseNoUpdates::ProbeError>(r).kind, SpecsResponseNoUpdates::ProbeError::Kind::Json);
    } else {
      ASSERT_TRUE(std::holds_alternative<bool>(r));
      EXPECT_EQ(std::get<bool>(r), c.expect == 1);
    }
  }
}

TEST(SpecsResponseNoUpdates, ShortFormFailsTheFullReadButProbesAsNoUpdates) {
  // The body lacks the other required members, so the full read fails. The probe then gets an
  // answer from the same data, which lets a caller try the full read first and fall back to the
  // probe.
  ResponseData data = ResponseData::from_cursor("{\"has_updates\": false}");
  auto full = SpecsResponseFull::deserialize_json_reader(data);
  ASSERT_FALSE(full.ok());
  auto probe = SpecsResponseNoUpdates::deserialize_json_reader(data);
  ASSERT_TRUE(std::holds_alternative<bool>(probe));
  EXPECT_FALSE(std::get<bool>(probe));
}

TEST(SpecsResponse, SpooledBodyReadsLikeInMemory) {
  const std::string json = response_json({{"feature_gates", "{\"g\":" + testing::spec_json() + "}"}});
  auto made = TempFileBody::create();
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made.value()->append(json).ok());
  // The file body is moved into the response data, so `made` no longer owns it after this line.
  ResponseData data = ResponseData::from_stream(std::move(made.value()), std::nullopt);
  auto r = SpecsResponseFull::deserialize_json_reader(data);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_NE(r.value().feature_gates.find("g"), nullptr);
  auto again = SpecsResponseFull::deserialize_json_reader(data);  // readable more than once
  EXPECT_TRUE(again.ok());
}

TEST(SpecsResponsePartial, TextAndTreeReadersAgree) {
  // feature_gates is a string here, which the full reader would reject as a wrong type. The
  // partial reader has to pass over it unread.
  const std::string text = R"({"experiment_to_layer":{"e":"l"},"sdk_configs":{"n":5},"id_lists":{"a":true},
      "gcir_config":{"remove_default_value_gates":true},"override_rules":{"o":)" +
                           std::string(testing::kRuleJson) + R"(},"feature_gates":"ignored here"})";
  auto from_text = SpecsResponsePartial::deserialize_json_text(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
  auto from_tree = SpecsResponsePartial::deserialize_value_tree(ordered_json::parse(text));
  ASSERT_TRUE(from_tree.ok()) << from_tree.error().to_string();
  // One loop checks both results against the same values, so the two readers cannot drift apart
  // unnoticed.
  for (const SpecsResponsePartial* p : {&from_text.value(), &from_tree.value()}) {
    EXPECT_EQ(p->experiment_to_layer.at("e"), "l");
    EXPECT_EQ(p->sdk_configs->at("n").json_value(), 5);
    EXPECT_TRUE(p->gcir_config->remove_default_value_gates);
    EXPECT_EQ(p->override_rules->at("o").id, "rid");
  }
  EXPECT_FALSE(SpecsResponsePartial::deserialize_value_tree(ordered_json::parse("{}")).ok());  // missing e_t_l

  EXPECT_EQ(SpecsResponseFull::field_from_name("app_id"), 0);
  EXPECT_EQ(SpecsResponseFull::field_from_name("gcir_config"), 14);
  // time is a required member of the full response, yet this lookup reports it as ignored, while
  // the two names above get the numbers 0 and 14.
  EXPECT_EQ(SpecsResponseFull::field_from_name("time"), SpecsResponseFull::kIgnoredField);
}

TEST(SpecsResponse, GeneratedResponseReadsWhole) {
  specs_gen::Options o;
  o.gates = 40;
  o.configs = 20;
  o.experiments = 10;
  o.layers = 3;
  o.param_stores = 4;
  auto r = read_response(specs_gen::generate(o));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& v = r.value();
  EXPECT_EQ(v.feature_gates.size(), 40u);
  // Experiments are stored with the dynamic configs: 20 configs and 10 experiments give 30.
  EXPECT_EQ(v.dynamic_configs.size(), 30u);
  EXPECT_EQ(v.layer_configs.size(), 3u);
  EXPECT_EQ(v.param_stores->size(), 4u);
  EXPECT_TRUE(v.has_updates);
  // Every rule's condition keys resolve in the condition map.
  for (const auto& [name, spec] : v.feature_gates) {
    for (const auto& rule : spec->rules) {
      for (const auto& key : rule.conditions) EXPECT_NE(v.condition_map.get(key), nullptr) << key.as_str();
    }
  }
}

}  // namespace
}  // namespace tavrilo::specs
