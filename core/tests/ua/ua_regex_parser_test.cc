// The regular-expression parser's own semantics on small hand-made sets.
#include <gtest/gtest.h>

#include <string>

#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/ua_regex_parser.h"

namespace tavrilo::eval {
namespace {

// Leaves the third and fourth version replacements null. Without replacements, group 1 gives the
// family, group 2 the major and group 3 the minor part.
UaRegexEntry E(const char* re, const char* family = nullptr, const char* v1 = nullptr,
               const char* v2 = nullptr, const char* flag = nullptr) {
  return UaRegexEntry{re, family, v1, v2, nullptr, nullptr, flag};
}

// Adds one fixed OS entry, so a test need only supply its agent entries. It uses EXPECT because
// the fatal ASSERT macros can't be used in a function that returns a value.
std::unique_ptr<UaRegexParser> build(const UaRegexEntry* ua, size_t n) {
  static const UaRegexEntry os[] = {E("(Windows) NT (\\d+)\\.(\\d+)")};
  auto r = UaRegexParser::build(UaRegexSet{ua, n, os, 1});
  EXPECT_TRUE(r.parser) << r.error;
  return std::move(r.parser);
}

TEST(UaRegexParser, FirstMatchingEntryWinsAndReplacementsApply) {
  const UaRegexEntry ua[] = {
      E("(Foo)Bar/(\\d+)", "$1 Browser"),
      E("(Foo)/(\\d+)\\.(\\d+)"),
      E("Foo", "Never"),
      E("(?<!x)(Lookbehind)/(\\d+)", nullptr, "v$2", "7"),  // PCRE2 only
      E("(case)/(\\d+)", "Case", nullptr, nullptr, "i"),
  };
  auto p = build(ua, std::size(ua));
  // Entries 0 and 1 both match this text, and the earlier entry wins. "$1 Browser" expands to "Foo
  // Browser", the major part still comes from group 2, and with no third group the minor part is
  // absent.
  UaRegexMatch m = p->parse_user_agent("x FooBar/12 Foo/1.2");
  EXPECT_EQ(m.family, "Foo Browser");
  EXPECT_EQ(m.major, "12");
  EXPECT_EQ(m.minor, std::nullopt);

  m = p->parse_user_agent("Foo/3.4");
  EXPECT_EQ(m.family, "Foo");
  EXPECT_EQ(m.major, "3");
  EXPECT_EQ(m.minor, "4");
  // version_text fills the absent third part with 0.
  EXPECT_EQ(m.version_text(), "3.4.0");

  m = p->parse_user_agent("a Lookbehind/5");
  EXPECT_EQ(m.family, "Lookbehind");
  // A replacement may mix text and groups ("v$2" gives "v5") or be plain text, like the 7 for a
  // minor part that has no group.
  EXPECT_EQ(m.major, "v5");
  EXPECT_EQ(m.minor, "7");
  EXPECT_EQ(p->parse_user_agent("xLookbehind/5").family, "Other");

  EXPECT_EQ(p->parse_user_agent("CASE/9").family, "Case");

  m = p->parse_user_agent("nothing here");
  EXPECT_EQ(m.family, "Other");
  EXPECT_EQ(m.version_text(), "0.0.0");
  EXPECT_EQ(p->parse_os("Mozilla (Windows NT 6.1)").major, "6");
}

TEST(UaRegexParser, RunawayBacktrackingCountsAsNoMatch) {
  const UaRegexEntry ua[] = {E("^(\\w+\\s?)*$", "Runaway"), E("(Tail)", nullptr)};
  auto p = build(ua, std::size(ua));
  // The nested repeats can split the words in a huge number of ways, and the "!" rules out a
  // match, so the engine would try them all. The search has to be cut off, and the parser has to
  // go on to the next entry, which finds "Tail".
  std::string hostile(5000, 'a');
  for (int i = 0; i < 5000; i += 7) hostile[i] = ' ';
  hostile += "! Tail";
  EXPECT_EQ(p->parse_user_agent(hostile).family, "Tail");
}

TEST(UaRegexParser, EmptyResultsAreAbsent) {
  const UaRegexEntry ua[] = {E("(X)(\\d*)/", "$1", "$2")};
  auto p = build(ua, std::size(ua));
  // Group 2 takes part in the match but is empty, so "$2" expands to "" and the major part is
  // absent instead of an empty string.
  UaRegexMatch m = p->parse_user_agent("X/");
  EXPECT_EQ(m.family, "X");
  EXPECT_EQ(m.major, std::nullopt);
}

TEST(UaRegexParser, UncompilableExpressionFailsTheBuild) {
  const UaRegexEntry ua[] = {E("(unclosed")};
  const UaRegexEntry os[] = {E("x")};
  auto r = UaRegexParser::build(UaRegexSet{ua, 1, os, 1});
  EXPECT_FALSE(r.parser);
  // The message has to quote the expression, or the bad entry couldn't be found in a set of
  // hundreds.
  EXPECT_NE(r.error.find("(unclosed"), std::string::npos);
}

}  // namespace
}  // namespace tavrilo::eval

namespace tavrilo::eval {
namespace {

// Long and odd input: both parsers answer without crashing or running away.
TEST(UaParsers, SurviveLongAndBinaryInput) {
  auto built = UaRegexParser::build(builtin_ua_regex_set());
  ASSERT_TRUE(built.parser);
  std::string odd;
  uint32_t x = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    // A fixed seed and unsigned wrap-around give the same bytes on each run, so a failure can be
    // repeated. The top byte is taken because the low bits of such a generator repeat after short
    // periods.
    x = x * 1103515245u + 12345u;
    odd.push_back(static_cast<char>(x >> 24));
  }
  std::string repeated;
  // About 100 KB in which known tokens recur 2,000 times, so expressions find many places to
  // start.
  for (int i = 0; i < 2000; ++i) repeated += "Mozilla/5.0 (iPhone; CPU OS 1_1 like Mac OS X) bot ";
  // The NUL string is built by count, since the literal "\0" would convert to an empty string. The
  // 100,000 blanks strain patterns with repeated optional spaces.
  for (const std::string& ua : {odd, repeated, std::string(1, '\0'), std::string(100000, ' ')}) {
    // Only the presence of an answer is checked: unrecognised input still yields "Other" or
    // "0.0.0", so an empty result would mean that a parser gave up.
    EXPECT_FALSE(built.parser->parse_user_agent(ua).family.empty());
    EXPECT_FALSE(built.parser->parse_os(ua).family.empty());
    EXPECT_TRUE(FirstPartyUserAgentParser::get_text("browser_name", ua).has_value());
    EXPECT_TRUE(FirstPartyUserAgentParser::get_text("os_version", ua).has_value());
  }
}

}  // namespace
}  // namespace tavrilo::eval
