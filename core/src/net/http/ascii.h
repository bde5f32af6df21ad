// ASCII case helpers for header names, schemes and hosts.
#pragma once

#include <string>
#include <string_view>

namespace tavrilo::net {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace tavrilo::net
