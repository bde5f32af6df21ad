// Background loads of the two large evaluator structures, so the first
// evaluation does not pay for them: the regular-expression user-agent parser
// (task "INIT_UA") and the IPv4 country table (task "INIT_COUNTRY_LOOKUP").
// Each load fills its process-wide slot once; a second run finds it filled.
//
//   load_user_agent_parser();   // synchronous bodies, e.g. for tests and tools
//   load_country_lookup();
#pragma once

namespace tavrilo {

// Body of "INIT_UA"; log tag "ThirdPartyUserAgentParser". Never throws.
void load_user_agent_parser();

// Body of "INIT_COUNTRY_LOOKUP"; log tag "CountryLookup". Never throws.
void load_country_lookup();

}  // namespace tavrilo
