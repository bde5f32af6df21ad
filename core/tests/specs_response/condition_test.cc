/*
 * Checks how conditions and their target values are built from JSON. Most tests paste a condition
 * map as raw text into a whole response, read it, and look at the parsed conditions or the load
 * error; the last two build target values directly from raw JSON. Some checks compare identity
 * rather than contents, because sharing one entry between equal inputs is part of the expected
 * behaviour.
 */
#include <gtest/gtest.h>

#include "specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo::specs {
namespace {

using testing::LogCapture;
using testing::read_response;
using testing::response_json;

// The map goes in as raw text, so a test can pass repeated keys, or something that is no map at
// all, such as `[]`.
ReadResult<SpecsResponseFull> read_conditions(const std::string& map) {
  return read_response(response_json({{"condition_map", map}}));
}

// The reference points at data held by `r`, so the result must stay alive while it is used.
const Condition& only(const SpecsResponseFull& r, const char* key) {
  const Condition* c = r.condition_map.get(InternedString::intern_str(key));
  EXPECT_NE(c, nullptr);
  return *c;
}

// `pattern_json` is pasted in as a JSON value, so text targets bring their own quotes, while `5`
// and `null` work too.
std::string matches(const std::string& pattern_json) {
  return R"({"c":{"type":"user_field","operator":"str_matches","field":"email","targetValue":)" + pattern_json +
         R"(,"idType":"userID"}})";
}

TEST(Condition, FieldsAndForms) {
  // Three forms in one map: `o` is an object whose unknown key `zz` is skipped, `a` gives the
  // fields by position, and `dup` appears twice so that the later one must win.
  auto r = read_conditions(
      R"({"o":{"type":"user_field","targetValue":["A","a",1],"operator":"any","field":"Email",
              "additionalValues":{"k":"v"},"idType":"userID","checksum":"x","zz":{"ignored":[1]}},
          "a":["public",null,null,null,null,"userID",null],
          "dup":{"type":"first","idType":"u"},"dup":{"type":"second","idType":"u"}})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const Condition& o = only(r.value(), "o");
  EXPECT_EQ(o.type, "user_field");
  EXPECT_EQ(o.field->value, "Email");
  EXPECT_EQ(o.additional_values->at(InternedString::intern_str("k")), "v");
  EXPECT_EQ(*o.checksum, "x");
  EXPECT_EQ(o.id_type.value, "userID");
  ASSERT_TRUE(o.target_value.has_value());
  EXPECT_EQ(only(r.value(), "a").type, "public");
  EXPECT_FALSE(only(r.value(), "a").target_value.has_value());
  EXPECT_EQ(only(r.value(), "dup").type, "second");
}

