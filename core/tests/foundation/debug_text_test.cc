/*
 * Runs debug_quoted over a table of strings and compares the quoted, escaped text.
 */
#include "base/debug_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrilo {
namespace {

TEST(DebugText, EscapesEveryControlByte) {
  const struct {
    // A std::string keeps all 7 bytes of the case with an embedded NUL, where a C string would
    // stop after three.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 passes through untouched
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace tavrilo
