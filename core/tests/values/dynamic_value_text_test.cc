/*
 * Checks that a string value reads the same whatever its length, the way it was made, or the
 * copies and moves it has been through. texts() supplies the samples, expected_of works out each
 * answer without building a DynamicValue, and expect_text compares every reader with it. One test
 * varies the maker, the other puts the values through copies, moves, assignments and vector
 * growth.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text_hash.h"
#include "json/json_writer.h"
#include "values/dynamic_value.h"

namespace tavrilo {
namespace {

// What every reader of a string value must see, worked out from the text alone.
struct Expected {
  std::string json;
  uint64_t hash;
  std::string lower;
  std::optional<int64_t> i;
  std::optional<double> f;
};

// Calls the free functions directly, so a fault in how the value stores its text cannot show up on
// both sides of a comparison.
Expected expected_of(const std::string& t) {
  return {json::to_json_text(json::JsonTree(t)), text_hash::dynamic_value_hash(t), unicode_lowercase(t),
          parse_i64_str(t), parse_f64_str(t)};
}

void expect_text(const DynamicValue& v, const std::string& t, const std::string& label) {
  const Expected want = expected_of(t);
  // A failed assertion leaves only this helper; the calling loop goes on to the next text.
  ASSERT_TRUE(v.is_string()) << label;
  EXPECT_EQ(v.string_view(), std::optional<std::string_view>(t)) << label;
  std::string written;
  json::JsonWriter w(&written);
  v.write_json(w);
  EXPECT_EQ(written, want.json) << label;
  // The size must be exact, with quotes and escapes counted, not just an upper bound.
  EXPECT_EQ(v.json_size(), want.json.size()) << label;
  EXPECT_EQ(json::to_json_text(v.json_value()), want.json) << label;
  EXPECT_EQ(v.hash_value(), want.hash) << label;
  EXPECT_EQ(v.lowercase_view(), std::optional<std::string_view>(want.lower)) << label;
  EXPECT_EQ(v.lowercase_key()->as_str(), want.lower) << label;
  EXPECT_EQ(v.string_value()->value.as_str(), t) << label;
  EXPECT_EQ(v.int_value(), want.i) << label;
  EXPECT_EQ(v.float_value(), want.f) << label;
}

// Texts on both sides of the length kept inside the value, with bytes that a
// C string or a careless copy would lose.
std::vector<std::string> texts() {
  // The length 10 passed with the NUL sample keeps the bytes after the NUL; without it the string
  // would end at "nul". The accented sample is split into separate literals because the C of
  // "COLE" would otherwise be read as another hex digit of \x89.
  return {"",
          "a",
          "US",
          "123",
          "-2.5e3",
          "user-0123456789",                     // 15
          "u1234@example.co",                    // 16
          "2024-01-02T03:04:05Z",
          std::string("nul\0inside", 10),
          "0123456789012345678901234567890",     // 31
          "01234567890123456789012345678901",    // 32
          "012345678901234567890123456789012",   // 33
          "\xC3\x89" "COLE-\xC3\x89T\xC3\x89-0123456789-ABCDEFGH",  // 32 bytes, upper case
          std::string(200, 'Q')};
}

TEST(DynamicValueText, EveryReaderSeesTheTextWhateverItsLengthAndMaker) {
  for (const std::string& t : texts()) {
    const std::string label = "size " + std::to_string(t.size());
    expect_text(DynamicValue::from_str(t), t, label + " from_str");
    expect_text(DynamicValue::from_owned_string(t), t, label + " owned");
    expect_text(DynamicValue::from_json_value(json::JsonTree(t)), t, label + " json");
    expect_text(DynamicValue::from_string_or_number(StringOrNumber(t)), t, label + " string or number");
    // The string alternative must come back even for "123" and "-2.5e3", which also have number
    // views.
    auto back = DynamicValue::from_str(t).into_string_or_number();
    ASSERT_TRUE(back.has_value()) << label;
    EXPECT_EQ(std::get<std::string>(*back), t) << label;
  }
}

TEST(DynamicValueText, CopiesMovesAndAssignmentsKeepTheBytes) {
  const std::vector<std::string> all = texts();
  for (const std::string& t : all) {
    const std::string label = "size " + std::to_string(t.size());
    const DynamicValue v = DynamicValue::from_str(t);
    (void)v.lowercase_key();  // readings made in the source are carried or remade alike
    DynamicValue copy = v;
    expect_text(copy, t, label + " copy");
    DynamicValue moved = std::move(copy);
    expect_text(moved, t, label + " moved");
    // A moved-from value must read as null, not as an empty or stale string.
    EXPECT_TRUE(copy.null()) << label;
    // Targets of 1 and 40 bytes are overwritten by texts of 0 to 200 bytes, so assignment meets
    // both shorter and longer old contents.
    for (const std::string& other : {std::string("s"), std::string(40, 'L')}) {
      DynamicValue over = DynamicValue::from_str(other);
      over = v;
      expect_text(over, t, label + " copied over " + other);
      DynamicValue num = DynamicValue::from_f64(1.5);
      num = std::move(over);
      expect_text(num, t, label + " moved over a number");
      // The source of the move above must still accept a new value.
      over = DynamicValue::from_i64(3);
      EXPECT_EQ(over.int_value(), 3) << label;
    }
  }
  // A growing vector moves every value each time it grows.
  std::vector<DynamicValue> grown;
  for (const std::string& t : all) grown.push_back(DynamicValue::from_str(t));
  // Compared only after the last push_back, when the early values have been through every
  // reallocation.
  for (size_t i = 0; i < all.size(); ++i) expect_text(grown[i], all[i], "grown " + std::to_string(i));
}

}  // namespace
}  // namespace tavrilo
