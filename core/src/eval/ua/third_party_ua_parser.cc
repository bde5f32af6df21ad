/*
 * Serves the regular-expression parser from one process-wide slot: get_text takes the slot's read
 * lock, checks that a parser is present, then runs its OS or browser expressions.
 */
#include "eval/ua/third_party_ua_parser.h"

namespace tavrilo::eval {

UaParserSlot& ua_parser_slot() {
  static UaParserSlot slot;
  return slot;
}

ThirdPartyUserAgentParser::Value ThirdPartyUserAgentParser::get_text(std::string_view field,
                                                                     std::string_view user_agent) {
  UaParserSlot& slot = ua_parser_slot();
  // The guard must live until the return, since p refers to the parser owned by the slot.
  auto guard = read_lock_with_timeout(slot.lock);
  if (!guard) return {Error::kLockFailure, std::nullopt};
  if (!slot.parser) return {Error::kParserNotLoaded, std::nullopt};
  const UaRegexParser& p = *slot.parser;
  if (field == "os_name" || field == "osname") return {std::nullopt, p.parse_os(user_agent).family};
  if (field == "os_version" || field == "osversion")
    return {std::nullopt, p.parse_os(user_agent).version_text()};
  if (field == "browser_name" || field == "browsername")
    return {std::nullopt, p.parse_user_agent(user_agent).family};
  if (field == "browser_version" || field == "browserversion")
    return {std::nullopt, p.parse_user_agent(user_agent).version_text()};
  // An unsupported field gives neither error nor text, which sets it apart from a failed lookup.
  return {};
}

std::string_view ThirdPartyUserAgentParser::error_kind(Error error) {
  return error == Error::kLockFailure ? "lock_failure" : "parser_not_loaded";
}

}  // namespace tavrilo::eval
