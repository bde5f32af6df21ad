// Quoted, escaped form of a text for debug strings: control bytes become
// escapes so a debug line never breaks a log line or a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tavrilo {

// Appends `"text"` with `"`, `\`, newline, return, tab and NUL as two-character
// escapes and every other control byte as `\u{hex}`.
void append_debug_quoted(std::string& out, std::string_view text);

[[nodiscard]] inline std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

}  // namespace tavrilo
