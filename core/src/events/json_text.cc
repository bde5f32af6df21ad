#include "events/json_text.h"

#include <cstring>

#include "json/json_writer.h"

namespace tavrilo::events {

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
  // Whole words, then the tail as one word of overlapping loads, so that only
  // bytes of the text are read and no byte loop branches on short texts.
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t w;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (word_needs_escape(w)) return false;
    }
    if (i == n) return true;
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | (uint64_t{b} << 32);
  } else if (n >= 2) {
    uint16_t a, b;
    std::memcpy(&a, p, 2);
    std::memcpy(&b, p + n - 2, 2);
    w = a | (uint64_t{b} << 16);
    w |= w << 32;
  } else if (n == 1) {
    w = static_cast<unsigned char>(p[0]) * 0x0101010101010101ull;
  } else {
    return true;
  }
  return !word_needs_escape(w);
}

}  // namespace tavrilo::events
