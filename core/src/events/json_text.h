// Saturating sizes and string measures for the event queue's byte budget.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tavrilo::events {

inline constexpr uint64_t kSizeMax = std::numeric_limits<uint64_t>::max();

[[nodiscard]] inline uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r < a ? kSizeMax : r;
}

// Length of `s` written as a JSON string, quotes included.
[[nodiscard]] uint64_t json_string_size(std::string_view s);
// True when `s` needs no escaping at all (the fast path of the estimate).
[[nodiscard]] bool json_string_is_plain(std::string_view s);

}  // namespace tavrilo::events
