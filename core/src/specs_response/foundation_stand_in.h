// Temporary local stand-ins for the foundation's value types, replaced by
// interned_string.h and evaluation/dynamic_value.h as soon as they land.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrilo {

using ordered_json = nlohmann::ordered_json;

inline uint64_t stand_in_hash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h ^ s.size();
}

class InternedString {
 public:
  InternedString() : text_(std::make_shared<const std::string>()), hash_(stand_in_hash("")) {}
  static InternedString from_str(std::string s) { return InternedString(std::move(s)); }
  static InternedString intern_str(std::string_view s) { return InternedString(std::string(s)); }
  std::string_view as_str() const { return *text_; }
  uint64_t hash() const { return hash_; }
  friend bool operator==(const InternedString& a, const InternedString& b) { return a.as_str() == b.as_str(); }
  friend bool operator==(const InternedString& a, std::string_view b) { return a.as_str() == b; }

 private:
  explicit InternedString(std::string s)
      : text_(std::make_shared<const std::string>(std::move(s))), hash_(stand_in_hash(*text_)) {}
  std::shared_ptr<const std::string> text_;
  uint64_t hash_;
};

struct DynamicString {
  InternedString value;
  InternedString lowercase_value;
  uint64_t hash_value = 0;
  static DynamicString from_string(std::string s) {
    DynamicString d;
    std::string lower = s;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    d.hash_value = stand_in_hash(s);
    d.value = InternedString::from_str(std::move(s));
    d.lowercase_value = InternedString::from_str(std::move(lower));
    return d;
  }
};

class DynamicValue {
 public:
  static DynamicValue from_json_value(ordered_json v) {
    DynamicValue d;
    d.json_value = std::move(v);
    return d;
  }
  ordered_json json_value;
};

}  // namespace tavrilo


namespace tavrilo {

inline std::optional<int64_t> parse_i64_str(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  unsigned __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + unsigned(s[i] - '0');
    if (v > (unsigned __int128)(1) << 63) return std::nullopt;
  }
  if (!neg && v > (unsigned __int128)INT64_MAX) return std::nullopt;
  return neg ? int64_t(-(__int128)v) : int64_t(v);
}

// Decimal float literal, or inf/infinity/nan in any case.
inline std::optional<double> parse_f64_str(std::string_view s) {
  std::string t(s);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  for (char c : t)
    if (c == 'x' || c == 'X' || c == ' ') return std::nullopt;
  return d;
}

inline int64_t stand_in_days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

inline std::optional<int64_t> stand_in_parse_datetime(std::string_view s, bool rfc3339) {
  auto dig = [&](size_t p, size_t n, int& out) {
    if (p + n > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[p + i] < '0' || s[p + i] > '9') return false;
      out = out * 10 + (s[p + i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!dig(0, 4, Y) || s.size() < 19 || s[4] != '-' || !dig(5, 2, M) || s[7] != '-' || !dig(8, 2, D)) return std::nullopt;
  char sep = s[10];
  if (rfc3339 ? (sep != 'T' && sep != 't' && sep != ' ') : sep != ' ') return std::nullopt;
  if (!dig(11, 2, h) || s[13] != ':' || !dig(14, 2, m) || s[16] != ':' || !dig(17, 2, sec)) return std::nullopt;
  size_t p = 19;
  int64_t nanos = 0;
  int64_t offset = 0;
  if (rfc3339) {
    if (p < s.size() && s[p] == '.') {
      ++p;
      size_t start = p;
      int64_t scale = 100000000;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        nanos += (s[p] - '0') * scale;
        scale /= 10;
        ++p;
      }
      if (p == start) return std::nullopt;
    }
    if (p >= s.size()) return std::nullopt;
    if (s[p] == 'Z' || s[p] == 'z') {
      ++p;
    } else if (s[p] == '+' || s[p] == '-') {
      int oh, om;
      if (!dig(p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !dig(p + 4, 2, om)) return std::nullopt;
      offset = (oh * 60 + om) * 60 * (s[p] == '-' ? -1 : 1);
      p += 6;
    } else {
      return std::nullopt;
    }
  }
  if (p != s.size()) return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  int64_t days = stand_in_days_from_civil(Y, unsigned(M), unsigned(D));
  int64_t secs = days * 86400 + h * 3600 + m * 60 + sec - offset;
  return secs * 1000 + nanos / 1000000;
}

}  // namespace tavrilo
