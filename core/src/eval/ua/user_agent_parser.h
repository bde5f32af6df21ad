// The two parsers behind one text interface, for the binding's parsed
// user-agent accessor: none when the parser yields nothing or is not loaded.
//
//   auto os = UserAgentParser::get_value_first_party("os_name", ua);
//   auto os3 = UserAgentParser::get_value_third_party("os_name", ua);  // none until loaded
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrilo::eval {

class UserAgentParser {
 public:
  [[nodiscard]] static std::optional<std::string> get_value_first_party(std::string_view field,
                                                                        std::string_view user_agent);
  [[nodiscard]] static std::optional<std::string> get_value_third_party(std::string_view field,
                                                                        std::string_view user_agent);
};

}  // namespace tavrilo::eval
