/*
 * Checks how parameter stores are read from the `param_stores` part of a response. The kind of a
 * parameter follows from which fields are present and readable, so one test maps shapes to kinds.
 * The others check that values survive unchanged, which stores are refused, and that the last of
 * several equal names is kept.
 */
#include <gtest/gtest.h>

#include "specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {
namespace {

using testing::read_response;
using testing::response_json;

ReadResult<SpecsResponseFull> read_stores(const std::string& stores) {
  return read_response(response_json({{"param_stores", stores}}));
}

std::string store_with(const std::string& param) { return R"({"s":{"parameters":{"p":)" + param + "}}}"; }

TEST(Parameter, KindIsDecidedByShape) {
  struct Case {
    const char* json;
    int kind;  // ParameterKind, or -1: the load fails with the untagged-choice error
  };
  // A shape may suit several kinds, and the lower number then wins: with both `value` and the gate
  // fields it is 0. If a field has the wrong type, that kind drops out and later ones are tried,
  // so `gate_name` 5 with a `config_name` gives 2. For the arrays here, four elements give 0, five
  // give 2 and six give 1. In the last row the repeated `value` rules out 0, while the layer kind
  // ignores it and gives 4.
  const Case cases[] = {
      {R"({"ref_type":"static","param_type":"string","value":null})", 0},
      {R"({"ref_type":"static","param_type":"string","value":"v","gate_name":"g","pass_value":1,"fail_value":2})", 0},
      {R"({"name":"n","ref_type":"gate","param_type":"boolean","gate_name":"g","pass_value":true,"fail_value":false})", 1},
      {R"({"ref_type":"gate","param_type":"boolean","gate_name":"g","pass_value":true})", -1},
      {R"({"ref_type":"r","param_type":"p","gate_name":5,"pass_value":1,"fail_value":2,"config_name":"c","param_name":"q"})", 2},
      {R"({"ref_type":"r","param_type":"p","experiment_name":"e","param_name":"q"})", 3},
      {R"({"ref_type":"r","param_type":"p","layer_name":"l","param_name":"q"})", 4},
      {R"({"param_type":"p","value":1})", -1},
      {R"({"ref_type":"r","value":1})", -1},
      {R"(["n","r","p","c","q"])", 2},
      {R"(["n","r","p",1])", 0},
      {R"(["n","r","p","g",true,false])", 1},
      {R"("text")", -1},
      // A repeated key fails every kind that knows it.
      {R"({"ref_type":"r","param_type":"p","value":1,"value":2})", -1},
      {R"({"ref_type":"r","param_type":"p","value":1,"zz":1,"zz":2})", 0},
      {R"({"ref_type":"r","param_type":"p","value":1,"value":2,"layer_name":"l","param_name":"q"})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_stores(store_with(c.json));
    if (c.kind < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message.find("data did not match any variant of untagged enum Parameter"), std::string::npos)
          << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const Parameter& p = r.value().param_stores->at(InternedString::intern_str("s")).parameters.at("p");
    EXPECT_EQ(int(parameter_kind(p)), c.kind);
  }
}

TEST(Parameter, ValuesAreKept) {
  auto r = read_stores(store_with(R"({"ref_type":"static","param_type":"object","value":{"z":1,"a":[true,"x"]}})"));
  ASSERT_TRUE(r.ok());
  const auto& p = std::get<StaticValueParameter>(
      r.value().param_stores->at(InternedString::intern_str("s")).parameters.at("p"));
  EXPECT_FALSE(p.name.has_value());
  EXPECT_EQ(p.value.dump(), R"({"z":1,"a":[true,"x"]})");  // document order
  // By position the elements are the name, the two type fields, the config name and the parameter
  // name.
  auto arr = read_stores(store_with(R"(["n","r","p","c","q"])"));
  const auto& d = std::get<DynamicConfigParameter>(
      arr.value().param_stores->at(InternedString::intern_str("s")).parameters.at("p"));
  EXPECT_EQ(*d.name, "n");
  EXPECT_EQ(d.config_name, "c");
  EXPECT_EQ(d.param_name, "q");
}

TEST(ParameterStore, StoreRules) {
  struct Case {
    const char* stores;
    bool ok;
  };
  // `parameters` must be present, not null and given once. `version` must be an integer that fits
  // 32 unsigned bits, so 4294967295 passes, while 4294967296, -1 and even 1.0 do not. The
  // positional form needs its four places, with null allowed in the last three.
  const Case cases[] = {
      {"null", true},
      {"{}", true},
      {R"({"s":{}})", false},
      {R"({"s":{"parameters":{}}})", true},
      {R"({"s":{"parameters":{},"version":4294967295}})", true},
      {R"({"s":{"parameters":{},"version":4294967296}})", false},
      {R"({"s":{"parameters":{},"version":-1}})", false},
      {R"({"s":{"parameters":{},"version":1.0}})", false},
      {R"({"s":{"parameters":null}})", false},
      {R"({"s":[{},null,null,null]})", true},
      {R"({"s":[{}]})", false},
      {R"({"s":{"parameters":{},"parameters":{}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stores);
    auto r = read_stores(c.stores);
    // The error is read when the load failed; a good result has none to show.
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().to_string());
  }
  auto array_short = read_stores(R"({"s":[{}]})");
  EXPECT_NE(array_short.error().message.find("struct ParameterStore with 4 elements"), std::string::npos);
}

TEST(ParameterStore, RepeatedNamesKeepTheLast) {
  // The first element of the array form is the name, which shows which copy was kept. The rule
  // holds at both levels, and a later store replaces the earlier one whole instead of being merged
  // with it.
  auto r = read_stores(R"({"s":{"parameters":{"p":["a","r","p",1],"p":["b","r","p",2]},"checksum":"c1"},
                           "s":{"parameters":{"p":["c","r","p",3]},"checksum":"c2","targetAppIDs":["app"]}})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const ParameterStore& s = r.value().param_stores->at(InternedString::intern_str("s"));
  EXPECT_EQ(*s.checksum, "c2");
  EXPECT_EQ(s.target_app_ids->at(0), "app");
  EXPECT_EQ(*std::get<StaticValueParameter>(s.parameters.at("p")).name, "c");
  EXPECT_FALSE(s.version.has_value());

  // Reading a single store from its own text follows the same rule.
  auto text = read_parameter_store_json_text(R"({"parameters":{"p":["a","r","p",1],"p":["b","r","p",2]}})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*std::get<StaticValueParameter>(text.value().parameters.at("p")).name, "b");
}

}  // namespace
}  // namespace tavrilo::specs
