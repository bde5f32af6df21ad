// Both user-agent parsers over any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/ua_regex_data.h"
#include "eval/ua/ua_regex_parser.h"

namespace {
const tavrilo::eval::UaRegexParser& regex_parser() {
  // Built on the first call and kept for the life of the process, so later inputs skip the build
  // and the returned reference stays valid.
  static auto built = tavrilo::eval::UaRegexParser::build(tavrilo::eval::builtin_ua_regex_set());
  // Stops the run before the dereference below if the built-in set gave no parser.
  if (!built.parser) __builtin_trap();
  return *built.parser;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view ua(reinterpret_cast<const char*>(data), size);
  for (std::string_view field : {"os_name", "os_version", "browser_name", "browser_version"})
    (void)tavrilo::eval::FirstPartyUserAgentParser::get_text(field, ua);
  (void)regex_parser().parse_user_agent(ua).version_text();
  (void)regex_parser().parse_os(ua);
  return 0;
}
