/*
 * Loads the optional settings of a specs response from JSON and checks which inputs are refused,
 * with which error, and what the accepted ones turn into. The first test puts one record at a time
 * into an otherwise plain response through response_json and read_response. The second loads
 * several records at once and looks at the values, above all at repeated keys and at null against
 * absent. The last covers DynamicReturnable, which shares equal JSON texts and falls back to an
 * empty object.
 */
#include <gtest/gtest.h>

#include "specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {
namespace {

using testing::read_response;
using testing::response_json;

// A complete, valid record that the cases alter in one place. Its groups use both accepted forms,
// an object with named fields and an array with the values in the order name, parameterValues, id.
const char* kCmab =
    R"({"salt":"s","defaultValue":{"d":1},"idType":"userID","enabled":true,"version":3,"sampleRate":1,
        "higherIsBetter":false,"groups":[{"name":"g","parameterValues":null,"id":"gid"},["g2",{"p":1},"gid2"]],
        "config":{"gid":{"alpha":0.5,"intercept":-1,"records":0,"weightsNumerical":{"age":0.25},
                         "weightsCategorical":{"country":{"US":-0.5,"CA":1}}}}})";

// Replaces the first occurrence only. The text to replace must match kCmab to the letter: if find
// comes back with npos, replace throws std::out_of_range.
std::string cmab_with(const std::string& from, const std::string& to) {
  std::string s = kCmab;
  s.replace(s.find(from), from.size(), to);
  return s;
}

// One setting, its raw JSON and a piece of the expected error. An empty piece is found in every
// message, so such a case asks only that the load fails.
struct Case {
  const char* name;
  const char* key;
  std::string json;
  const char* error;  // nullptr: loads
};

