/*
 * Pins the JSON text that the record and specs writers produce, including key order, number format
 * and whether an absent value becomes null or is left out. Small records are written straight into
 * a string through one helper, while specs responses are parsed from JSON first and then
 * serialized again. One test goes the other way and reads a secondary exposure from text.
 */
#include <gtest/gtest.h>

#include "events/sdk_record_writers.h"
#include "events/specs_json_writer.h"

namespace tavrilo::events {
namespace {

// Runs fn on a writer that appends to a local string and returns the text. Field writers need an
// enclosing object, which the callback has to open and close itself.
template <class Fn>
std::string written(Fn&& fn) {
  std::string s;
  json::JsonWriter w(&s);
  fn(w);
  return s;
}

TEST(RecordWriters, SmallRecords) {
  // Unset optionals are written as null, so all four keys are present in either case.
  EXPECT_EQ(written([](auto& w) { write_evaluation_details(w, eval::EvaluationDetails{"Network:Recognized", {}, {}, {}}); }),
            R"({"reason":"Network:Recognized","lcut":null,"received_at":null,"version":null})");
  EXPECT_EQ(written([](auto& w) { write_evaluation_details(w, eval::EvaluationDetails{"R", 5, 6, 7}); }),
            R"({"reason":"R","lcut":5,"received_at":6,"version":7})");
  EXPECT_EQ(written([](auto& w) {
              w.begin_object();
              write_evaluated_keys_field(w, EvaluatedKeys{});
              w.end_object();
            }),
            R"({"evaluated_keys":{}})");
  EXPECT_EQ(written([](auto& w) { write_returnable(w, nullptr); }), "null");
  auto obj = specs::DynamicReturnable::from_raw_json(R"({"a":1})");
  EXPECT_EQ(written([&](auto& w) { write_returnable(w, &obj); }), R"({"a":1})");
  EXPECT_EQ(written([](auto& w) {
              w.begin_object();
              // With an override the two parts are joined by a colon, "r1" and "explore" giving
              // "r1:explore"; without one the rule ID stands alone.
              write_field(w, "ruleID", RuleIdText{InternedString::from_str("r1"), "explore"});
              write_field(w, "plain", RuleIdText{InternedString::from_str("r2"), std::nullopt});
              // JSON has no NaN, so the writer must put null to keep the text parseable.
              write_float_field(w, "f", std::nan(""));
              w.end_object();
            }),
            R"({"ruleID":"r1:explore","plain":"r2","f":null})");
}

TEST(RecordWriters, SecondaryExposureReadSkipsUnknownKeys) {
  eval::SecondaryExposure se;
  // The unknown key holds an array, so the reader has to skip a whole nested value and still pick
  // up the keys after it.
  ASSERT_TRUE(json::read_json_text(R"({"gate":"g","extra":[1],"gateValue":"true","ruleID":"r"})", se).ok());
  EXPECT_EQ(se.gate.as_str(), "g");
  EXPECT_EQ(se.gate_value.as_str(), "true");
  EXPECT_EQ(se.rule_id.as_str(), "r");
  // A string where an object is expected must fail, and the error has to name the struct being
  // read.
  auto bad = json::read_json_text(R"("x")", se);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.to_string().find("struct SecondaryExposure"), std::string::npos) << bad.to_string();
}

TEST(SpecsJsonWriter, MinimalResponseWritesOnlyTheAlwaysPresentKeys) {
  auto r = specs::SpecsResponseFull::deserialize_json_text(
      R"({"feature_gates":{},"dynamic_configs":{},"layer_configs":{},"experiment_to_layer":{},"condition_map":{},)"
      R"("has_updates":true,"time":12})");
  ASSERT_TRUE(r.ok());
  // Output follows the writer's own key order, not the input's: feature_gates came first in the
  // input but is written fourth. Absent optional parts such as param_stores get no key at all.
  EXPECT_EQ(serialize_specs_response_json_text(r.value()),
            R"({"experiment_to_layer":{},"condition_map":{},"dynamic_configs":{},"feature_gates":{},)"
            R"("has_updates":true,"layer_configs":{},"time":12})");
}

TEST(SpecsJsonWriter, SpecsRulesAndParameters) {
  auto r = specs::SpecsResponseFull::deserialize_json_text(R"({
    "feature_gates":{"g":{"type":"feature_gate","salt":"s","defaultValue":false,"enabled":true,"idType":"userID",
      "entity":"feature_gate","rules":[
        {"name":"r1","passPercentage":100,"returnValue":true,"id":"r1","conditions":["c1"],"idType":"true"},
        {"name":"r2","passPercentage":50.5,"returnValue":{"k":"v"},"id":"r2","salt":"x","conditions":[],"idType":"userID"}]}},
    "dynamic_configs":{},"layer_configs":{},"experiment_to_layer":{},"has_updates":true,"time":1,
    "condition_map":{"c1":{"type":"public","idType":"userID"}},
    "param_stores":{"ps":{"parameters":{"p":{"ref_type":"static","param_type":"string","value":"v"}}}}})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  std::string text = serialize_specs_response_json_text(r.value());
  // Several values change form on the way through: passPercentage 100 becomes 100.0, the rule
  // idType "true" becomes a boolean, and the spec's idType and entity move behind its rules. Rule
  // r1 has no salt and gets no salt key, while r2 keeps its "x".
  EXPECT_NE(text.find(R"("feature_gates":{"g":{"type":"feature_gate","salt":"s","defaultValue":false,"enabled":true,"rules":[)"
                      R"({"name":"r1","passPercentage":100.0,"returnValue":true,"id":"r1","conditions":["c1"],"idType":true},)"
                      R"({"name":"r2","passPercentage":50.5,"returnValue":{"k":"v"},"id":"r2","salt":"x","conditions":[],"idType":"userID"}],)"
                      R"("idType":"userID","entity":"feature_gate"}})"),
            std::string::npos)
      << text;
  // Conditions differ from rules here: missing fields are written as null instead of being
  // dropped.
  EXPECT_NE(text.find(R"("condition_map":{"c1":{"type":"public","targetValue":null,"operator":null,"field":null,)"
                      R"("additionalValues":null,"idType":"userID","checksum":null}})"),
            std::string::npos)
      << text;
  // The store is present, so its key is written, and the missing name, targetAppIDs, version and
  // checksum inside it appear as null.
  EXPECT_NE(text.find(R"("param_stores":{"ps":{"parameters":{"p":{"name":null,"ref_type":"static","param_type":"string","value":"v"}},)"
                      R"("targetAppIDs":null,"version":null,"checksum":null}})"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tavrilo::events
