#include "events/json_text.h"

#include <cstring>

#include "json/json_writer.h"

namespace tavrilo::events {

namespace {

// Bytes that a JSON string must escape.
struct EscapeTable {
  bool escaped[256];
  constexpr EscapeTable() : escaped() {
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped[static_cast<unsigned char>('"')] = escaped[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

}  // namespace

uint64_t json_string_size(std::string_view s) { return json::json_string_size(s); }

namespace {
// True when a byte of `w` is below 0x20, '"' or '\\' (exact: no false hits).
inline bool word_needs_escape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool control = ((w - kOnes * 0x20) & ~w & kHigh) != 0;
  return control || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}
}  // namespace

bool json_string_is_plain(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (word_needs_escape(w)) return false;
  }
  for (; n > 0; ++p, --n) {
    if (kEscape.escaped[static_cast<unsigned char>(*p)]) return false;
  }
  return true;
}

}  // namespace tavrilo::events