TEST(Condition, BadConditionFailsTheLoad) {
  // Pairs of map text and a fragment of the expected message. A key repeated at map level is
  // accepted, but a field repeated inside one condition is an error, and six elements are too few
  // for the positional form.
  const char* cases[][2] = {
      {R"({"c":{"type":"public"}})", "missing field `idType`"},
      {R"({"c":["public",null,null,null,null,"userID"]})", "struct ConditionInternal with 7 elements"},
      {R"({"c":{"type":5,"idType":"u"}})", "untagged enum CowString"},
      {R"({"c":{"type":"t","idType":"u","additionalValues":{"k":1}}})", "untagged enum CowString"},
      {R"({"c":{"type":"t","idType":"u","type":"t"}})", "duplicate field `type`"},
      {R"({"c":null})", "struct ConditionInternal"},
      {R"([])", "expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    auto r = read_conditions(c[0]);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c[1]), std::string::npos) << r.error().message;
  }
}

TEST(Condition, StrMatchesCompilesOnceAtLoad) {
  struct Case {
    std::string target;
    const char* subject;
    bool compiled;
    bool match;
  };
  // The patterns are JSON text inside raw strings, so `\\d` here is unescaped once by the JSON
  // reader and reaches the regex as `\d`.
  const Case cases[] = {
      {R"("^a+$")", "aaa", true, true},
      {R"("^(?=.*\\d)(?!.*admin).+$")", "user1", true, true},      // look-ahead
      {R"("^(?=.*\\d)(?!.*admin).+$")", "admin1", true, false},    // negative look-ahead
      {R"("(?<=@)corp\\.com$")", "a@corp.com", true, true},        // look-behind
      {R"("^(\\w+)-\\1$")", "ab-ab", true, true},                  // back-reference
      {R"("^(\\w+)-\\1$")", "ab-ba", true, false},
      {R"("^ÄB$")", "ÄB", true, true},                              // Unicode, case-sensitive
      {R"("^ÄB$")", "äb", true, false},
      {R"("(")", "(", false, false},                               // invalid: condition kept, nothing compiled
      {"5", "5", false, false},                                    // no text view
      {"null", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + c.subject);
    // Capturing starts before the read, since compiling happens there; even the invalid `(` must
    // log nothing under this tag.
    LogCapture logs;
    auto r = read_conditions(matches(c.target));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const Condition& cond = only(r.value(), "c");
    const auto& re = cond.target_value ? (*cond.target_value)->regex_value : nullptr;
    EXPECT_EQ(re != nullptr, c.compiled);
    if (re) {
      EXPECT_EQ(re->is_match(c.subject), c.match);
    }
    EXPECT_TRUE(logs.lines_with_tag("EvaluatorValue").empty());
  }
  // The operator name is matched case-sensitively: in capitals the condition loads, but its
  // pattern is not compiled.
  auto caps = read_conditions(R"({"c":{"type":"t","operator":"STR_MATCHES","targetValue":"^a$","idType":"u"}})");
  EXPECT_EQ((*only(caps.value(), "c").target_value)->regex_value, nullptr);
}

TEST(Condition, RunawayPatternHitsTheLimitInsteadOfStalling) {
  auto r = read_conditions(matches(R"("^(a+)+$")"));
  ASSERT_TRUE(r.ok());
  const auto& re = (*only(r.value(), "c").target_value)->regex_value;
  ASSERT_NE(re, nullptr);
  // The nested `+` lets 40 letters be split in 2^39 ways, and the final `!` makes every split
  // fail. The search must give up with `Error`, which keeps a reached limit distinct from an
  // ordinary non-match.
  EXPECT_EQ(re->search(std::string(40, 'a') + "!"), CompiledRegex::MatchResult::Error);
}

TEST(Condition, LaterConditionsShareTheCompiledPattern) {
  auto r = read_conditions(
      R"({"x":{"type":"t","operator":"str_matches","targetValue":"^shared-1$","idType":"u"},
          "y":{"type":"t","operator":"str_matches","targetValue":"^shared-1$","idType":"u"}})");
  ASSERT_TRUE(r.ok());
  const auto& x = *only(r.value(), "x").target_value;
  const auto& y = *only(r.value(), "y").target_value;
  EXPECT_NE(x->regex_value, nullptr);
  // Equality of the pointers, not of the patterns, shows that one compiled object serves both.
  EXPECT_EQ(x->regex_value, y->regex_value);
}

TEST(EvaluatorValue, Views) {
  using VT = MemoizedEvaluatorValue::ValueType;
  // Entries are keyed by lower-cased text, so `A` and `a` collide; the later one wins, leaving
  // index 1 and the text `a`.
  auto arr = MemoizedEvaluatorValue::from_raw_json(R"(["A","a"])");
  ASSERT_EQ(arr->value_type, VT::Array);
  ASSERT_EQ(arr->array_value->size(), 1u);
  const auto& entry = arr->array_value->at(InternedString::intern_str("a"));
  EXPECT_EQ(entry.first, 1u);
  EXPECT_EQ(entry.second, "a");

  // Members that are not text are keyed by their compact JSON, so `{"k": 2}` is found without its
  // space.
  auto mixed = MemoizedEvaluatorValue::from_raw_json(R"(["x",1,true,null,{"k": 2}])");
  for (const char* k : {"x", "1", "true", "null", "{\"k\":2}"}) {
    EXPECT_EQ(mixed->array_value->count(InternedString::intern_str(k)), 1u) << k;
  }

  // Numeric text gets several views at once: 123 as a timestamp, 123.0 as a float and the text
  // itself, but no boolean.
  auto num_text = MemoizedEvaluatorValue::from_raw_json("\"123\"");
  EXPECT_EQ(num_text->timestamp_value, 123);
  EXPECT_EQ(num_text->float_value, 123.0);
  EXPECT_EQ(num_text->string_value->value, "123");
  EXPECT_FALSE(num_text->bool_value.has_value());

  // Timestamps from dates are in milliseconds. Text without a zone is taken as UTC, giving the
  // same 1704164645000 as the `Z` form, and a date without a time gives none.
  EXPECT_EQ(MemoizedEvaluatorValue::from_raw_json("\"2024-01-02T03:04:05Z\"")->timestamp_value, 1704164645000);
  EXPECT_EQ(MemoizedEvaluatorValue::from_raw_json("\"2024-01-02 03:04:05\"")->timestamp_value, 1704164645000);
  EXPECT_FALSE(MemoizedEvaluatorValue::from_raw_json("\"2024-01-02\"")->timestamp_value.has_value());

  auto number = MemoizedEvaluatorValue::from_raw_json("-7");
  EXPECT_EQ(number->value_type, VT::Number);
  EXPECT_EQ(number->float_value, -7.0);
  EXPECT_FALSE(number->string_value.has_value());

  auto obj = MemoizedEvaluatorValue::from_raw_json(R"({"k":"v","n":[1, 2]})");
  EXPECT_EQ(obj->object_value->at(InternedString::intern_str("k")).value, "v");
  EXPECT_EQ(obj->object_value->at(InternedString::intern_str("n")).value, "[1,2]");
  auto empty = MemoizedEvaluatorValue::from_raw_json("[]");
  EXPECT_TRUE(empty->array_value.has_value() && empty->array_value->empty());
}

TEST(EvaluatorValue, SharingAndFailure) {
  auto a = MemoizedEvaluatorValue::from_raw_json("[1,2,3]");
  auto b = MemoizedEvaluatorValue::from_raw_json("[1,2,3]");
  // Sharing goes by the raw text: added spaces make a separate entry although the array is equal.
  auto spaced = MemoizedEvaluatorValue::from_raw_json("[1, 2, 3]");
  EXPECT_TRUE(a.same_entry(b));
  EXPECT_FALSE(a.same_entry(spaced));

  LogCapture logs;
  // Broken JSON does not fail the caller: it gives a Null value and logs one line.
  auto bad = MemoizedEvaluatorValue::from_raw_json("[1,");
  EXPECT_EQ(bad->value_type, MemoizedEvaluatorValue::ValueType::Null);
  EXPECT_FALSE(bad->array_value.has_value());
  auto lines = logs.lines_with_tag("EvaluatorValue");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("Failed to convert raw value to MemoizedEvaluatorValue: ", 0), 0u);

  const auto& e = EvaluatorValue::empty_static();
  EXPECT_EQ(e.hash(), 0u);
  EXPECT_EQ(e->value_type, MemoizedEvaluatorValue::ValueType::Null);
}

}  // namespace
}  // namespace tavrilo::specs
