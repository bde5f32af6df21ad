#include "evaluation/parser_slots.h"

namespace tavrilo::eval {

// Neither the user-agent parsers nor the country table is part of this
// build yet: conditions that need them report them as not loaded.
ParsedText parse_user_agent_field(std::string_view, std::string_view, bool) { return ParsedText{}; }

CountryResult lookup_country(std::string_view) { return CountryResult{}; }

}  // namespace tavrilo::eval
