// Envelope appliers and the conversions of protobuf specs into the model.
#include <gtest/gtest.h>

#include <cmath>

#include "proto_test_support.h"
#include "specs/proto/envelope_appliers.h"
#include "specs/proto/ruleset_checksums.h"
#include "specs/proto/spec_conversion.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::specs::proto {
namespace {

using nlohmann::ordered_json;
using testing::gate_json;
using testing::read_stream;
using testing::Reports;
using testing::response_from;

std::string error_text(const Result<Spec>& r) { return r.ok() ? "ok" : r.error().to_string(); }

RuleMsg rule_with_rate(float rate) {
  RuleMsg r;
  r.name = "r";
  r.sampling_rate = rate;
  return r;
}

TEST(ProtoSpecConversion, ErrorsInConversionOrder) {
  auto spec = [](int32_t entity, std::vector<RuleMsg> rules = {}) {
    SpecMsg m;
    m.entity = entity;
    m.rules = std::move(rules);
    return m;
  };
  SpecMsg bad_id = spec(1);
  // A known ID type is carried as a number; 0 and 3 are both refused, while 2 becomes `stableID`
  // in the next test.
  bad_id.id_type = IdTypeMsg{int32_t(0)};
  SpecMsg unknown_id = spec(1);
  unknown_id.id_type = IdTypeMsg{int32_t(3)};
  SpecMsg empty_default = spec(1);
  // A return value that is set but holds no member is an error, unlike one not set at all, which
  // converts to null.
  empty_default.default_value = ReturnValueMsg{};
  SpecMsg trailing_default = spec(1);
  // Valid JSON followed by more text must be refused, not cut off at the end of the object.
  trailing_default.default_value = ReturnValueMsg{ReturnValueMsg::Raw{"{\"a\":1} x"}};

  const std::string rate = "Failed to parse Protobuf proto::Rule - Expected sampling rate to be a non-negative whole number, got ";
  // The order of checks is part of the result. An unknown entity such as 9 is reported before the
  // rules are converted, but entity 0 is reported after them: with a rate of 1.5 in a rule, 9
  // gives the entity error and 0 gives the rate error.
  struct Case {
    const char* name;
    SpecMsg msg;
    std::string text;
  } cases[] = {
      {"entity 0", spec(0), "Failed to parse Protobuf proto::EntityType - Expected entity type to be known"},
      {"entity 9", spec(9), "Failed to parse Protobuf proto::EntityType - Unknown enum value: 9"},
      {"entity 9 before a bad rule", spec(9, {rule_with_rate(1.5f)}),
       "Failed to parse Protobuf proto::EntityType - Unknown enum value: 9"},
      {"a bad rule before entity 0", spec(0, {rule_with_rate(1.5f)}), rate + "1.5"},
      {"negative rate", spec(1, {rule_with_rate(-1.0f)}), rate + "-1"},
      {"NaN rate", spec(1, {rule_with_rate(NAN)}), rate + "NaN"},
      {"known ID type 0", bad_id, "Failed to parse Protobuf proto::KnownIdType - Expected ID type to be known"},
      {"known ID type 3", unknown_id, "Failed to parse Protobuf proto::KnownIdType - Unknown enum value: 3"},
      {"return value without member", empty_default, "Failed to parse Protobuf proto::ReturnValue - No return value"},
      {"return value with trailing text", trailing_default, "Failed to parse Protobuf proto::ReturnValue - "},
  };
  for (const Case& c : cases) {
    const std::string got = error_text(convert_spec(c.msg, "1"));
    // Just the start is compared, because the text of the last row stops where the detail about
    // the trailing text begins.
    EXPECT_EQ(got.substr(0, c.text.size()), c.text) << c.name;
    EXPECT_NE(got, "ok") << c.name;
  }
}

TEST(ProtoSpecConversion, FieldsOfTheModel) {
  SpecMsg m;
  m.entity = 4;
  m.salt = "s";
  // An empty list comes out as absent, whereas the filled `fields_used` is kept.
  m.target_app_ids = {};
  m.fields_used = {"email"};
  m.id_type = IdTypeMsg{int32_t(2)};
  RuleMsg whole = rule_with_rate(100.0f);
  // Used because this rule has no float percentage; the next rule sets both 50 and 12.5, and the
  // float wins.
  whole.pass_percentage = 50;
  whole.id_type = IdTypeMsg{};  // neither member
  // Negative zero passes the check for negative rates and becomes 0.
  RuleMsg with_float = rule_with_rate(-0.0f);
  with_float.pass_percentage = 50;
  with_float.pass_percentage_float = 12.5;
  with_float.return_value = ReturnValueMsg{ReturnValueMsg::Raw{" true"}};
  m.rules = {whole, with_float};
  Result<Spec> r = convert_spec(m, "");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const Spec& s = r.value();
  EXPECT_EQ(s.entity.as_str(), "experiment");
  EXPECT_EQ(s.type.as_str(), "dynamic_config");
  EXPECT_EQ(s.checksum, std::optional<InternedString>(InternedString::intern_str("")));
  EXPECT_EQ(s.version, std::optional<uint32_t>(0));
  EXPECT_FALSE(s.target_app_ids);
  EXPECT_FALSE(s.explicit_parameters);
  ASSERT_TRUE(s.fields_used);
  EXPECT_EQ(s.id_type.as_str(), "stableID");
  EXPECT_TRUE(s.default_value.is_null());
  EXPECT_EQ(s.rules[0].pass_percentage, 50.0);
  EXPECT_EQ(s.rules[0].sampling_rate, std::optional<uint64_t>(100));
  EXPECT_EQ(s.rules[0].id_type.as_str(), "");
  EXPECT_EQ(s.rules[1].pass_percentage, 12.5);
  EXPECT_EQ(s.rules[1].sampling_rate, std::optional<uint64_t>(0));
  EXPECT_EQ(s.rules[1].return_value.as_bool(), std::optional<bool>(true));
}

TEST(ProtoSpecEnvelope, UnchangedChecksumSharesTheCurrentSpec) {
  SpecsResponseFull current = response_from({{"feature_gates", {{"g", gate_json("7")}, {"nochk", gate_json("")}}}});
  // A current spec without a checksum is never reused.
  ordered_json no_checksum = gate_json("");
  // Removes the key itself, so `nochk` has no checksum to compare with, whatever the envelope
  // carries.
  no_checksum.erase("checksum");
  current.feature_gates = response_from({{"feature_gates", {{"g", gate_json("7")}, {"nochk", no_checksum}}}}).feature_gates;

  SpecsHashMap next;
  SpecsEnvelope env;
  env.name = "g";
  env.checksum = "7";
  // These bytes would cause a decoding error if they were read, so success shows that the matching
  // checksum `7` was enough.
  env.data = std::string_view("\xff\xff");  // never decoded
  ASSERT_TRUE(decode_spec_envelope("FeatureGate", env, current.feature_gates, next).ok());
  EXPECT_EQ(next.get("g").get(), current.feature_gates.get("g").get());

  env.name = "nochk";
  env.checksum = "";
  env.data.reset();
  // With no checksum to match, the data is required, and the failure must leave nothing behind in
  // `next`.
  Result<void> r = decode_spec_envelope("FeatureGate", env, current.feature_gates, next);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed to parse Protobuf SpecsEnvelope - No data in FeatureGate envelope");
  EXPECT_EQ(next.find("nochk"), nullptr);

  env.data = std::string_view("\x20\x09");  // entity 9
  // The first argument names the message in error texts: `FeatureGate` above, `LayerConfig` below.
  // The maps worked on come from the other arguments.
  r = decode_spec_envelope("LayerConfig", env, current.feature_gates, next);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed to parse Protobuf proto::EntityType - Unknown enum value: 9");
  env.data = std::string_view("\x0a\x05");
  r = decode_spec_envelope("LayerConfig", env, current.feature_gates, next);
  EXPECT_EQ(r.error().to_string(),
            "Failed to parse Protobuf proto::LayerConfig - failed to decode Protobuf message: Spec.salt: buffer underflow");
}

TEST(ProtoAppliers, CopyCurrentThenChangeAndDelete) {
  SpecsResponseFull current = response_from({{"checksum", "c1"},
                                             {"time", 100},
                                             {"sdk_flags", {{"f", true}}},
                                             {"feature_gates", {{"keep", gate_json("1")}, {"change", gate_json("2")},
                                                                {"drop", gate_json("3")}}},
                                             {"condition_map", {{"c", {{"type", "public"}, {"idType", "userID"},
                                                                       {"checksum", "5"}}}}},
                                             {"param_stores", {{"ps", {{"parameters", ordered_json::object()},
                                                                       {"checksum", "9"}}}}}});
  // A copy is changed, because the current spec belongs to the response being compared against and
  // must keep its old salt.
  Spec changed = current.feature_gates.get("change") ? *current.feature_gates.get("change") : Spec{};
  changed.salt = InternedString::intern_str("new_salt");
  const std::string changed_bytes = spec_message_bytes(changed);
  DeletionsMsg del;
  // Naming a gate twice, or one that does not exist, must not count as an error.
  del.lists[DeletionsMsg::FeatureGates] = {"drop", "drop", "absent"};
  WireWriter dw;
  del.encode(dw);

  // Order matters: the copy brings in the current state first, then the envelopes alter it, and
  // the end mark closes the stream.
  SpecsStreamWriter w;
  w.copy_current();
  // The checksum differs from the current 2, so the data is decoded; an equal one would keep the
  // old spec.
  w.envelope(EnvelopeKind::FeatureGate, "change", "22", changed_bytes);
  w.envelope(EnvelopeKind::Deletions, {}, {}, dw.bytes());
  w.end();
  SpecsResponseFull next;
  Reports reports;
  ASSERT_TRUE(read_stream(w, current, next, reports).ok());
  // The streamed text is evaluated on failure alone, when there is a first error to show.
  EXPECT_TRUE(reports.errors.empty()) << reports.errors[0];
  EXPECT_EQ(next.feature_gates.size(), 2u);
  EXPECT_EQ(next.feature_gates.get("keep").get(), current.feature_gates.get("keep").get());
  EXPECT_EQ(next.feature_gates.find("change")->salt.as_str(), "new_salt");
  EXPECT_EQ(next.feature_gates.find("drop"), nullptr);
  EXPECT_EQ(next.checksum, current.checksum);
  EXPECT_EQ(next.time, 100u);
  EXPECT_EQ(next.sdk_flags, current.sdk_flags);
  EXPECT_NE(next.condition_map.get(InternedString::intern_str("c")), nullptr);
  ASSERT_TRUE(next.param_stores);
  EXPECT_EQ(next.param_stores->size(), 1u);
}

TEST(ProtoAppliers, ConditionEnvelopes) {
  SpecsResponseFull current =
      response_from({{"condition_map", {{"same", {{"type", "public"}, {"idType", "userID"}, {"checksum", "5"}}}}}});
  // Builds encoded bytes with the same text target each time, so the cases differ by type and
  // operator.
  auto condition = [](int32_t type, std::optional<int32_t> op) {
    ConditionMsg m;
    m.condition_type = type;
    m.operator_ = op;
    m.target_value.emplace();
    m.target_value->value = std::string_view("^a+$");
    WireWriter w;
    m.encode(w);
    return w.take();
  };
  // Probes the edges of the accepted numbers: condition types 0 and 13 are refused, and so are
  // operators 0 and 32, while 31 is taken. A missing operator is no error, unlike operator 0.
  struct Case {
    const char* key;
    std::string bytes;
    std::string error;  // empty: applied
  } cases[] = {
      {"t0", condition(0, std::nullopt), "Failed to parse Protobuf proto::ConditionType - Unknown condition type"},
      {"t13", condition(13, std::nullopt), "Failed to parse Protobuf proto::ConditionType - Unknown enum value: 13"},
      {"op0", condition(6, 0), "Failed to parse Protobuf proto::Operator - Unknown operator"},
      {"op32", condition(6, 32), "Failed to parse Protobuf proto::Operator - Unknown enum value: 32"},
      {"op31", condition(6, 31), ""},
      {"regex", condition(6, 19), ""},
      {"no_op", condition(1, std::nullopt), ""},
  };
  // One response collects the results of the cases; a failed one must add nothing to it, as
  // checked with `t0`.
  SpecsResponseFull next;
  for (const Case& c : cases) {
    SpecsEnvelope env;
    env.name = c.key;
    env.checksum = "1";
    env.data = c.bytes;
    Result<void> r = apply_condition(env, current, next);
    EXPECT_EQ(r.ok() ? "" : r.error().to_string(), c.error) << c.key;
  }
  auto get = [&](const char* k) { return next.condition_map.get(InternedString::intern_str(k)); };
  EXPECT_EQ(get("op31")->operator_->as_str(), "encoded_any");
  EXPECT_FALSE(get("no_op")->operator_);
  ASSERT_TRUE(get("regex")->target_value);
  // The operator of the `regex` case makes the target compile, as str_matches does for conditions
  // read from JSON.
  EXPECT_NE(get("regex")->target_value->value().regex_value, nullptr);
  EXPECT_EQ(get("t0"), nullptr);

  SpecsEnvelope same;  // unchanged checksum: applied without data
  same.name = "same";
  same.checksum = "5";
  ASSERT_TRUE(apply_condition(same, current, next).ok());
  EXPECT_EQ(get("same")->type.as_str(), "public");
}

TEST(ProtoAppliers, ParamStoreKeepsTheEnvelopeChecksumAndTopLevelNeedsRest) {
  SpecsResponseFull current, next;
  SpecsEnvelope env;
  env.name = "ps";
  env.checksum = "42";
  // The JSON brings its own checksum to show that the envelope's 42 replaces it.
  env.data = std::string_view(R"({"parameters":{},"checksum":"other"})");
  ASSERT_TRUE(apply_param_store(env, current, next).ok());
  EXPECT_EQ(next.param_stores->at(InternedString::intern_str("ps")).checksum->as_str(), "42");

  // Sets two fields and leaves the others out, so the message is incomplete.
  SpecsTopLevel top;
  top.time = 5;
  top.has_updates = true;
  WireWriter w;
  top.encode(w);
  SpecsEnvelope tl;
  tl.data = std::string_view(w.bytes());
  Result<void> r = apply_top_level(tl, next);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string().rfind("Failed to parse Protobuf proto::SpecsResponsePartial - ", 0), 0u);
  // The error must come before anything is written: time 5 and the update flag were in the
  // message, yet `next` keeps its defaults.
  EXPECT_EQ(next.time, 0u);
  EXPECT_FALSE(next.has_updates);
}

