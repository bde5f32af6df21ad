// Regular-expression user-agent parser over a ua-parser expression set
// (first matching expression wins; replacements may use $1..$9).
//
// Usage:
//   auto built = UaRegexParser::build(builtin_ua_regex_set());
//   if (built.parser) { UaRegexMatch ua = built.parser->parse_user_agent(text); }
//
// Each expression is compiled once with PCRE2 (JIT) and matched under a match
// limit, so hostile input cannot make a match run away. A literal prefilter
// (see MatcherList) keeps the number of expressions tried per text small.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "eval/ua/ua_regex_data.h"

namespace tavrilo::eval {

struct UaRegexMatch {
  std::string family = "Other";
  std::optional<std::string> major, minor, patch, patch_minor;

  // "major.minor.patch", each absent part written as "0".
  [[nodiscard]] std::string version_text() const;
};

class UaRegexParser {
 public:
  struct BuildResult {
    std::unique_ptr<UaRegexParser> parser;  // null on failure
    std::string error;
  };
  // Fails when an expression compiles with neither engine.
  [[nodiscard]] static BuildResult build(const UaRegexSet& set);

  ~UaRegexParser();
  UaRegexParser(const UaRegexParser&) = delete;
  UaRegexParser& operator=(const UaRegexParser&) = delete;

  [[nodiscard]] UaRegexMatch parse_user_agent(std::string_view ua) const;
  [[nodiscard]] UaRegexMatch parse_os(std::string_view ua) const;

  class MatcherList;

 private:
  UaRegexParser(std::unique_ptr<MatcherList> ua, std::unique_ptr<MatcherList> os);
  std::unique_ptr<MatcherList> ua_;
  std::unique_ptr<MatcherList> os_;
};

}  // namespace tavrilo::eval