TEST(Settings, FieldRulesOfTheSmallRecords) {
  // 4294967296 is 2^32, one more than a 32-bit version can hold, and 9223372036854775808 is 2^63,
  // one more than a signed 64-bit start time. Both have the right type and so give "invalid
  // value", while 1.0 and 1.5 are floats and give "invalid type". A record written as an array
  // must have exactly as many elements as it has fields: six for the replay info load, but three
  // or seven fail. In an object, an optional field may simply be missing.
  const Case cases[] = {
      {"cmab null", "cmab_configs", "null", nullptr},
      {"cmab empty", "cmab_configs", "{}", nullptr},
      {"cmab full", "cmab_configs", std::string("{\"c\":") + kCmab + "}", nullptr},
      {"cmab without sampleRate", "cmab_configs", "{\"c\":" + cmab_with("\"sampleRate\":1,", "") + "}",
       "missing field `sampleRate`"},
      {"cmab version too big", "cmab_configs", "{\"c\":" + cmab_with("\"version\":3", "\"version\":4294967296") + "}",
       "invalid value"},
      {"cmab version float", "cmab_configs", "{\"c\":" + cmab_with("\"version\":3", "\"version\":1.0") + "}",
       "invalid type"},
      {"cmab repeated key", "cmab_configs", "{\"c\":" + cmab_with("\"salt\":\"s\"", "\"salt\":\"s\",\"salt\":\"t\"") + "}",
       "duplicate field `salt`"},
      {"cmab short group", "cmab_configs", "{\"c\":" + cmab_with("[\"g2\",{\"p\":1},\"gid2\"]", "[\"g2\",{}]") + "}",
       "struct CMABGroup with 3 elements"},
      {"cmab null weights", "cmab_configs",
       "{\"c\":" + cmab_with("\"weightsNumerical\":{\"age\":0.25}", "\"weightsNumerical\":null") + "}", "invalid type"},
      {"gcir empty", "gcir_config", "{}", "missing field `remove_default_value_gates`"},
      {"gcir null flag", "gcir_config", R"({"remove_default_value_gates":null})", "invalid type"},
      {"gcir array", "gcir_config", "[true]", nullptr},
      {"gcir empty array", "gcir_config", "[]", "struct GCIRConfig with 1 element"},
      {"capture empty", "auto_capture_settings", "{}", "missing field `disabled_events`"},
      {"capture array", "auto_capture_settings", R"({"disabled_events":["a"]})", "invalid type"},
      {"capture number", "auto_capture_settings", R"({"disabled_events":{"a":1}})", "invalid type"},
      {"overrides empty", "overrides", "{}", nullptr},
      {"overrides null list", "overrides", R"({"c":null})", "expected a sequence"},
      {"mapping without rules", "overrides", R"({"c":[{"new_config_name":"n"}]})", "missing field `rules`"},
      {"mapping numeric name", "overrides", R"({"c":[{"new_config_name":5,"rules":[]}]})", "untagged enum CowString"},
      {"mapping null element", "overrides", R"({"c":[null]})", "struct ConfigMapping"},
      {"rule start 1.5", "overrides", R"({"c":[{"new_config_name":"n","rules":[{"rule_name":"r","start_time":1.5}]}]})",
       "invalid type"},
      {"rule start 2^63", "overrides",
       R"({"c":[{"new_config_name":"n","rules":[{"rule_name":"r","start_time":9223372036854775808}]}]})", "invalid value"},
      {"rule short array", "overrides", R"({"c":[{"new_config_name":"n","rules":[["r"]]}]})",
       "struct OverrideRule with 2 elements"},
      {"rule long array", "overrides", R"({"c":[{"new_config_name":"n","rules":[["r",null,1]]}]})", ""},
      {"replay empty", "session_replay_info", "{}", nullptr},
      {"replay null trigger", "session_replay_info", R"({"session_recording_event_triggers":{"t":null}})",
       "struct SessionReplayTrigger"},
      {"replay empty privacy", "session_replay_info", R"({"session_recording_privacy_settings":{}})",
       "missing field `privacy_mode`"},
      {"replay null privacy mode", "session_replay_info", R"({"session_recording_privacy_settings":{"privacy_mode":null}})",
       "untagged enum CowString"},
      {"replay null masked element", "session_replay_info",
       R"({"session_recording_privacy_settings":{"privacy_mode":"m","masked_elements":[null]}})", "untagged enum CowString"},
      {"replay text rate", "session_replay_info", R"({"sampling_rate":"0.5"})", "invalid type"},
      {"replay numeric flag", "session_replay_info", R"({"recording_blocked":0})", "invalid type"},
      {"replay array of 6", "session_replay_info", R"([0.5,"g",false,null,null,null])", nullptr},
      {"replay array of 3", "session_replay_info", R"([0.5,"g",false])", "struct SessionReplayInfo with 6 elements"},
      {"replay array of 7", "session_replay_info", R"([0.5,"g",false,null,null,null,1])", ""},
      {"privacy array of 1", "session_replay_info", R"({"session_recording_privacy_settings":["m"]})",
       "struct SessionReplayPrivacySetting with 4 elements"},
      {"privacy array of 4", "session_replay_info", R"({"session_recording_privacy_settings":["m",null,null,null]})", nullptr},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure, since all cases share the same few checks.
    SCOPED_TRACE(c.name);
    auto r = read_response(response_json({{c.key, c.json}}));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok());
      // Looks for the piece anywhere in the message, so the wording around it may change.
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
}

