// Helpers shared by the build-time data generators.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tavrilo::gen {

// A C++ string literal for `s`; octal escapes keep every byte exact and never
// run into a following digit (they stop at three digits).
inline std::string cxx_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Writes `text` to `path` only when the content differs, so an unchanged
// input does not force the library to recompile.
inline bool write_if_changed(const std::string& path, const std::string& text) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::string old;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) old.append(buf, n);
    std::fclose(f);
    if (old == text) return true;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace tavrilo::gen
