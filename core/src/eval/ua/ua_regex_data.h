// The built-in user-agent regular-expression set, generated at build time from
// the published ua-parser regexes.yaml (see cmake/modules/ua.cmake). Only the
// user-agent and OS sections are embedded: nothing reads device matches.
#pragma once

#include <cstddef>

namespace tavrilo::eval {

// One entry of the set. A null pointer means the key was absent in the YAML;
// replacements may refer to capture groups as $1..$9.
struct UaRegexEntry {
  const char* regex;
  const char* family_replacement;  // "os_replacement" in the OS section
  const char* v1_replacement;      // "os_v1_replacement" ...
  const char* v2_replacement;
  const char* v3_replacement;
  const char* v4_replacement;
  const char* regex_flag;          // e.g. "i"
};

struct UaRegexSet {
  const UaRegexEntry* user_agent_parsers;
  size_t user_agent_parser_count;
  const UaRegexEntry* os_parsers;
  size_t os_parser_count;
};

[[nodiscard]] const UaRegexSet& builtin_ua_regex_set();

}  // namespace tavrilo::eval
