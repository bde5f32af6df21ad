/*
 * Forwards each field request to one of two user-agent parsers and reduces the answer to optional
 * text.
 */
#include "eval/ua/user_agent_parser.h"

#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/third_party_ua_parser.h"

namespace tavrilo::eval {

std::optional<std::string> UserAgentParser::get_value_first_party(std::string_view field,
                                                                  std::string_view user_agent) {
  return FirstPartyUserAgentParser::get_text(field, user_agent);
}

std::optional<std::string> UserAgentParser::get_value_third_party(std::string_view field,
                                                                  std::string_view user_agent) {
  ThirdPartyUserAgentParser::Value v = ThirdPartyUserAgentParser::get_text(field, user_agent);
  // The error's detail stops here: the caller gets the same empty result as for a field without
  // text.
  if (v.error) return std::nullopt;
  return std::move(v.text);
}

}  // namespace tavrilo::eval
