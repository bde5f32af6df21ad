// Background loads of the two large evaluator structures, so the first
// evaluation does not pay for them: the regular-expression user-agent parser
// (task "INIT_UA") and the IPv4 country table (task "INIT_COUNTRY_LOOKUP").
// Each load fills its process-wide slot once; a second run finds it filled.
//
// At initialize (the loads run on runtime worker threads; wait only when the
// options ask for it):
//   Result<TaskId> ua = spawn_user_agent_parser_load(*runtime);       // "INIT_UA"
//   Result<TaskId> cl = spawn_country_lookup_load(*runtime);          // "INIT_COUNTRY_LOOKUP"
//   if (wait && cl.ok()) runtime->await_join_handle_blocking(kCountryLookupLoadTag, cl.value());
// The bodies can also run synchronously: load_user_agent_parser(), load_country_lookup().
#pragma once

#include <string_view>

#include "runtime/runtime.h"

namespace tavrilo {

inline constexpr std::string_view kUserAgentParserLoadTag = "INIT_UA";
inline constexpr std::string_view kCountryLookupLoadTag = "INIT_COUNTRY_LOOKUP";

// Spawn the loads as tagged tasks; the error is the runtime's spawn failure.
[[nodiscard]] Result<TaskId> spawn_user_agent_parser_load(TavriloRuntime& runtime);
[[nodiscard]] Result<TaskId> spawn_country_lookup_load(TavriloRuntime& runtime);

// Body of "INIT_UA"; log tag "ThirdPartyUserAgentParser". Never throws.
void load_user_agent_parser();

// Body of "INIT_COUNTRY_LOOKUP"; log tag "CountryLookup". Never throws.
void load_country_lookup();

}  // namespace tavrilo
