// The evaluator's view of the user-agent parsers and the country table,
// which load in the background and may not be there yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrilo::eval {

inline constexpr std::string_view kUaParserNotLoadedMessage =
    "Failed to load UA Parser. Check TavriloOptions.disable_user_agent_parsing and or wait_for_user_agent_init";
inline constexpr std::string_view kCountryNotLoadedMessage =
    "Failed to load country lookup. Did you disable CountryLookup or did not wait for country lookup to init. "
    "Check TavriloOptions configuration";
inline constexpr std::string_view kCountryLockMessage = "Failed to acquire read lock on country lookup";

struct ParsedText {
  bool loaded = false;
  std::optional<std::string> text;  // none when the parser finds nothing
};

// `field` is "os_name", "os_version", "browser_name" or "browser_version"
// (lower-cased); the regular-expression parser when `third_party`.
[[nodiscard]] ParsedText parse_user_agent_field(std::string_view field, std::string_view user_agent,
                                                bool third_party);

struct CountryResult {
  enum class Status { Ok, NotLoaded, LockFailure };
  Status status = Status::NotLoaded;
  std::optional<std::string> country;
};

[[nodiscard]] CountryResult lookup_country(std::string_view ip);

}  // namespace tavrilo::eval
