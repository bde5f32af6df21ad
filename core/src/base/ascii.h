// ASCII case folding for protocol words, tags and keys. Only 'A'..'Z' change;
// every other byte, UTF-8 included, is left as it is (full Unicode folding of
// user values lives in values/dynamic_string.h).
#pragma once

#include <string>
#include <string_view>

namespace tavrilo {

[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether `a`, folded, equals `lower` byte for byte (`lower` is not folded).
[[nodiscard]] constexpr bool ascii_equals_lower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// Whether `a` and `b` are equal once both are folded.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tavrilo
