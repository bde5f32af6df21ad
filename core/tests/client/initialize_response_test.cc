/*
 * Runs a client over a small in-memory set of specs and compares the initialize response it
 * returns with whole expected documents in three formats, then checks the options one at a time. A
 * typical test takes fixture(), edits the JSON if needed, builds an EvalClient from it, asks for a
 * response for user() and parses the text. Content is compared through plain_json, and member
 * order is checked separately by running keys_of over the order-keeping json. Values from
 * fixture() and user() are repeated by hand in add_common and the expected documents, so a change
 * to one must be carried into the others. The last test calls the private attribute hash helper
 * directly.
 */
#include <gtest/gtest.h>

#include <thread>

#include "evaluation_test_support.h"
#include "events/initialize_response_build.h"
#include "events/initialize_response_options.h"

namespace tavrilo::testing {
namespace {

using events::ClientInitResponseOptions;
using events::GCIRResponseFormat;
using plain_json = nlohmann::json;  // member order ignored

// Adds the two experiment members to a plain rule. The group name given here comes back as
// "group_name" in v1 and "gn" in init-v2, while the "group" member carries the rule id instead.
json group_rule(std::string id, std::string group, json conditions, json value) {
  json r = rule(id, 100, std::move(conditions), std::move(value));
  r["groupName"] = group;
  r["isExperimentGroup"] = true;
  return r;
}

// One entity of each kind, a segment and a holdout that responses leave out,
// a CMAB config, a parameter store and session-replay settings.
json fixture() {
  // The rule value {"v": "test"} differs from the default {"v": "default"}, so a response shows
  // which of the two was served.
  json exp = spec(json::array({group_rule("exp_test", "Test", {"c_public"}, {{"v", "test"}})}), {{"v", "default"}},
                  true, "experiment");
  exp["isActive"] = true;
  exp["explicitParameters"] = {"v"};
  // The rule of cfg names c_gate twice on purpose: test_gate is then a condition of it two times,
  // yet the expected documents hold one exposure. The cmab entry is disabled and has no groups,
  // and is expected to give its default value {"c": 0} under the rule id "prestart".
  return {
      {"condition_map", {{"c_public", cond("public", nullptr)}, {"c_gate", cond("pass_gate", "test_gate")}}},
      {"feature_gates",
       {{"test_gate", spec(json::array({rule("gate_rule", 100, {"c_public"})}))},
        {"seg", spec(json::array({rule("seg_rule", 100, {"c_public"})}), false, true, "segment")},
        {"hold", spec(json::array({rule("hold_rule", 100, {"c_public"})}), false, true, "holdout")}}},
      {"dynamic_configs",
       {{"cfg", spec(json::array({rule("cfg_rule", 100, {"c_gate", "c_gate"}, {{"n", 7}})}), {{"n", 0}}, true,
                     "dynamic_config")},
        {"exp", exp}}},
      {"layer_configs", {{"layer", spec(json::array({rule("layer_rule", 100, {"c_public"}, {{"w", 1}})}), {{"w", 0}},
                                        true, "layer")}}},
      {"experiment_to_layer", {{"exp", "layer"}}},
      {"cmab_configs",
       {{"cmab",
         {{"salt", "s"}, {"defaultValue", {{"c", 0}}}, {"idType", "userID"}, {"enabled", false}, {"version", 1},
          {"sampleRate", 0}, {"higherIsBetter", false}, {"groups", json::array()}}}}},
      {"param_stores",
       {{"store",
         {{"parameters",
           {{"static", {{"name", "static"}, {"ref_type", "static"}, {"param_type", "string"}, {"value", "hi"}}},
            {"gated",
             {{"name", "gated"}, {"ref_type", "gate"}, {"param_type", "string"}, {"gate_name", "test_gate"},
              {"pass_value", "yes"}, {"fail_value", "no"}}}}}}}}},
      {"session_replay_info",
       {{"sampling_rate", 1},
        {"recording_blocked", false},
        {"session_recording_event_triggers", {{"click", {{"values", {"a"}}}}}},
        {"session_recording_exposure_triggers", {{"test_gate", {{"sampling_rate", 1}}}}},
        {"session_recording_privacy_settings", {{"privacy_mode", "input"}, {"masked_elements", {"#x"}}}}}},
  };
}

const TavriloUser& user() {
  // Built once and shared by reference, so tests must treat it as read-only. The private attribute
  // is there to show that a response carries its hash in "pa_hash" and leaves it out of the "user"
  // object.
  static const TavriloUser u =
      make_user({{"userID", "u1"}, {"customIDs", {{"stableID", "s1"}}}, {"privateAttributes", {{"secret", "x"}}}});
  return u;
}

// Leaving out the format keeps response_format unset, which gives the v1 form. Other options keep
// their defaults, so a test that needs more sets them on the returned copy.
ClientInitResponseOptions with(HashAlgorithm a, std::optional<GCIRResponseFormat> f = {}) {
  ClientInitResponseOptions o;
  o.hash_algorithm = a;
  o.response_format = f;
  return o;
}

// The fields every form shares, as the fixture and user() give them.
void add_common(plain_json& doc, const char* hash_used) {
  doc["time"] = 1767225600000;
  doc["has_updates"] = true;
  doc["hash_used"] = hash_used;
  doc["user"] = {{"userID", "u1"}, {"customIDs", {{"stableID", "s1"}}}};
  // An explicit object is needed here, because an empty brace pair would make a JSON null and the
  // comparison would fail.
  doc["sdkParams"] = plain_json::object();
  doc["evaluated_keys"] = {{"userID", "u1"}, {"customIDs", {{"stableID", "s1"}}}};
  // The stores appear without the "parameters" level that the fixture wraps around them. The gate
  // name stays readable because the callers of this helper ask for unhashed names.
  doc["param_stores"] = {
      {"store",
       {{"static", {{"name", "static"}, {"ref_type", "static"}, {"param_type", "string"}, {"value", "hi"}}},
        {"gated",
         {{"name", "gated"}, {"ref_type", "gate"}, {"param_type", "string"}, {"gate_name", "test_gate"},
          {"pass_value", "yes"}, {"fail_value", "no"}}}}}};
  doc["can_record_session"] = true;
  doc["session_recording_rate"] = 1;
  doc["recording_blocked"] = false;
  doc["session_recording_event_triggers"] = {{"click", {{"values", {"a"}}}}};
  // The fixture gives this trigger a sampling rate of 1; the response replaces the rate with the
  // outcome, so a client sees true and not the number.
  doc["session_recording_exposure_triggers"] = {{"test_gate", {{"passes_sampling", true}}}};
  doc["session_recording_privacy_settings"] = {{"privacy_mode", "input"}, {"masked_elements", {"#x"}}};
  doc["pa_hash"] = "945973806";  // djb2 of "secret:x"
}

// Parses the text, checks and then drops the process-specific sdkInfo.
plain_json parsed(const std::string& text) {
  plain_json doc = plain_json::parse(text);
  // at() throws when sdkInfo is missing, which fails the test at once. The reference points into
  // doc, so it must not be used after the erase below.
  const plain_json& info = doc.at("sdkInfo");
  // The exact size makes a newly added sdkInfo member fail here, since the later comparison of
  // documents no longer sees it.
  EXPECT_EQ(info.size(), 3u);
  for (const char* k : {"sdkType", "sdkVersion", "sessionId"}) EXPECT_TRUE(info.at(k).is_string()) << k;
  doc.erase("sdkInfo");
  return doc;
}

// Takes the order-keeping json, so the names come back as they stand in the text. A plain_json
// converted for this call would already have lost that order and come out sorted by name.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The gate value is the text "true", not a boolean. That same text is part of the string hashed
// into the exposure key in the mapping format.
const json kExposure = {{"gate", "test_gate"}, {"gateValue", "true"}, {"ruleID", "gate_rule"}};

// Covers the default format, in which exposures are written out in full inside each record.
// Equality with the whole document also proves that seg and hold are absent, as an extra member
// would break it.
TEST(ClientInitializeResponse, V1FixtureMatchesTheExpectedDocument) {
  EvalClient c(fixture());
  // A single-element brace list such as {kExposure} or {"v"} makes an array of one, while a list
  // of name and value pairs makes an object. Keep this in mind when editing: {{"v", "test"}} is an
  // object, {"v"} is an array.
  plain_json expected = {
      {"feature_gates",
       {{"test_gate",
         {{"name", "test_gate"}, {"rule_id", "gate_rule"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", true}}}}},
      {"dynamic_configs",
       {{"cfg",
         {{"name", "cfg"}, {"rule_id", "cfg_rule"}, {"secondary_exposures", {kExposure}}, {"id_type", "userID"},
          {"value", {{"n", 7}}}, {"is_device_based", false}, {"passed", false}, {"group", "cfg_rule"}}},
        {"exp",
         {{"name", "exp"}, {"rule_id", "exp_test"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", {{"v", "test"}}}, {"is_device_based", false}, {"is_in_layer", true},
          {"explicit_parameters", {"v"}}, {"group", "exp_test"}, {"group_name", "Test"},
          {"is_experiment_active", true}, {"is_user_in_experiment", true}}},
        {"cmab",
         {{"name", "cmab"}, {"rule_id", "prestart"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", {{"c", 0}}}, {"is_device_based", false}, {"group", "prestart"}}}}},
      {"layer_configs",
       {{"layer",
         {{"name", "layer"}, {"rule_id", "layer_rule"}, {"secondary_exposures", plain_json::array()},
          {"value", {{"w", 1}}}, {"id_type", "userID"}, {"is_device_based", false}, {"group", "layer_rule"},
          {"is_experiment_active", false}, {"is_user_in_experiment", false},
          {"explicit_parameters", plain_json::array()}}}}},
  };
  add_common(expected, "none");
  // The text is kept because it is parsed twice, once for content and once for order, and is
  // printed whole when the comparison fails.
  const std::string text = c.client->get_client_initialize_response(user(), with(HashAlgorithm::None));
  EXPECT_EQ(parsed(text), expected) << text;

  // "passed" is the result's boolean: false for an object value.
  // Records keep their fixed member order.
  const json doc = json::parse(text);
  // The session members and pa_hash come last, after the eleven members that are present even when
  // a client has no session settings and the user no private attributes.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{
                              "feature_gates", "dynamic_configs", "layer_configs", "time", "has_updates", "hash_used",
                              "user", "sdkInfo", "sdkParams", "evaluated_keys", "param_stores", "can_record_session",
                              "session_recording_rate", "recording_blocked", "session_recording_event_triggers",
                              "session_recording_exposure_triggers", "session_recording_privacy_settings", "pa_hash"}));
  EXPECT_EQ(keys_of(doc["feature_gates"]["test_gate"]),
            (std::vector<std::string>{"name", "rule_id", "secondary_exposures", "id_type", "value"}));
  EXPECT_EQ(keys_of(doc["dynamic_configs"]["cfg"]),
            (std::vector<std::string>{"name", "rule_id", "secondary_exposures", "id_type", "value",
                                      "is_device_based", "passed", "group"}));
  // Unlike cfg, an experiment has no "passed" member. Its experiment members are placed around
  // "group" and not all at the end.
  EXPECT_EQ(keys_of(doc["dynamic_configs"]["exp"]),
            (std::vector<std::string>{"name", "rule_id", "secondary_exposures", "id_type", "value",
                                      "is_device_based", "is_in_layer", "explicit_parameters", "group", "group_name",
                                      "is_experiment_active", "is_user_in_experiment"}));
  // A layer writes "value" before "id_type", the reverse of gates and configs, so the order lists
  // cannot be shared between the record kinds.
  EXPECT_EQ(keys_of(doc["layer_configs"]["layer"]),
            (std::vector<std::string>{"name", "rule_id", "secondary_exposures", "value", "id_type",
                                      "is_device_based", "group", "is_experiment_active", "is_user_in_experiment",
                                      "explicit_parameters"}));
  EXPECT_EQ(keys_of(doc["dynamic_configs"]["cfg"]["secondary_exposures"][0]),
            (std::vector<std::string>{"gate", "gateValue", "ruleID"}));
}

// Covers the format that moves exposures to a top-level map. A record then lists keys into that
// map, so an exposure used by several records is stored once.
TEST(ClientInitializeResponse, EvaluationsFixtureMapsEachExposureOnce) {
  EvalClient c(fixture());
  const std::string key = "2292470374";  // djb2 of "test_gate:true:gate_rule"
  // Compared with the v1 document, cfg holds the key in place of the exposure object, and the
  // configs and the layer lose their "group" member. The other record members are the same.
  plain_json expected = {
      {"feature_gates",
       {{"test_gate",
         {{"name", "test_gate"}, {"rule_id", "gate_rule"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", true}}}}},
      {"dynamic_configs",
       {{"cfg",
         {{"name", "cfg"}, {"rule_id", "cfg_rule"}, {"secondary_exposures", {key}}, {"id_type", "userID"},
          {"value", {{"n", 7}}}, {"is_device_based", false}, {"passed", false}}},
        {"exp",
         {{"name", "exp"}, {"rule_id", "exp_test"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", {{"v", "test"}}}, {"is_device_based", false}, {"is_in_layer", true},
          {"explicit_parameters", {"v"}}, {"group_name", "Test"}, {"is_experiment_active", true},
          {"is_user_in_experiment", true}}},
        {"cmab",
         {{"name", "cmab"}, {"rule_id", "prestart"}, {"secondary_exposures", plain_json::array()},
          {"id_type", "userID"}, {"value", {{"c", 0}}}, {"is_device_based", false}}}}},
      {"layer_configs",
       {{"layer",
         {{"name", "layer"}, {"rule_id", "layer_rule"}, {"secondary_exposures", plain_json::array()},
          {"value", {{"w", 1}}}, {"id_type", "userID"}, {"is_device_based", false},
          {"is_experiment_active", false}, {"is_user_in_experiment", false},
          {"explicit_parameters", plain_json::array()}}}}},
      {"exposures", {{key, kExposure}}},
  };
  add_common(expected, "none");
  const std::string text = c.client->get_client_initialize_response(
      user(), with(HashAlgorithm::None, GCIRResponseFormat::InitializeWithSecondaryExposureMapping));
  EXPECT_EQ(parsed(text), expected) << text;
  // Positions 0 to 10 are the members from "feature_gates" to "param_stores", so index 11 puts the
  // map right after the param stores and before the session members.
  EXPECT_EQ(keys_of(json::parse(text))[11], "exposures");
}

// Covers the compact format: short member names, no "name" in a record, and exposures and values
// replaced by numbers that point into two top-level maps. Empty exposure lists are left out
// instead of being written as empty arrays.
TEST(ClientInitializeResponse, InitV2FixtureNumbersExposuresAndValuesInBuildOrder) {
  EvalClient c(fixture());
  // Values are numbered from "0" across record kinds: cfg takes "0", exp "1", cmab "2" and the
  // layer "3". Since cmab sorts before exp but gets the higher number, CMAB configs are numbered
  // after the dynamic configs and not merged with them. Exposures have a numbering of their own,
  // so "0" under "s" and "0" under "v" point to different maps. A gate keeps its boolean in place.
  plain_json expected = {
      {"feature_gates", {{"test_gate", {{"r", "gate_rule"}, {"i", "userID"}, {"v", true}}}}},
      {"dynamic_configs",
       {{"cfg", {{"r", "cfg_rule"}, {"s", {"0"}}, {"i", "userID"}, {"v", "0"}, {"p", false}}},
        {"exp", {{"r", "exp_test"}, {"i", "userID"}, {"v", "1"}, {"gn", "Test"}, {"ea", true}, {"ue", true}}},
        {"cmab", {{"r", "prestart"}, {"i", "userID"}, {"v", "2"}}}}},
      {"layer_configs", {{"layer", {{"r", "layer_rule"}, {"v", "3"}, {"i", "userID"}, {"ea", false}, {"ue", false}}}}},
      {"exposures", {{"0", kExposure}}},
      {"values", {{"0", {{"n", 7}}}, {"1", {{"v", "test"}}}, {"2", {{"c", 0}}}, {"3", {{"w", 1}}}}},
      {"response_format", "init-v2"},
  };
  add_common(expected, "none");
  // A previous hash sorts the names, which fixes the numbering.
  ClientInitResponseOptions o = with(HashAlgorithm::None, GCIRResponseFormat::InitializeV2);
  // The value must not count as a match, because the test expects full records. No "full_checksum"
  // is expected either, although the default format adds one once a previous hash is set.
  o.previous_response_hash = "1";
  const std::string text = c.client->get_client_initialize_response(user(), o);
  EXPECT_EQ(parsed(text), expected) << text;
  const std::vector<std::string> top = keys_of(json::parse(text));
  // The param stores move up to fourth place in this format; in the other two they follow
  // "evaluated_keys".
  EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 5),
            (std::vector<std::string>{"feature_gates", "dynamic_configs", "layer_configs", "param_stores", "time"}));
  EXPECT_EQ(top.back(), "response_format");
  // Comparing the raw text also covers the session id and the member order, so both have to stay
  // the same across calls on one client.
  EXPECT_EQ(c.client->get_client_initialize_response(user(), o), text);  // same keys on a repeat
}

// Hashing has to reach each place where a name appears: map keys, the gate inside an exposure and
// the gate a parameter store refers to. The two added gates give djb2 values that can be checked
// by hand.
TEST(ClientInitializeResponse, NamesAreHashedWithTheChosenAlgorithm) {
  json specs = fixture();
  specs["feature_gates"]["abc"] = spec(json::array({rule("r", 100, {"c_public"})}));
  specs["feature_gates"]["\xF0\x9F\x98\x80"] = spec(json::array({rule("r", 100, {"c_public"})}));
  EvalClient c(specs);
  // One algorithm choice with the gate keys it must produce. exposed_gate is the form test_gate
  // takes when another record refers to it.
  struct Case {
    std::optional<HashAlgorithm> algorithm;
    const char* hash_used;
    std::vector<std::string> gate_keys;
    std::string exposed_gate;
  };
  // djb2 starts at 0 and computes h * 31 + c for each character: "abc" gives 97, then 97 * 31 + 98
  // = 3105, then 3105 * 31 + 99 = 96354. The emoji gives 128512, its single code point, so the
  // hash runs over code points and not over the four UTF-8 bytes. An unset algorithm must behave
  // as Djb2.
  const Case cases[] = {
      {std::nullopt, "djb2", {"96354", "3114454104", "128512"}, "3114454104"},
      {HashAlgorithm::Djb2, "djb2", {"96354", "3114454104", "128512"}, "3114454104"},
      {HashAlgorithm::None, "none", {"abc", "test_gate", "\xF0\x9F\x98\x80"}, "test_gate"},
      {HashAlgorithm::Sha256, "sha256", {"AoZS0F06Ub+W2ONx+94rPTS7MRxuxa+GnXro5Q1uaGY="},
       "AoZS0F06Ub+W2ONx+94rPTS7MRxuxa+GnXro5Q1uaGY="},
  };
  for (const Case& k : cases) {
    ClientInitResponseOptions o;
    o.hash_algorithm = k.algorithm;
    const json doc = json::parse(c.client->get_client_initialize_response(user(), o));
    EXPECT_EQ(doc["hash_used"], k.hash_used);
    for (const std::string& name : k.gate_keys) EXPECT_TRUE(doc["feature_gates"].contains(name)) << name;
    // Three gates remain: test_gate and the two added ones. The segment and the holdout stay out
    // whichever algorithm is chosen.
    EXPECT_EQ(doc["feature_gates"].size(), 3u);
    // The config has to be looked up by its hashed name too, with the same fallback to Djb2 that
    // the response uses.
    const json& cfg = doc["dynamic_configs"][hash_string("cfg", k.algorithm.value_or(HashAlgorithm::Djb2))];
    EXPECT_EQ(cfg["secondary_exposures"][0]["gate"], k.exposed_gate);
    // The store's own name is hashed, so the single store is reached through begin(). Parameter
    // names such as "gated" are not hashed.
    EXPECT_EQ(doc["param_stores"].begin()->at("gated")["gate_name"], k.exposed_gate);
  }
}

// The names of each map of a v1 response made with `o` (names unhashed).
std::map<std::string, std::vector<std::string>> names_in(EvalClient& c, ClientInitResponseOptions o,
                                                         const TavriloUser& u = user()) {
  // The options were passed by value, so forcing unhashed names here leaves the caller's copy
  // alone for its next call.
  o.hash_algorithm = HashAlgorithm::None;
  const json doc = json::parse(c.client->get_client_initialize_response(u, o));
  std::map<std::string, std::vector<std::string>> out;
  for (const char* map : {"feature_gates", "dynamic_configs", "layer_configs", "param_stores"}) {
    std::vector<std::string> names = keys_of(doc[map]);
    // Sorting lets tests compare sets of names without depending on the order in which the
    // response lists them.
    std::sort(names.begin(), names.end());
    out[map] = names;
  }
  return out;
}

TEST(ClientInitializeResponse, FiltersKeepOnlyTheNamedEntitiesOfTheirType) {
  EvalClient c(fixture());
  using Names = std::vector<std::string>;
  ClientInitResponseOptions o;
  // Filtering by experiment removes exp and keeps cmab, so a CMAB config counts as an experiment.
  // cfg is of another type and stays, as do the gates.
  o.experiment_filter = events::NameFilter{"cmab"};  // experiments inside dynamic configs too
  auto n = names_in(c, o);
  EXPECT_EQ(n["dynamic_configs"], (Names{"cfg", "cmab"}));
  EXPECT_EQ(n["feature_gates"], (Names{"test_gate"}));

  // Starts again from unset filters; otherwise the experiment filter above would still remove exp.
  o = {};
  o.feature_gate_filter = events::NameFilter{};  // an empty set keeps none
  // Names that match nothing, such as "other", are ignored. exp and cmab pass although they are
  // not listed, because this filter applies to plain dynamic configs.
  o.dynamic_config_filter = events::NameFilter{"cfg", "other"};
  o.layer_filter = events::NameFilter{"nope"};
  o.param_store_filter = events::NameFilter{};
  n = names_in(c, o);
  EXPECT_EQ(n["feature_gates"], Names{});
  EXPECT_EQ(n["dynamic_configs"], (Names{"cfg", "cmab", "exp"}));
  EXPECT_EQ(n["layer_configs"], Names{});
  EXPECT_EQ(n["param_stores"], Names{});
}

TEST(ClientInitializeResponse, PromptKeysAreLeftOutOfDynamicConfigs) {
  json specs = fixture();
  // A key is dropped when one of the three prefixes and its colon are followed by a fitting name.
  // With nothing after the colon, without a colon, or with a hyphen straight in a prompt name, it
  // is an ordinary config and is kept. The agent case shows that a hyphen after "::" does not save
  // a key.
  const std::pair<const char*, bool> cases[] = {
      {"prompt:abc123", false},         {"prompt:abc-123", true}, {"prompt_targeting_rules:", true},
      {"prompt_targeting_rules:x", false}, {"agent:Bot::v2-x", false}, {"agent:", true},
      {"prompt", true},
  };
  for (const auto& [name, kept] : cases) {
    // Each case has the same type and value, so the name alone decides whether it is kept.
    specs["dynamic_configs"][name] = spec(json::array(), {{"p", 1}}, true, "dynamic_config");
  }
  EvalClient c(specs);
  // The vector has to be copied, since the map it comes from is a temporary that ends with this
  // statement.
  const std::vector<std::string> configs = names_in(c, {})["dynamic_configs"];
  for (const auto& [name, kept] : cases) {
    EXPECT_EQ(std::find(configs.begin(), configs.end(), name) != configs.end(), kept) << name;
  }
}

TEST(ClientInitializeResponse, TargetAppsFollowTheClientSdkKey) {
  json specs = fixture();
  // No entity targets this app. The first check below still finds all the configs, so the server's
  // own app does not act as a filter.
  specs["app_id"] = "server_app";
  specs["sdk_keys_to_app_ids"] = {{"client-web", "web_app"}};
  specs["feature_gates"]["test_gate"]["targetAppIDs"] = {"web_app"};
  specs["dynamic_configs"]["cfg"]["targetAppIDs"] = {"mobile_app"};
  // One matching app in the list is enough: the store is kept for web_app although it names
  // mobile_app as well.
  specs["param_stores"]["store"]["targetAppIDs"] = {"web_app", "mobile_app"};
  specs["cmab_configs"]["cmab"]["targetAppIDs"] = {"mobile_app"};
  EvalClient c(specs);
  using Names = std::vector<std::string>;

  auto n = names_in(c, {});  // no client key: nothing filtered by app
  EXPECT_EQ(n["dynamic_configs"], (Names{"cfg", "cmab", "exp"}));

  ClientInitResponseOptions o;
  o.client_sdk_key = "client-web";
  n = names_in(c, o);
  EXPECT_EQ(n["feature_gates"], Names{"test_gate"});
  EXPECT_EQ(n["dynamic_configs"], Names{});  // exp has no target apps, cfg and cmab another
  EXPECT_EQ(n["layer_configs"], Names{});
  EXPECT_EQ(n["param_stores"], Names{"store"});

  o.client_sdk_key = "unknown-key";  // resolves to no app: no filtering
  EXPECT_EQ(names_in(c, o)["dynamic_configs"], (Names{"cfg", "cmab", "exp"}));

  // The hashed map decides once present, looked up by the key's djb2 text.
  specs["hashed_sdk_keys_to_app_ids"] = {{"2474719386", "mobile_app"}};  // djb2 of "secret-client-key"
  // A second client is built because the hashed map was added to the JSON after the first one was
  // made.
  EvalClient hashed(specs);
  o.client_sdk_key = "secret-client-key";
  n = names_in(hashed, o);
  EXPECT_EQ(n["feature_gates"], Names{});
  // The key resolves to mobile_app, which cfg and cmab target. exp is dropped again for having no
  // target apps, and test_gate because it names web_app alone.
  EXPECT_EQ(n["dynamic_configs"], (Names{"cfg", "cmab"}));
  o.client_sdk_key = "client-web";  // in the plain map but not the hashed one: no app
  EXPECT_EQ(names_in(hashed, o)["feature_gates"], Names{"test_gate"});
}

TEST(ClientInitializeResponse, DefaultValueGatesLeftOutOnlyWithoutExposures) {
  json specs = fixture();
  // No rules and a false default: this gate has the default value and no exposures, which makes it
  // the one that the option removes.
  specs["feature_gates"]["off_gate"] = spec(json::array(), false);
  // test_gate passes for the user, so this condition fails and the gate below falls back to false.
  // Checking it still records an exposure of test_gate, and that keeps the gate in the response.
  specs["condition_map"]["c_fail"] = cond("fail_gate", "test_gate");
  specs["feature_gates"]["dependent_off"] = spec(json::array({rule("never", 100, {"c_fail"})}), false);
  EvalClient c(specs);
  using Names = std::vector<std::string>;
  EXPECT_EQ(names_in(c, {})["feature_gates"], (Names{"dependent_off", "off_gate", "test_gate"}));
  ClientInitResponseOptions o;
  o.remove_default_value_gates = true;
  EXPECT_EQ(names_in(c, o)["feature_gates"], (Names{"dependent_off", "test_gate"}));
}

TEST(ClientInitializeResponse, IdTypeRemovedAndLocalOverridesOnlyWhenAsked) {
  EvalClient c(fixture());
  ClientInitResponseOptions o = with(HashAlgorithm::None);
  o.remove_id_type = true;
  json doc = json::parse(c.client->get_client_initialize_response(user(), o));
  EXPECT_FALSE(doc["feature_gates"]["test_gate"].contains("id_type"));
  EXPECT_FALSE(doc["layer_configs"]["layer"].contains("id_type"));

  // The override turns a passing gate off, so the value in the response tells whether it was
  // applied.
  c.client->override_adapter()->override_gate("test_gate", false, std::nullopt);
  // Fresh options clear remove_id_type and leave include_local_overrides off, so the override must
  // not show yet.
  o = with(HashAlgorithm::None);
  EXPECT_EQ(json::parse(c.client->get_client_initialize_response(user(), o))["feature_gates"]["test_gate"]["value"],
            true);
  o.include_local_overrides = true;
  EXPECT_EQ(json::parse(c.client->get_client_initialize_response(user(), o))["feature_gates"]["test_gate"]["value"],
            false);
}

TEST(ClientInitializeResponse, RepeatedPreviousHashGivesTheUnchangedResponse) {
  EvalClient c(fixture());
  ClientInitResponseOptions o;
  EXPECT_FALSE(json::parse(c.client->get_client_initialize_response(user(), o)).contains("full_checksum"));
  // Setting the option at all makes the response carry its checksum; left unset, as above, there
  // is none.
  o.previous_response_hash = "";
  const json first = json::parse(c.client->get_client_initialize_response(user(), o));
  const std::string checksum = first.at("full_checksum");
  EXPECT_FALSE(checksum.empty());
  EXPECT_TRUE(std::all_of(checksum.begin(), checksum.end(), ::isdigit)) << checksum;

  // Sending the checksum back works because the same user and specs give the same checksum again.
  // The reply is compared as raw text, which fixes the member order and shows that no checksum or
  // session members are added.
  o.previous_response_hash = checksum;
  EXPECT_EQ(c.client->get_client_initialize_response(user(), o),
            R"({"feature_gates":{},"dynamic_configs":{},"layer_configs":{},"time":0,"has_updates":false,)"
            R"("hash_used":"","user":{},"sdkInfo":{},"sdkParams":{},"evaluated_keys":{},"param_stores":{}})");
  // Another user's evaluations give another checksum.
  const TavriloUser other = make_user({{"userID", "u2"}});
  // The options still hold the first user's checksum. It does not match here, so a full response
  // with its own checksum comes back.
  EXPECT_NE(json::parse(c.client->get_client_initialize_response(other, o))["full_checksum"], checksum);
}

TEST(ClientInitializeResponse, WithoutSpecsOrSessionReplayTheOptionalPartsAreAbsent) {
  // The specs hold one gate without rules and no session settings, and the user has no private
  // attributes, so the session members and "pa_hash" must be missing rather than null.
  EvalClient c(json{{"feature_gates", {{"g", spec(json::array())}}}});
  const json doc = json::parse(c.client->get_client_initialize_response_with_defaults(make_user({{"userID", "a"}})));
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"feature_gates", "dynamic_configs", "layer_configs", "time",
                                                    "has_updates", "hash_used", "user", "sdkInfo", "sdkParams",
                                                    "evaluated_keys", "param_stores"}));
  EXPECT_EQ(doc["hash_used"], "djb2");
  EXPECT_EQ(doc["param_stores"], json::object());
  // "103" is the djb2 of "g", a single character with code 103. The name inside the record is
  // hashed as well as the map key.
  EXPECT_EQ(doc["feature_gates"]["103"], (json{{"name", "103"}, {"rule_id", "default"},
                                               {"secondary_exposures", json::array()}, {"id_type", "userID"},
                                               {"value", false}}));
}

TEST(ClientInitializeResponse, MissedSpecsLockGivesEmptyTextWithOptionsAndTheEmptyResponseWithout) {
  EvalClient c(fixture());
  // Holding the write section keeps both calls from reading the specs until their deadline has
  // passed.
  auto section = ClientInternals::spec_store(*c.client)->lock_for_writing();
  // Must come before the threads start: leaving the test with a thread still joinable would end
  // the process.
  ASSERT_TRUE(section.has_value());
  // The starting text differs from the expected empty one, so the check fails if the call never
  // assigns a result.
  std::string with_options = "unset", with_defaults;
  // Both wait out the five-second deadline at once.
  std::thread a([&] { with_options = c.client->get_client_initialize_response(user(), ClientInitResponseOptions{}); });
  std::thread b([&] { with_defaults = c.client->get_client_initialize_response_with_defaults(user()); });
  a.join();
  b.join();
  // Released after both joins. An earlier release would let the calls get the lock and return full
  // responses.
  section.reset();
  EXPECT_EQ(with_options, "");
  // The call without options returns a parsable document that has no updates but still names the
  // user.
  const json doc = json::parse(with_defaults);
  EXPECT_EQ(doc["feature_gates"], json::object());
  EXPECT_EQ(doc["has_updates"], false);
  EXPECT_EQ(doc["user"]["userID"], "u1");
}

TEST(ClientInitializeResponseHelpers, PrivateAttributeHashSumsEachKeyAndText) {
  const UserData with_number = eval::testing::user_data_from({{"privateAttributes", {{"a", "x"}, {"b", nullptr}}}});
  const UserData reversed = eval::testing::user_data_from({{"privateAttributes", {{"b", nullptr}, {"a", "x"}}}});
  // Each attribute is hashed as "key:text" and a null has empty text. "a:x" gives 95135 and "b:"
  // gives 3096, so the sum is 98231. Addition does not depend on order, which is why the reversed
  // user must match; a larger sum wraps at 32 bits.
  const uint32_t sum = djb2_hash("a:x") + djb2_hash("b:");
  EXPECT_EQ(events::gcir::sum_key_hashes(&with_number), std::to_string(sum));
  EXPECT_EQ(events::gcir::sum_key_hashes(&reversed), std::to_string(sum));
  // A missing user and a user without private attributes both give no value, as distinct from the
  // text "0".
  EXPECT_EQ(events::gcir::sum_key_hashes(nullptr), std::nullopt);
  const UserData none = eval::testing::user_data_from({{"userID", "a"}});
  EXPECT_EQ(events::gcir::sum_key_hashes(&none), std::nullopt);
}

}  // namespace
}  // namespace tavrilo::testing
