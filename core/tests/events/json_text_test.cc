#include <gtest/gtest.h>

#include <string>

#include "events/json_text.h"

namespace tavrilo::events {
namespace {

// Every byte at every place of strings that span whole words and a tail:
// only control bytes, '"' and '\\' make a string need escaping.
TEST(JsonText, PlainTextIsFoundByteForByte) {
  for (size_t len : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 19}) {
    for (size_t at = 0; at < len; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string s(len, 'a');
        s[at] = static_cast<char>(b);
        const bool escaped = b < 0x20 || b == '"' || b == '\\';
        ASSERT_EQ(json_string_is_plain(s), !escaped) << "len " << len << " at " << at << " byte " << b;
      }
    }
  }
  EXPECT_TRUE(json_string_is_plain(""));
  EXPECT_TRUE(json_string_is_plain("\x7f\x80\xff caf\xc3\xa9 !#~"));
}

}  // namespace
}  // namespace tavrilo::events
