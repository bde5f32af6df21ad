// The regular-expression parser over the embedded set, checked against the
// test cases that ship with the expression set.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "eval/ua/ua_regex_parser.h"

namespace tavrilo::eval {
namespace {

// Ends in a slash because file names are appended as they are. The tests that read from here skip
// themselves when their first file is absent.
constexpr const char* kDir = "/usr/share/uap-core/";

// A missing key, a YAML null and an empty string all become nullopt. The parser leaves a part
// without text absent too, so expected and parsed parts can be compared directly.
std::optional<std::string> opt(const YAML::Node& n, const char* key) {
  YAML::Node v = n[key];
  if (!v || v.IsNull()) return std::nullopt;
  std::string s = v.as<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

// Built on first use and then shared by all files, since compiling the set's more than 450
// expressions for each case would dominate the run. The result is dereferenced unchecked, so it
// relies on the build that EmbeddedSetBuilds checks.
const UaRegexParser& parser() {
  static auto built = UaRegexParser::build(builtin_ua_regex_set());
  return *built.parser;
}

// The totals and the count by family cover all cases, but only the first 20 misses are kept as
// samples, which bounds the printed output.
struct Tally {
  size_t total = 0, passed = 0;
  std::map<std::string, size_t> misses_by_family;
  std::vector<std::string> samples;
};

// kind: "ua" or "os"; `with_patch_minor` checks the fourth part too.
Tally run_file(const std::string& file, bool os, bool with_patch_minor) {
  Tally t;
  YAML::Node root = YAML::LoadFile(std::string(kDir) + file);
  for (const YAML::Node& c : root["test_cases"]) {
    const std::string ua = c["user_agent_string"].as<std::string>();
    UaRegexMatch m = os ? parser().parse_os(ua) : parser().parse_user_agent(ua);
    const std::string family = c["family"].as<std::string>();
    // A case passes only as a whole: the right family with one wrong version part is a miss.
    bool ok = m.family == family && m.major == opt(c, "major") && m.minor == opt(c, "minor") &&
              m.patch == opt(c, "patch");
    // The fourth part is compared only where the case has that key, so files that leave it out
    // don't fail for it.
    if (with_patch_minor && c["patch_minor"]) ok = ok && m.patch_minor == opt(c, "patch_minor");
    ++t.total;
    if (ok) {
      ++t.passed;
    } else {
      // Counted under the expected family, not the one the parser returned, so the report shows
      // which family is recognised badly.
      ++t.misses_by_family[family];
      if (t.samples.size() < 20)
        t.samples.push_back(family + " <- " + m.family + " " + m.major.value_or("-") + "." +
                            m.minor.value_or("-") + "." + m.patch.value_or("-") + "." +
                            m.patch_minor.value_or("-") + " | " + ua);
    }
  }
  return t;
}

// Prints the misses even when the test passes, because the threshold tolerates some. An empty
// tally prints 0.00% instead of dividing by zero.
void report(const std::string& name, const Tally& t) {
  std::printf("%s: %zu/%zu passed (%.2f%%)\n", name.c_str(), t.passed, t.total,
              t.total ? 100.0 * t.passed / t.total : 0.0);
  for (const auto& [family, n] : t.misses_by_family) std::printf("  miss %-30s %zu\n", family.c_str(), n);
  for (const auto& s : t.samples) std::printf("    %s\n", s.c_str());
}

TEST(UaRegexConformance, EmbeddedSetBuilds) {
  auto built = UaRegexParser::build(builtin_ua_regex_set());
  ASSERT_TRUE(built.parser) << built.error;
  EXPECT_GT(builtin_ua_regex_set().user_agent_parser_count, 300u);
  EXPECT_GT(builtin_ua_regex_set().os_parser_count, 150u);
}

TEST(UaRegexConformance, UserAgentFamiliesAndVersions) {
  // Only the first file is looked for. The others are expected to be installed with it, and
  // YAML::LoadFile throws if one is not.
  if (!std::filesystem::exists(std::string(kDir) + "tests/test_ua.yaml")) GTEST_SKIP();
  for (const char* f : {"tests/test_ua.yaml", "test_resources/firefox_user_agent_strings.yaml",
                        "test_resources/opera_mini_user_agent_strings.yaml",
                        "test_resources/podcasting_user_agent_strings.yaml"}) {
    Tally t = run_file(f, false, false);
    report(f, t);
    // Means at least 99% in whole numbers: of 1,000 cases, 990 passes are enough (99,000 >=
    // 99,000) and 989 are not (98,900).
    EXPECT_GE(t.passed * 100, t.total * 99) << f;
  }
}

// A larger, older list of browser agents (about a second to read).
TEST(UaRegexConformance, BrowserListFamiliesAndVersions) {
  const char* f = "test_resources/pgts_browser_list.yaml";
  if (!std::filesystem::exists(std::string(kDir) + f)) GTEST_SKIP();
  Tally t = run_file(f, false, false);
  report(f, t);
  EXPECT_GE(t.passed * 100, t.total * 99);
}

TEST(UaRegexConformance, OsFamiliesAndVersions) {
  if (!std::filesystem::exists(std::string(kDir) + "tests/test_os.yaml")) GTEST_SKIP();
  for (const char* f : {"tests/test_os.yaml", "test_resources/additional_os_tests.yaml"}) {
    Tally t = run_file(f, true, true);
    report(f, t);
    EXPECT_GE(t.passed * 100, t.total * 99) << f;
  }
}

}  // namespace
}  // namespace tavrilo::eval
