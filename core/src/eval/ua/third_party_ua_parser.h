// The regular-expression user-agent parser in its process-wide slot (PARSER).
// The slot is empty until the background load stores a parser built from the
// embedded set (background_loaders.h); it is never unloaded.
//
// Usage (evaluator, "ua_based" conditions with the third-party parser chosen):
//   ThirdPartyUserAgentParser::Value v = ThirdPartyUserAgentParser::get_text(field, ua);
//   if (v.error) { /* *v.error: kParserNotLoaded or kLockFailure -> UAParserNotLoaded */ }
//   else if (v.text) { /* "Chrome", "120.0.0" ... */ }
// Fields (case-sensitive): os_name/osname, os_version/osversion,
// browser_name/browsername, browser_version/browserversion; others give none
// without a message. Versions are always "major.minor.patch" ("0" for absent).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "eval/ua/ua_regex_parser.h"
#include "base/timed_lock.h"

namespace tavrilo::eval {

struct UaParserSlot {
  TimedRwLock lock;
  std::unique_ptr<const UaRegexParser> parser;
};
[[nodiscard]] UaParserSlot& ua_parser_slot();

class ThirdPartyUserAgentParser {
 public:
  enum class Error { kLockFailure, kParserNotLoaded };
  struct Value {
    std::optional<Error> error;
    std::optional<std::string> text;
  };

  // Parses under the slot's read lock; parses run in parallel.
  [[nodiscard]] static Value get_text(std::string_view field, std::string_view user_agent);

  // "lock_failure" / "parser_not_loaded".
  [[nodiscard]] static std::string_view error_kind(Error error);
};

}  // namespace tavrilo::eval
