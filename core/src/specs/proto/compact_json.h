// The compact JSON text of the target values a stream carries, without
// building a tree for the common shapes: strings, integers, literals and
// arrays of them. The text is the one a parsed tree would dump; anything
// outside those shapes (objects, fractions, escapes, malformed text) is left
// to the general path.
#pragma once

#include <string>
#include <string_view>

namespace tavrilo::specs::proto {

// True with `out` set to the compact form of `text`; false when `text` is
// outside the simple shapes (or not JSON), leaving `out` unspecified.
[[nodiscard]] bool compact_simple_json(std::string_view text, std::string* out);

// True with `out` set to `s` as a JSON string when no character of `s`
// needs an escape.
[[nodiscard]] bool quote_plain_string(std::string_view s, std::string* out);

}  // namespace tavrilo::specs::proto
