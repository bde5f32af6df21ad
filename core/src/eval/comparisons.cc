#include "eval/comparisons.h"

#include <cstdlib>

namespace tavrilo::eval {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A signed decimal integer of at most 128 bits, white space around it ignored.
std::optional<__int128> parse_version_part(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate toward the negative side so that the minimum fits.
  constexpr __int128 kMin = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// Splits off the next "."-separated part; an exhausted list gives "0".
bool next_part(std::string_view& rest, bool& done, std::string_view& part) {
  if (done) {
    part = "0";
    return false;
  }
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    part = rest;
    done = true;
  } else {
    part = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  if (size_t dash = a.find('-'); dash != std::string_view::npos) a = a.substr(0, dash);
  if (size_t dash = b.find('-'); dash != std::string_view::npos) b = b.substr(0, dash);
  // Every part is read even after the order is decided: a malformed part
  // anywhere fails the comparison.
  bool a_done = false, b_done = false;
  int order = 0;
  while (!a_done || !b_done) {
    std::string_view pa, pb;
    next_part(a, a_done, pa);
    next_part(b, b_done, pb);
    const auto va = parse_version_part(pa);
    const auto vb = parse_version_part(pb);
    if (!va || !vb) return std::nullopt;
    if (order == 0 && *va != *vb) order = *va < *vb ? -1 : 1;
  }
  return order;
}

int64_t time_to_millis(int64_t t) {
  const bool seconds = t >= -9999999999LL && t <= 9999999999LL;
  return seconds ? t * 1000 : t;
}

bool same_epoch_day(int64_t a_ms, int64_t b_ms) {
  return (a_ms / 1000) / 86400 == (b_ms / 1000) / 86400;
}

std::string_view format_u64(uint64_t v, char* buf) {
  char tmp[20];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  return std::string_view(buf, static_cast<size_t>(n));
}

}  // namespace tavrilo::eval
