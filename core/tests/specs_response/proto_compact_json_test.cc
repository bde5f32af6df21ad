// The shortcut for target texts must give exactly what a parsed tree dumps,
// and leave everything else to the tree.
#include <gtest/gtest.h>

#include "json/json_reader.h"
#include "json/json_tree.h"
#include "specs/proto/compact_json.h"

namespace tavrilo::specs::proto {
namespace {

// Parses the text into a JsonTree and returns its dump, the reference the shortcut is held to.
// ASSERT needs a void function, so a parse failure is recorded here and the test goes on.
std::string tree_dump(std::string_view text) {
  json::JsonTree tree;
  EXPECT_TRUE(json::parse_json_tree(text, &tree).ok()) << text;
  return tree.dump();
}

TEST(ProtoCompactJson, SimpleShapesMatchTheTreeDump) {
  // Blanks between tokens vanish, so " [ \"user-1\" ,\n\t\"user-2\" ] " must come out as tightly
  // as the tree writes it. The longest integer here has 18 digits.
  const char* cases[] = {
      "[\"a\",\"B\"]", " [ \"user-1\" ,\n\t\"user-2\" ] ", "[]", "[ ]", "\"\"", "\"caf\xc3\xa9 / x\"",
      "0", "-17", "123456789012345678", "true", "false", "null", "[1,[2,[true,null]],\"x\"]",
      "[\"\x7f\"]"};
  for (const char* text : cases) {
    std::string out;
    ASSERT_TRUE(compact_simple_json(text, &out)) << text;
    EXPECT_EQ(out, tree_dump(text)) << text;
  }
}

TEST(ProtoCompactJson, OtherTextsGoTheGeneralWay) {
  // Valid numbers are refused too: 19 digits are one more than the longest accepted above, and -0
  // is left to the tree.
  const char* cases[] = {
      // valid JSON the shortcut leaves alone
      "{\"a\":1}", "[{\"a\":1}]", "1.5", "1e3", "-0", "1234567890123456789", "\"a\\\"b\"", "\"\\u00e9\"",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      // not JSON
      "", " ", "[1,]", "[1 2]", "01", "[\"a\"", "\"a", "tru", "nul", "[true] x", "\"\x01\"", "\"\xc3\"", "+1", "[,1]"};
  for (const char* text : cases) {
    std::string out;
    EXPECT_FALSE(compact_simple_json(text, &out)) << text;
  }
}

TEST(ProtoCompactJson, QuotesOnlyStringsWithoutEscapes) {
  std::string out;
  ASSERT_TRUE(quote_plain_string("^a+$ caf\xc3\xa9", &out));
  EXPECT_EQ(out, json::JsonTree(std::string("^a+$ caf\xc3\xa9")).dump());
  // The explicit length 3 keeps the NUL inside the view; built from the literal alone, it would
  // end after "a".
  for (std::string_view s : {std::string_view("a\"b"), std::string_view("a\\b"), std::string_view("a\nb"),
                             std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(quote_plain_string(s, &out)) << s;
  }
}

}  // namespace
}  // namespace tavrilo::specs::proto