TEST(Settings, ValuesAsRead) {
  // Repeats map keys on purpose: "c" in the cmab configs, "click", "d" and the trigger "t" each
  // come twice with different contents. A repeated key in a map is allowed, unlike a repeated
  // field in a record, which the test above sees refused as a duplicate.
  auto r = read_response(response_json(
      {{"cmab_configs", "{\"c\":" + cmab_with("\"salt\":\"s\"", "\"salt\":\"first\"") + ",\"c\":" + kCmab + "}"},
       {"auto_capture_settings", R"({"disabled_events":{"click":false,"click":true}})"},
       {"overrides", R"({"c":[{"new_config_name":"n","rules":[["r",null],{"rule_name":"r","start_time":-1}]}],
                          "d":[],"d":[{"new_config_name":"m","rules":[]}]})"},
       {"session_replay_info", R"({"sampling_rate":-3,"session_recording_event_triggers":{"t":{"sampling_rate":1},
           "t":{"values":[]}},"session_recording_exposure_triggers":{}})"}}));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& v = r.value();

  const CMABConfig& c = v.cmab_configs->at("c");  // the later duplicate wins
  EXPECT_EQ(c.salt, "s");
  // The JSON has the integer 1, which a floating-point field accepts; the integer field version
  // does not accept 1.0 in return.
  EXPECT_DOUBLE_EQ(c.sample_rate, 1.0);
  EXPECT_EQ(c.version, 3u);
  ASSERT_EQ(c.groups.size(), 2u);
  // An explicit null is kept as a null value and does not make the group invalid.
  EXPECT_TRUE(c.groups[0].parameter_values.is_null());
  // This group came as an array, so its id is the third element.
  EXPECT_EQ(c.groups[1].id, "gid2");
  EXPECT_EQ(c.config->at("gid").records, 0u);
  EXPECT_DOUBLE_EQ(c.config->at("gid").weights_categorical.at("country").at("US"), -0.5);
  // Neither field is in the JSON, and a missing optional stays unset instead of becoming an empty
  // value.
  EXPECT_FALSE(c.target_app_ids.has_value());
  EXPECT_FALSE(c.targeting_gate_name.has_value());

  EXPECT_TRUE(v.auto_capture_settings->disabled_events.at(InternedString::intern_str("click")));

  const auto& mappings = v.overrides->at("c");
  ASSERT_EQ(mappings.size(), 1u);
  ASSERT_EQ(mappings[0].rules.size(), 2u);
  // The null in the array form leaves the start time unset, while the -1 of the next rule is a
  // real value and not a marker for none.
  EXPECT_FALSE(mappings[0].rules[0].start_time.has_value());
  EXPECT_EQ(mappings[0].rules[1].start_time, -1);
  // The first "d" was an empty list, so at(0) works only because the second one replaced it.
  EXPECT_EQ(v.overrides->at("d").at(0).new_config_name, "m");

  const SessionReplayInfo& s = *v.session_replay_info;
  EXPECT_DOUBLE_EQ(*s.sampling_rate, -3.0);
  const auto& t = s.session_recording_event_triggers->at(InternedString::intern_str("t"));
  EXPECT_FALSE(t.sampling_rate.has_value());  // the second record replaced the first
  // The list was given but empty, which must stay distinct from a list that was never given. The
  // same holds for the exposure triggers below.
  ASSERT_TRUE(t.values.has_value());
  EXPECT_TRUE(t.values->empty());
  EXPECT_TRUE(s.session_recording_exposure_triggers->empty());
  EXPECT_FALSE(s.session_recording_privacy_settings.has_value());
}

TEST(Returnable, InterningAndFallbacks) {
  // These three texts become plain values and need no shared object.
  EXPECT_EQ(DynamicReturnable::from_raw_json("true").as_bool(), true);
  EXPECT_EQ(DynamicReturnable::from_raw_json("false").as_bool(), false);
  EXPECT_TRUE(DynamicReturnable::from_raw_json("null").is_null());

  // Entries are shared by their raw text, not by their meaning. a and b have the same bytes and
  // point to one object, while the single space after the colon gives spaced its own.
  auto a = DynamicReturnable::from_raw_json(R"({"k":[1,-2,0.5,"s"]})");
  auto b = DynamicReturnable::from_raw_json(R"({"k":[1,-2,0.5,"s"]})");
  auto spaced = DynamicReturnable::from_raw_json(R"({"k": [1,-2,0.5,"s"]})");
  ASSERT_NE(a.object(), nullptr);
  EXPECT_EQ(a.object(), b.object());  // one shared entry
  EXPECT_NE(a.object(), spaced.object());
  // The round trip keeps the kinds of the numbers too: 1 comes back unsigned, -2 as a signed
  // integer and 0.5 as a float.
  EXPECT_EQ(a.to_json_value().dump(), R"({"k":[1,-2,0.5,"s"]})");
  EXPECT_TRUE(a.to_json_value()["k"][0].is_number_unsigned());
  EXPECT_TRUE(a.to_json_value()["k"][1].is_number_integer());
  EXPECT_TRUE(DynamicReturnable::from_raw_json("{}").to_json_map().empty());
  // A value that is not an object gives an empty map, not an error.
  EXPECT_TRUE(DynamicReturnable::from_bool(true).to_json_map().empty());

  // The leading blank keeps " true" from matching the exact text "true", "[1,2]" is valid JSON but
  // no object, and the last text is cut off. Each still yields a shared object, only an empty one,
  // so callers need no error path.
  for (const char* not_object : {" true", "[1,2]", "{\"a\":"}) {
    SCOPED_TRACE(not_object);
    // Made anew for each input, so the single line expected below belongs to this input alone.
    testing::LogCapture logs;
    auto r = DynamicReturnable::from_raw_json(not_object);
    EXPECT_EQ(r.kind(), DynamicReturnable::Kind::SharedObject);
    EXPECT_TRUE(r.to_json_map().empty());
    auto lines = logs.lines_with_tag("InternedStore");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own detail open.
    EXPECT_EQ(lines[0].message.rfind("Failed to parse returnable from local: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tavrilo::specs
