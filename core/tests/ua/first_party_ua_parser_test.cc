// The built-in token-scanner parser: one row per agent, all four fields.
#include <gtest/gtest.h>

#include <string>

#include "eval/ua/first_party_ua_parser.h"

namespace tavrilo::eval {
namespace {

// One agent string and the text expected for each field. A field that isn't recognised is not
// absent: names read "Other" and versions "0.0.0", as the row for the empty agent shows.
struct Row {
  const char* ua;
  const char* os_name;
  const char* os_version;
  const char* browser_name;
  const char* browser_version;
};

constexpr const char* kWinChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

const Row kRows[] = {
    {"", "Other", "0.0.0", "Other", "0.0.0"},
    {kWinChrome, "Windows", "10", "Chrome", "120.0.0.0"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
     "Windows", "10", "Edge", "120.0.0.0"},
    {"Mozilla/5.0 (Windows NT 6.2; WOW64; rv:121.0) Gecko/20100101 Firefox/121.0b2", "Windows",
     "0.0.0", "Firefox", "121.0"},
    {"Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36 OPR/106.0.4998.70",
     "Windows", "7", "Opera", "106.0.4998"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.1 Safari/605.1.15",
     "Mac OS X", "10.15.7", "Safari", "17.1"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
     "iOS", "17.1", "Mobile Safari", "17.1"},
    {"Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.6099.144 Mobile Safari/537.36",
     "Android", "14", "Chrome Mobile", "120.0.6099.144"},
    {"Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
     "Chrome/120.0.6099.144 Mobile Safari/537.36",
     "Android", "14", "Chrome Mobile WebView", "120.0.6099.144"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
     "iOS", "17.1", "Chrome Mobile iOS", "120.0.6099.119"},
    {"Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)", "Windows", "7", "IE",
     "9.0"},
    {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/121.0", "Ubuntu",
     "0.0.0", "Firefox", "121.0"},
    {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Safari/537.36",
     "Chrome OS", "14541.0.0", "Chrome", "120.0.0.0"},
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Other", "0.0.0",
     "Googlebot", "2.1"},
    {"Mozilla/5.0 (Linux; Android 13; SM-S901B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
     "Android", "13", "Samsung Internet", "23.0"},
    {"Mozilla/5.0 (Windows NT 5.1) Gecko/20100101 Firefox/52.0", "Windows", "XP", "Firefox",
     "52.0"},
    {"Mozilla/5.0 (Windows; U; Windows XP) Gecko", "Windows", "0.0.0", "Other", "0.0.0"},
    {"Foo/17 Kindle/3.0", "Kindle", "3.0", "Kindle", "3.0"},
    {"NetworkingExtension/8616 CFNetwork/1410.0.3 Darwin/22.6.0", "iOS", "0.0.0", "CFNetwork",
     "22.6.0"},
    {"NetworkingExtension/8616 CFNetwork/1410.0.3", "iOS", "0.0.0", "CFNetwork", "0.0.0"},
    {"MyApp/2.5.1 CFNetwork/1410.0.3 Darwin/22.6.0", "iOS", "0.0.0", "MyApp", "2.5.1"},
    {"Better Uptime Bot Mozilla/5.0", "Other", "0.0.0", "Better Uptime Bot", "0.0.0"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "EdgiOS/120.0.2210.126 Mobile/15E148 Safari/605.1.15",
     "iOS", "0.0.0", "Edge Mobile", "120.0.2210.126"},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "HeadlessChrome/120.0.6099.28 Safari/537.36",
     "Linux", "0.0.0", "HeadlessChrome", "120.0.6099.28"},
    {"Mozilla/5.0 (iPad; CPU OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.1 Mobile/15E148 Safari/604.1",
     "iOS", "17.1", "Mobile Safari", "17.1"},
    {"axios/1.6.2", "Other", "0.0.0", "axios", "1.6.2"},
    {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 Mobile Safari/537.36 OPR/79.1.4195.76805",
     "Android", "10", "Opera Mobile", "79.1.4195"},
};

TEST(FirstPartyUserAgentParser, Table) {
  for (const Row& r : kRows) {
    // Adds the agent string to a failure message, which would otherwise show only the two
    // differing values and not the row.
    SCOPED_TRACE(r.ua);
    EXPECT_EQ(FirstPartyUserAgentParser::get_text("os_name", r.ua), r.os_name);
    EXPECT_EQ(FirstPartyUserAgentParser::get_text("os_version", r.ua), r.os_version);
    EXPECT_EQ(FirstPartyUserAgentParser::get_text("browser_name", r.ua), r.browser_name);
    EXPECT_EQ(FirstPartyUserAgentParser::get_text("browser_version", r.ua), r.browser_version);
  }
}

// The spelling without an underscore is accepted for all four fields. Matching is exact, and an
// unknown field gives nullopt, which keeps it apart from a known field whose answer is "Other".
TEST(FirstPartyUserAgentParser, FieldNames) {
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("osname", kWinChrome), "Windows");
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("osversion", kWinChrome), "10");
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("browsername", kWinChrome), "Chrome");
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("browserversion", kWinChrome), "120.0.0.0");
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("OS_NAME", kWinChrome), std::nullopt);
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("device", kWinChrome), std::nullopt);
}

TEST(FirstPartyUserAgentParser, VersionSplitting) {
  // Runs a single token through extract_version and version_text, without the scanner. The name is
  // passed as well because the result depends on it: Windows and YaBrowser follow rules of their
  // own below.
  auto text = [](std::string_view name, std::string_view version) {
    std::string out;
    FirstPartyUserAgentParser::version_text(
        FirstPartyUserAgentParser::extract_version(UaToken{name, version}), out);
    return out;
  };
  EXPECT_EQ(text("Foo", "17"), "17");
  // Underscore, comma and dot all separate parts, and the fifth part is dropped.
  EXPECT_EQ(text("Foo", "1_2,3.4.5"), "1.2.3.4");
  // For this name the version stops after three parts, as the table above shows for OPR, where
  // 106.0.4998.70 becomes 106.0.4998.
  EXPECT_EQ(text("YaBrowser", "23.11.1.822"), "23.11.1");
  EXPECT_EQ(text("Foo", "17."), "17");
  // The dot stays when text without digits follows it, whereas "17." above loses its dot because
  // nothing follows. Both results are fixed here, so a tidier joining of the parts would change
  // the output.
  EXPECT_EQ(text("Foo", "5.b"), "5.");
  // Windows versions go through the release names, 6.3 to 8.1. The name itself is not accepted as
  // input: XP isn't a number, so it gives "0.0.0", the same result as the "Windows XP" row in the
  // table.
  EXPECT_EQ(text("Windows", "6.3"), "8.1");
  EXPECT_EQ(text("Windows", "XP"), "0.0.0");
}

// The only token that names a browser comes after 100 others. A scanner that stopped at a fixed
// number of tokens, or lost the earlier ones when its storage grew, would not return Firefox and
// 99.0 here.
TEST(FirstPartyUserAgentParser, ManyTokensSpillPastInlineStorage) {
  std::string ua;
  // The trailing blank keeps the tokens apart; without it, a version would run into the next name.
  for (int i = 0; i < 100; ++i) ua += "Token" + std::to_string(i) + "/1.0 ";
  ua += "Firefox/99.0";
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("browser_name", ua), "Firefox");
  EXPECT_EQ(FirstPartyUserAgentParser::get_text("browser_version", ua), "99.0");
}

}  // namespace
}  // namespace tavrilo::eval