TEST(ProtoChecksums, SumsAndChecks) {
  SpecsResponseFull r = response_from({{"feature_gates", {{"a", gate_json("10")}, {"b", gate_json("+5")},
                                                          {"c", gate_json("abc")}, {"d", gate_json("4294967296")},
                                                          {"e", gate_json("-1")}}}});
  // 10 and 5 add up to 15, with the leading plus accepted. `abc`, `-1` and 4294967296, one above
  // the 32-bit maximum, add nothing and cause no error.
  EXPECT_EQ(sum_numeric_checksums(r.feature_gates), 15u);
  // A stored 0 is not the same as no entry: `param_stores` passes with a sum of 0, while
  // `layer_configs`, missing here, fails with the same sum.
  std::unordered_map<std::string_view, uint64_t> stored{{"feature_gates", 15}, {"param_stores", 0}};
  EXPECT_TRUE(check_ruleset_checksum("feature_gates", stored, 15).ok());
  EXPECT_TRUE(check_ruleset_checksum("param_stores", stored, 0).ok());
  EXPECT_EQ(check_ruleset_checksum("feature_gates", stored, 12).error().to_string(),
            "Failed to parse Protobuf proto::RulesetsChecksums - Checksum mismatch for feature_gates: expected 15, got 12");
  EXPECT_EQ(check_ruleset_checksum("layer_configs", stored, 0).error().to_string(),
            "Failed to parse Protobuf proto::RulesetsChecksums - Missing checksum for layer_configs");
}

