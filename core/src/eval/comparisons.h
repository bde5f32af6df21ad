// Value comparisons behind the condition operators that do not depend on
// the shape of a user value or a target: versions and times.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrilo::eval {

// Orders two version texts ("1.2.3-beta" reads as 1.2.3; missing parts are
// 0, so "1.2" equals "1.2.0"). -1, 0 or 1; none when a part is not a decimal
// integer (every version operator then fails).
[[nodiscard]] std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Times of at most 10 digits are seconds; larger ones are milliseconds.
[[nodiscard]] int64_t time_to_millis(int64_t t);

// Whether two millisecond times fall on the same day counted from the epoch
// (each side truncated toward zero to seconds, then to days).
[[nodiscard]] bool same_epoch_day(int64_t a_ms, int64_t b_ms);

// Formats an unsigned integer into `buf` (at least 20 bytes); the text.
[[nodiscard]] std::string_view format_u64(uint64_t v, char* buf);

}  // namespace tavrilo::eval
