// The value-tree writers of the specs model: member order, skipped and null
// members, field forms, and agreement with the JSON text writers.
#include <gtest/gtest.h>

#include <cmath>

#include "../../../tools/specs_gen.h"
#include "events/specs_json_writer.h"
#include "proto_test_support.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::specs {
namespace {

using nlohmann::ordered_json;
using proto::testing::response_from;

// ordered_json iterates in insertion order, so this list shows the order in which the writer added
// the members, and comparing it with a vector checks names and order together.
std::vector<std::string> keys(const ordered_json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(ValueTreeWriter, MembersOfBareRecords) {
  using V = std::vector<std::string>;
  // Records with nothing set show what happens to empty optionals. Responses, specs and rules
  // leave them out, while the parameter and the parameter store below write them as null.
  EXPECT_EQ(keys(serialize_value_tree(SpecsResponseFull::blank())),
            (V{"experiment_to_layer", "condition_map", "dynamic_configs", "feature_gates", "has_updates",
               "layer_configs", "time"}));
  EXPECT_EQ(keys(spec_value_tree(Spec{})), (V{"type", "salt", "defaultValue", "enabled", "rules", "idType", "entity"}));
  EXPECT_EQ(keys(rule_value_tree(Rule{})), (V{"name", "passPercentage", "returnValue", "id", "conditions", "idType"}));
  ordered_json p = parameter_value_tree(StaticValueParameter{std::nullopt, "static", "string", "x"});
  EXPECT_EQ(p.dump(), R"({"name":null,"ref_type":"static","param_type":"string","value":"x"})");
  EXPECT_EQ(parameter_store_value_tree(ParameterStore{}).dump(),
            R"({"parameters":{},"targetAppIDs":null,"version":null,"checksum":null})");
}

TEST(ValueTreeWriter, FieldForms) {
  Rule r;
  // A rule's idType is a DynamicString, and the text "false" comes out as the JSON boolean. The
  // spec's idType below is an interned string, and there the same text stays a string.
  r.id_type = DynamicString::from_str("false");
  // JSON has no form for NaN, so the writer has to put a null into the tree.
  r.pass_percentage = NAN;
  EXPECT_EQ(rule_value_tree(r)["idType"], ordered_json(false));
  EXPECT_TRUE(rule_value_tree(r)["passPercentage"].is_null());
  Spec s;
  s.id_type = InternedString::intern_str("false");
  EXPECT_EQ(spec_value_tree(s)["idType"], ordered_json("false"));

  SpecsResponseFull resp = response_from(
      {{"condition_map",
        {{"list", {{"type", "user_field"}, {"targetValue", {"zeta", "Alpha", "mid"}}, {"operator", "any"},
                   {"field", "true"}, {"idType", "True"}}}}},
       {"overrides", {{"c", {{{"new_config_name", "d"}, {"rules", {{{"rule_name", "r"}}, {{"rule_name", "s"},
                                                                                       {"start_time", -5}}}}}}}}}});
  ordered_json tree = serialize_value_tree(resp);
  const ordered_json& c = tree["condition_map"]["list"];
  EXPECT_EQ(c["targetValue"].dump(), R"(["zeta","Alpha","mid"])");  // array order as written, not sorted
  // Only the exact lower-case word becomes a boolean: "true" turns into true here, while "True" on
  // the next line stays text.
  EXPECT_EQ(c["field"], ordered_json(true));
  EXPECT_EQ(c["idType"], ordered_json("True"));
  // A condition writes its absent checksum as null, unlike the response, which leaves absent
  // members out.
  EXPECT_TRUE(c["checksum"].is_null());
  // The first override rule has no start_time and gets no such member, while the negative -5 of
  // the second is written unchanged.
  EXPECT_EQ(tree["overrides"]["c"][0]["rules"].dump(), R"([{"rule_name":"r"},{"rule_name":"s","start_time":-5}])");
  EXPECT_EQ(keys(tree).front(), "experiment_to_layer");  // absent optional parts are left out
}

// Specs, rules and parameter stores: where both writers write the same
// record, the text writer's output parses to the tree.
TEST(ValueTreeWriter, AgreesWithTheTextWriters) {
  specs_gen::Options o;
  o.gates = 30;
  o.configs = 15;
  o.experiments = 10;
  o.layers = 3;
  o.param_stores = 4;
  auto parsed = SpecsResponseFull::deserialize_json_text(specs_gen::generate(o));
  ASSERT_TRUE(parsed.ok());
  const SpecsResponseFull& r = parsed.value();
  // Runs a text writer on one record and parses what it wrote, so that both outputs can be
  // compared as trees and spacing does not matter.
  auto text_of = [](auto write, const auto& record) {
    std::string out;
    json::JsonWriter w(&out);
    write(w, record);
    return ordered_json::parse(out);
  };
  size_t n = 0;
  for (const SpecsHashMap* map : {&r.feature_gates, &r.dynamic_configs, &r.layer_configs}) {
    for (const auto& [name, spec] : *map) {
      // ordered_json compares objects as sequences, so members in a different order fail here as
      // well as different values.
      EXPECT_EQ(text_of(events::write_spec, *spec), spec_value_tree(*spec)) << name.as_str();
      ++n;
    }
  }
  ASSERT_TRUE(r.param_stores);
  for (const auto& [name, store] : *r.param_stores) {
    EXPECT_EQ(text_of(events::write_parameter_store, store), parameter_store_value_tree(store)) << name.as_str();
  }
  // Guards against loops that compare nothing: 30 gates, 25 configs and experiments, and 3 layers
  // make 58 specs.
  EXPECT_GT(n, 50u);
}

// The settings tree is the full tree without the entries and the response's
// own members, and reads back as the settings; a large map keeps every entry.
TEST(ValueTreeWriter, PartialTreeIsTheSettingsOfTheFullOne) {
  ordered_json sdk_configs = ordered_json::object();
  // The names run from k3000 down to k1, so the order of entry differs from a sorted order.
  for (int i = 3000; i > 0; --i) sdk_configs["k" + std::to_string(i)] = i;
  SpecsResponseFull r = response_from({{"sdk_configs", sdk_configs},
                                       {"sdk_flags", {{"f", true}}},
                                       {"checksum", "c1"}});
  ordered_json full = serialize_value_tree(r);
  // These members belong to the full tree alone. Erasing a key that is absent, such as company_id
  // here, does nothing, so the list need not match what this response sets. A member added only to
  // the full writer has to be listed here too, or the comparison below fails.
  for (const char* key : {"checksum", "company_id", "condition_map", "dynamic_configs", "feature_gates",
                          "has_updates", "layer_configs", "param_stores", "response_format", "time"}) {
    full.erase(key);
  }
  const ordered_json partial = serialize_partial_value_tree(r);
  EXPECT_EQ(partial, full);
  // The tree is const, and operator[] on a const JSON object requires the key to exist, so this
  // check has to come first and stop the test.
  ASSERT_TRUE(partial.contains("sdk_configs"));
  EXPECT_EQ(partial["sdk_configs"].size(), 3000u);
  // The partial reader refuses a tree without experiment_to_layer, so a successful read also shows
  // that the writer keeps that member although nothing set it here.
  auto read = SpecsResponsePartial::deserialize_value_tree(partial);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().sdk_flags, r.sdk_flags);
}

}  // namespace
}  // namespace tavrilo::specs