TEST(ProtoChecksums, EnvelopeEndsTheReadOnMismatchAndCountsBothOutcomes) {
  SpecsResponseFull current = response_from({{"feature_gates", {{"a", gate_json("12")}, {"b", gate_json("x")}}}});
  // Checksum `x` is not numeric, so the gates sum to 12: a stored 12 matches and 13 does not.
  for (uint64_t stored : {12u, 13u}) {
    ChecksumsMsg m;
    // The empty maps are listed with 0 as well, since a name left out would itself be an error.
    m.field_checksums = {{"condition_map", 0}, {"dynamic_configs", 0}, {"feature_gates", stored},
                         {"layer_configs", 0}, {"param_stores", 0}};
    WireWriter cw;
    m.encode(cw);
    SpecsStreamWriter w;
    // The copy must come before the checksums, which are compared with what `next` holds at that
    // point; without it there would be no gates to sum to 12.
    w.copy_current();
    w.envelope(EnvelopeKind::Checksums, {}, {}, cw.bytes());
    w.end();
    SpecsResponseFull next;
    Reports reports;
    Result<void> r = read_stream(w, current, next, reports);
    if (stored == 12) {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(reports.metrics, std::vector<std::string>{"deltas_checksum_validation.count|result=success"});
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(),
                "Checksum failure: Failed to apply protobuf checksums update: Failed to parse Protobuf "
                "proto::RulesetsChecksums - Checksum mismatch for feature_gates: expected 13, got 12");
      EXPECT_EQ(reports.metrics, std::vector<std::string>{"deltas_checksum_validation.count|result=failure"});
      // The failure is returned as the result of the read and is not reported a second time as an
      // error.
      EXPECT_TRUE(reports.errors.empty());
    }
  }
}

}  // namespace
}  // namespace tavrilo::specs::proto
