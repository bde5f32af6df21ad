#pragma once

// The two fixed-key 64-bit text hashes. Their values are the same in every
// process. They are not interchangeable: the intern hash starts with a
// length step, the dynamic-value hash ends with a 0xFF step.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <string_view>

namespace tavrilo::text_hash {

inline constexpr uint64_t kK0 = 0x452821e638d012d3ULL;
inline constexpr uint64_t kK1 = 0xbe5466cf34e90c46ULL;
inline constexpr uint64_t kK2 = 0xc0ac29b7c97c50c5ULL;
inline constexpr uint64_t kK3 = 0x3f84d5b5b5470913ULL;
inline constexpr uint64_t kM = 0x5851f42d4c957f2dULL;

constexpr uint64_t fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}
constexpr uint64_t rotl(uint64_t x, unsigned r) {
  r &= 63;
  return r == 0 ? x : (x << r) | (x >> (64 - r));
}
// Little-endian word of n bytes at s[at].
constexpr uint64_t read_le(std::string_view s, size_t at, size_t n) {
  if (!std::is_constant_evaluated()) {
    uint64_t w = 0;  // little-endian hosts only (x86-64, ARM64)
    std::memcpy(&w, s.data() + at, n);
    return w;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

struct State {
  uint64_t buffer = kK1;
  uint64_t pad = kK0;

  constexpr void update(uint64_t x) { buffer = fold(x ^ buffer, kM); }
  constexpr void block(uint64_t x, uint64_t y) {
    buffer = rotl((buffer + pad) ^ fold(x ^ kK2, y ^ kK3), 23);
  }
  constexpr void bytes(std::string_view s) {
    const size_t len = s.size();
    buffer = (buffer + len) * kM;
    if (len <= 8) {
      uint64_t x = 0, y = 0;
      if (len == 1) {
        x = y = read_le(s, 0, 1);
      } else if (len == 2 || len == 3) {
        x = read_le(s, 0, 2);
        y = read_le(s, len - 1, 1);
      } else if (len >= 4) {
        x = read_le(s, 0, 4);
        y = read_le(s, len - 4, 4);
      }
      block(x, y);
    } else if (len <= 16) {
      block(read_le(s, 0, 8), read_le(s, len - 8, 8));
    } else {
      block(read_le(s, len - 16, 8), read_le(s, len - 8, 8));
      size_t at = 0;
      while (len - at > 16) {
        block(read_le(s, at, 8), read_le(s, at + 8, 8));
        at += 16;
      }
    }
  }
  constexpr uint64_t finish() const { return rotl(fold(buffer, pad), static_cast<unsigned>(buffer & 63)); }
};

// The intern-store hash: length step, bytes, finish.
constexpr uint64_t intern_hash(std::string_view s) {
  State st;
  st.update(s.size());
  st.bytes(s);
  return st.finish();
}

// The dynamic-value hash: bytes, a 0xFF step, finish.
constexpr uint64_t dynamic_value_hash(std::string_view s) {
  State st;
  st.bytes(s);
  st.update(0xFF);
  return st.finish();
}

}  // namespace tavrilo::text_hash
