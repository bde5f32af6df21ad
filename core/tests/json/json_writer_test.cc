/*
 * Checks the writer's output byte for byte: number forms, string escapes, separators and the
 * counter that only measures size. The last test also parses what was written and writes it again,
 * which holds writer and reader to the same text.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "json/json_reader.h"

namespace tavrilo::json {
namespace {

// Finite values must use the fewest digits that read back as the same double. Whole numbers in
// plain form keep ".0"; 1e15 is still written out, while 1e16 takes an exponent. NaN and infinity,
// which JSON cannot express, become null.
TEST(JsonWriter, DoublesAreShortestAndRoundTrip) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {0.00001, "0.00001"},
      {123456789012345678.0, "1.2345678901234568e17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(&out);
    w.number(c.v);
    EXPECT_EQ(out, c.text);
    // "null" is no number for strtod, so only finite values make the round trip.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v) << out;
    }
  }
}

// Unlike JsonWriter::number, this form drops ".0" and spells out large and small values without an
// exponent. 123456789012345678 ends in 680 here because the nearest double is 123456789012345680.
TEST(JsonWriter, PlainDecimalForm) {
  EXPECT_EQ(format_double_plain(5), "5");
  EXPECT_EQ(format_double_plain(2.0), "2");
  EXPECT_EQ(format_double_plain(1.5), "1.5");
  EXPECT_EQ(format_double_plain(1e21), "1000000000000000000000");
  EXPECT_EQ(format_double_plain(1e-7), "0.0000001");
  EXPECT_EQ(format_double_plain(123456789012345678.0), "123456789012345680");
  EXPECT_EQ(format_double_plain(-0.25), "-0.25");
}

TEST(JsonWriter, StringEscapesAndCounting) {
  const std::string tricky = std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f") + "\xC3\xA9\xF0\x9F\x98\x80";
  std::string out;
  JsonWriter w(&out);
  JsonWriter counter = JsonWriter::counter();
  // Both writers get the same calls, so the counter's size can be held against real output.
  for (JsonWriter* x : {&w, &counter}) {
    x->begin_object();
    x->key("s");
    x->string(tricky);
    x->key("a");
    x->begin_array();
    x->uint(18446744073709551615u);
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
    x->int64(-9223372036854775807 - 1);
    x->null();
    x->boolean(false);
    x->begin_object();
    x->end_object();
    x->raw("[1]");
    x->end_array();
    x->end_object();
  }
  // Quote, backslash and control characters below 0x20 are escaped; the slash, 0x7f and the UTF-8
  // bytes pass unchanged.
  EXPECT_EQ(out, "{\"s\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\","
                 "\"a\":[18446744073709551615,-9223372036854775808,null,false,{},[1]]}");
  EXPECT_EQ(counter.size(), out.size());
  EXPECT_EQ(w.size(), out.size());
  // Reading it back gives the same string.
  JsonTree t;
  ASSERT_TRUE(parse_json_tree(out, &t).ok());
  EXPECT_EQ(t["s"].get<std::string>(), tricky);
  // The last five characters are cut off and put back, so the expected text equals out: what raw()
  // inserted returns from the tree as an ordinary array.
  EXPECT_EQ(to_json_text(t), out.substr(0, out.size() - 5) + "[1]]}");
  EXPECT_EQ(json_text_size(t), out.size());
}

}  // namespace
}  // namespace tavrilo::json
