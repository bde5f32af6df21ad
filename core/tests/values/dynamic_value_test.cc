/*
 * Builds DynamicValues from text, JSON trees and plain numbers, then checks what each typed view
 * gives back. Most cases run through tables: a source and a Views record go to expect_views, which
 * asks the same value for its integer, float, timestamp, string and bool readings. The remaining
 * tests cover hashing, lower-casing, the nesting limit, reading as a struct member, and the number
 * parsers behind the text views.
 */
#include "values/dynamic_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "json/json_reader.h"

namespace tavrilo {
namespace {

// A parse failure is recorded but does not stop the test, so the caller still receives a tree.
json::JsonTree parse(std::string_view text) {
  json::JsonTree t;
  EXPECT_TRUE(json::parse_json_tree(text, &t).ok()) << text;
  return t;
}

// An empty field means the view must be absent, not zero or false. The tables fill the fields by
// position: integer, float, timestamp, string, bool.
struct Views {
  std::optional<int64_t> i;
  std::optional<double> f;
  std::optional<int64_t> ts;
  std::optional<std::string> s;
  std::optional<bool> b;
};

void expect_views(const DynamicValue& v, const Views& want, const std::string& label) {
  EXPECT_EQ(v.int_value(), want.i) << label;
  EXPECT_EQ(v.float_value(), want.f) << label;
  EXPECT_EQ(v.timestamp_value(), want.ts) << label;
  EXPECT_EQ(v.string_view(), want.s ? std::optional<std::string_view>(*want.s) : std::nullopt)
      << label;
  EXPECT_EQ(v.bool_value(), want.b) << label;
}

// Whole-number text doubles as a timestamp in milliseconds, so "123" gives 123 in three views.
// Dates become Unix milliseconds in UTC: 05:04:05.123 at +02:00 is 03:04:05.123Z, hence
// 1704164645123. The leap second 23:59:60 rolls over to midnight, 1483228800000, while the
// impossible 30 February gives no timestamp.
TEST(DynamicValue, ViewsOfTexts) {
  struct Case {
    const char* text;
    Views want;
  } cases[] = {
      {"123", {123, 123.0, 123, "123", {}}},
      {"-0", {0, -0.0, 0, "-0", {}}},
      {"+7", {7, 7.0, 7, "+7", {}}},
      {"1.0", {{}, 1.0, {}, "1.0", {}}},
      {" 1", {{}, {}, {}, " 1", {}}},
      {"true", {{}, {}, {}, "true", {}}},
      {"1e3", {{}, 1000.0, {}, "1e3", {}}},
      {"0x10", {{}, {}, {}, "0x10", {}}},
      {"INF", {{}, std::numeric_limits<double>::infinity(), {}, "INF", {}}},
      {"9223372036854775808", {{}, 9223372036854775808.0, {}, "9223372036854775808", {}}},
      {"2024-01-02T03:04:05Z", {{}, {}, 1704164645000, "2024-01-02T03:04:05Z", {}}},
      {"2024-01-02 03:04:05", {{}, {}, 1704164645000, "2024-01-02 03:04:05", {}}},
      {"2024-01-02T05:04:05.123+02:00", {{}, {}, 1704164645123, "2024-01-02T05:04:05.123+02:00", {}}},
      {"2016-12-31T23:59:60Z", {{}, {}, 1483228800000, "2016-12-31T23:59:60Z", {}}},
      {"2024-02-30T00:00:00Z", {{}, {}, {}, "2024-02-30T00:00:00Z", {}}},
      {"2024-01-02", {{}, {}, {}, "2024-01-02", {}}},
  };
  for (const auto& c : cases) expect_views(DynamicValue::from_str(c.text), c.want, c.text);

  // 36 bytes or more is not tried as a date.
  std::string long_text = "2024-01-02T03:04:05.0000000000000000Z";
  ASSERT_EQ(long_text.size(), 37u);
  EXPECT_FALSE(DynamicValue::from_str(long_text).timestamp_value().has_value());
  // This text has 35 bytes, just under the limit, so it is still read as a date despite its 14
  // fraction digits.
  EXPECT_TRUE(DynamicValue::from_str("2024-01-02T03:04:05.00000000000000Z").timestamp_value());
}

// Unlike number text, a JSON number has no timestamp view. A fraction of zero still counts as an
// integer, so 3.0 reads as 3 and prints "3". The string of 123456789012345678 ends in 680 because
// it is written from the double, while the integer view keeps every digit. Arrays have a string
// view, but objects and null have none.
TEST(DynamicValue, ViewsOfJsonValues) {
  struct Case {
    const char* json;
    Views want;
  } cases[] = {
      {"1.5", {{}, 1.5, {}, "1.5", {}}},
      {"3.0", {3, 3.0, {}, "3", {}}},
      {"5", {5, 5.0, {}, "5", {}}},
      {"-12", {-12, -12.0, {}, "-12", {}}},
      {"1e300", {{}, 1e300, {}, std::string("1") + std::string(300, '0'), {}}},
      {"1e-7", {{}, 1e-7, {}, "0.0000001", {}}},
      {"123456789012345678", {123456789012345678, 123456789012345678.0, {}, "123456789012345680", {}}},
      {"true", {{}, {}, {}, "true", true}},
      {"null", {{}, {}, {}, {}, {}}},
      {R"([1,"a"])", {{}, {}, {}, R"([1,"a"])", {}}},
      {R"({"k":1})", {{}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    expect_views(DynamicValue::from_json_value(parse(c.json)), c.want, c.json);
  }
  DynamicValue arr = DynamicValue::from_json_value(parse(R"([ 1 , "a" ])"));
  ASSERT_TRUE(arr.array_value().has_value());
  ASSERT_EQ(arr.array_value()->size(), 2u);
  EXPECT_EQ((*arr.array_value())[1].string_view(), "a");
  DynamicValue obj = DynamicValue::from_json_value(parse(R"({"k":"v","n":2})"));
  ASSERT_TRUE(obj.object_value().has_value());
  ASSERT_NE(map_get(*obj.object_value(), "n"), nullptr);
  EXPECT_EQ(map_get(*obj.object_value(), "n")->int_value(), 2);
  EXPECT_TRUE(DynamicValue::from_json_value(parse("null")).null());
}

TEST(DynamicValue, ConstructorsAndHashes) {
  // JSON has no form for NaN or infinity, so both become null.
  EXPECT_TRUE(DynamicValue::from_f64(std::nan("")).null());
  EXPECT_TRUE(DynamicValue::from_f64(-std::numeric_limits<double>::infinity()).null());
  EXPECT_EQ(DynamicValue::from_i64(-3).json_value().dump(), "-3");
  // A number and its text share the string view and the hash.
  DynamicValue n = DynamicValue::from_i64(123);
  DynamicValue t = DynamicValue::from_str("123");
  EXPECT_EQ(n.string_view(), t.string_view());
  EXPECT_EQ(n.hash_value(), t.hash_value());
  EXPECT_EQ(t.hash_value(), text_hash::dynamic_value_hash("123"));
  // The two hash functions disagree on the same text, so a hash from one cannot be used to look up
  // a key hashed with the other.
  EXPECT_NE(t.hash_value(), text_hash::intern_hash("123"));
  // An array hashes as its compact written form, so the space in the source "[1, 2]" makes no
  // difference.
  EXPECT_EQ(DynamicValue::from_json_value(parse("[1, 2]")).hash_value(),
            text_hash::dynamic_value_hash("[1,2]"));

  // UINT64_MAX is beyond int64_t and comes back as the nearest double, 18446744073709551616.
  auto back = DynamicValue::from_json_value(parse("18446744073709551615")).into_string_or_number();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<double>(*back), 18446744073709551615.0);
  back = DynamicValue::from_str("x").into_string_or_number();
  EXPECT_EQ(std::get<std::string>(*back), "x");
  EXPECT_FALSE(DynamicValue::from_bool(true).into_string_or_number().has_value());
}

TEST(DynamicValue, UnicodeLowercase) {
  DynamicValue v = DynamicValue::from_str("ΟΔΟΣ İstanbul ÀB");
  ASSERT_TRUE(v.string_value().has_value());
  // Final sigma, dotted capital I (two code points in the full mapping).
  EXPECT_EQ(v.string_value()->lowercase_value.as_str(), "οδος i̇stanbul àb");
  DynamicValue ascii = DynamicValue::from_str("Hello");
  EXPECT_EQ(ascii.string_value()->lowercase_value.as_str(), "hello");
  DynamicValue lower = DynamicValue::from_str("same");
  // Text that is already lower case reuses its own entry instead of getting a second one.
  EXPECT_TRUE(lower.string_value()->lowercase_value.same_entry(lower.string_value()->value));
}

TEST(DynamicValue, DeepValuesAreCutAtTheNestingLimit) {
  json::JsonTree deep = json::JsonTree::array();
  // Each array receives its only element before the pointer steps into it, so no later push_back
  // can move the array being pointed at.
  json::JsonTree* at = &deep;
  for (int i = 0; i < 5000; ++i) {
    at->push_back(json::JsonTree::array());
    at = &(*at)[0];
  }
  DynamicValue v = DynamicValue::from_json_value(std::move(deep));
  size_t levels = 0;
  const DynamicValue* p = &v;
  // Without a cut this walk would take 5000 steps and stop at an empty array. It must stop after
  // kMaxDepth - 1 steps, counting the outermost array as the first level, at a null that stands in
  // for the rest.
  while (p->array_value() && !p->array_value()->empty()) {
    p = &(*p->array_value())[0];
    ++levels;
  }
  EXPECT_EQ(levels, DynamicValue::kMaxDepth - 1);
  EXPECT_TRUE(p->null());
}

// Exposes a DynamicValue as a struct member through json_fields, so that the test below fills it
// by way of the struct reader rather than from_json_value.
struct Holder {
  DynamicValue v;
  static constexpr std::string_view kJsonName = "Holder";
  static constexpr auto json_fields() { return std::tuple{json::field("v", &Holder::v)}; }
};

TEST(DynamicValue, ReadFromJsonThroughReader) {
  Holder h;
  ASSERT_TRUE(json::read_json_text(R"({"v":{"a":[1,2.5,"x"]}})", h).ok());
  EXPECT_EQ(json::to_json_text(h.v.json_value()), R"({"a":[1,2.5,"x"]})");
}

// The whole text must be a number: a trailing space, a lone sign or an unfinished exponent gives
// no result. One past INT64_MAX is refused rather than wrapped or clamped.
TEST(ValueParsers, IntegersAndFloats) {
  EXPECT_EQ(parse_i64_str("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64_str("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parse_i64_str("9223372036854775808"));
  EXPECT_FALSE(parse_i64_str("+"));
  EXPECT_FALSE(parse_i64_str(""));
  EXPECT_FALSE(parse_i64_str("1 "));
  EXPECT_EQ(parse_f64_str(".5"), 0.5);
  EXPECT_EQ(parse_f64_str("-2.5E-1"), -0.25);
  EXPECT_TRUE(std::isnan(*parse_f64_str("NaN")));
  EXPECT_EQ(parse_f64_str("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_FALSE(parse_f64_str("1e"));
  EXPECT_FALSE(parse_f64_str("."));
  // Day 719163 at time zero gives 0, so the day argument is not counted from 1970: that number is
  // the Unix epoch itself.
  EXPECT_EQ(datetime_to_unix_ms(719163, 0, 0), 0);
  EXPECT_EQ(i64_to_string(-5), "-5");
}

}  // namespace
}  // namespace tavrilo
