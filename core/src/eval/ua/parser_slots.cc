/*
 * Puts both user-agent parsers and the country lookup behind two functions with plain result
 * structs, so a caller sees the load state without the parsers' own error types.
 */
#include "eval/ua/parser_slots.h"

#include "eval/ua/country_lookup.h"
#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/third_party_ua_parser.h"

namespace tavrilo::eval {

ParsedText parse_user_agent_field(std::string_view field, std::string_view user_agent, bool third_party) {
  if (!third_party) return ParsedText{true, FirstPartyUserAgentParser::get_text(field, user_agent)};
  ThirdPartyUserAgentParser::Value v = ThirdPartyUserAgentParser::get_text(field, user_agent);
  // A lock failure and a missing parser both become loaded == false; the caller cannot tell them
  // apart.
  if (v.error) return ParsedText{false, std::nullopt};
  return ParsedText{true, std::move(v.text)};
}

CountryResult lookup_country(std::string_view ip) {
  CountryLookup::Value v = CountryLookup::get_value_from_ip(ip);
  CountryResult r;
  switch (v.status) {
    case CountryLookup::Status::kOk:
      r.status = CountryResult::Status::Ok;
      // A lookup that finds no country keeps status Ok and leaves country empty.
      if (v.country) r.country = std::string(*v.country);
      break;
    case CountryLookup::Status::kNotLoaded:
      r.status = CountryResult::Status::NotLoaded;
      break;
    case CountryLookup::Status::kLockFailure:
      r.status = CountryResult::Status::LockFailure;
      break;
  }
  return r;
}

}  // namespace tavrilo::eval
