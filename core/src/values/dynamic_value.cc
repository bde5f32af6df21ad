#include "values/dynamic_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "base/ascii.h"
#include "json/json_writer.h"

namespace tavrilo {

namespace {

struct HashKeys {
  uint64_t k0, k1;
};
const HashKeys& process_hash_keys() {
  static const HashKeys keys = [] {
    std::random_device rd;
    auto draw = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
    return HashKeys{draw(), draw()};
  }();
  return keys;
}

// Signed 64-bit integer of a float by truncation, saturating at the limits;
// kept only when it converts back to the same float.
std::optional<int64_t> integral_view(double f) {
  int64_t i;
  if (f >= 9223372036854775807.0) {
    i = std::numeric_limits<int64_t>::max();
  } else if (f <= -9223372036854775808.0) {
    i = std::numeric_limits<int64_t>::min();
  } else {
    i = static_cast<int64_t>(f);
  }
  if (static_cast<double>(i) == f) return i;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(int64_t y, int64_t m, int64_t d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const int64_t limit = kDays[m - 1] + (m == 2 && leap_year(y) ? 1 : 0);
  return d <= limit;
}

// Unix milliseconds of a valid UTC date and time (seconds may be 60).
int64_t to_unix_ms(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s,
                   int64_t nanos, int64_t offset_secs) {
  const int64_t days_ce = days_from_civil(y, mo, d) + 719163;
  return datetime_to_unix_ms(days_ce, h * 3600 + mi * 60 + s - offset_secs, nanos);
}

// Reads exactly n digits at s[*at].
bool fixed_digits(std::string_view s, size_t* at, size_t n, int64_t* out) {
  if (*at + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[*at + i];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *at += n;
  *out = v;
  return true;
}

// Reads 1 to max_n digits at s[*at].
bool some_digits(std::string_view s, size_t* at, size_t max_n, int64_t* out) {
  size_t n = 0;
  int64_t v = 0;
  while (*at + n < s.size() && n < max_n && is_digit(s[*at + n])) {
    v = v * 10 + (s[*at + n] - '0');
    ++n;
  }
  if (n == 0) return false;
  *at += n;
  *out = v;
  return true;
}

bool expect(std::string_view s, size_t* at, char c) {
  if (*at >= s.size() || s[*at] != c) return false;
  ++*at;
  return true;
}

std::optional<int64_t> timestamp_of(std::string_view s, const std::optional<int64_t>& as_int) {
  if (as_int) return as_int;
  if (s.size() < 8 || s.size() > 35) return std::nullopt;
  if (s.find_first_of("-T:") == std::string_view::npos) return std::nullopt;
  if (auto ms = parse_rfc3339_ms(s)) return ms;
  return parse_naive_datetime_ms(s);
}

}  // namespace

size_t ProcessKeyedHash::operator()(std::string_view s) const {
  const HashKeys& k = process_hash_keys();
  text_hash::State st;
  st.buffer = k.k1;
  st.pad = k.k0;
  st.bytes(s);
  return static_cast<size_t>(st.finish());
}

std::optional<int64_t> parse_i64_str(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (negative) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

std::optional<double> parse_f64_str(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  const std::string_view body = s.substr(i);
  if (ascii_equals_lower(body, "inf") || ascii_equals_lower(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ascii_equals_lower(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t j = 0, int_digits = 0, frac_digits = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++int_digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (j != body.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view s) {
  size_t at = 0;
  int64_t y, mo, d, h, mi, sec;
  if (!fixed_digits(s, &at, 4, &y) || !expect(s, &at, '-') || !fixed_digits(s, &at, 2, &mo) ||
      !expect(s, &at, '-') || !fixed_digits(s, &at, 2, &d)) {
    return std::nullopt;
  }
  if (at >= s.size() || (s[at] != 'T' && s[at] != 't' && s[at] != ' ')) return std::nullopt;
  ++at;
  if (!fixed_digits(s, &at, 2, &h) || !expect(s, &at, ':') || !fixed_digits(s, &at, 2, &mi) ||
      !expect(s, &at, ':') || !fixed_digits(s, &at, 2, &sec)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    size_t n = 0;
    int64_t scale = 100'000'000;
    while (at < s.size() && is_digit(s[at])) {
      nanos += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const bool minus = s[at] == '-';
    ++at;
    int64_t oh, om;
    if (!fixed_digits(s, &at, 2, &oh) || !expect(s, &at, ':') || !fixed_digits(s, &at, 2, &om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60 * (minus ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return to_unix_ms(y, mo, d, h, mi, sec, nanos, offset);
}

std::optional<int64_t> parse_naive_datetime_ms(std::string_view s) {
  size_t at = 0;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  int64_t y, mo, d, h, mi, sec;
  if (!some_digits(s, &at, 9, &y) || !expect(s, &at, '-') || !some_digits(s, &at, 2, &mo) ||
      !expect(s, &at, '-') || !some_digits(s, &at, 2, &d) || !expect(s, &at, ' ') ||
      !some_digits(s, &at, 2, &h) || !expect(s, &at, ':') || !some_digits(s, &at, 2, &mi) ||
      !expect(s, &at, ':') || !some_digits(s, &at, 2, &sec) || at != s.size()) {
    return std::nullopt;
  }
  if (negative) y = -y;
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return to_unix_ms(y, mo, d, h, mi, sec, 0, 0);
}

std::string i64_to_string(int64_t v) { return std::to_string(v); }

DynamicValue::DynamicValue() : null_(true), hash_value_(text_hash::dynamic_value_hash("null")) {}

DynamicValue DynamicValue::from_json_value(json::JsonTree value) {
  return build(std::move(value), 0);
}

DynamicValue DynamicValue::build(json::JsonTree&& value, size_t depth) {
  using V = json::JsonTree::value_t;
  DynamicValue out;
  out.null_ = false;
  switch (value.type()) {
    case V::null:
    case V::discarded:
    case V::binary:
      return DynamicValue();
    case V::boolean: {
      const bool b = value.get<bool>();
      out.bool_value_ = b;
      out.string_value_ = DynamicString::from_str(b ? "true" : "false");
      out.hash_value_ = out.string_value_->hash_value;
      break;
    }
    case V::number_unsigned:
    case V::number_integer:
    case V::number_float: {
      double f;
      if (value.type() == V::number_unsigned) {
        const uint64_t u = value.get<uint64_t>();
        f = static_cast<double>(u);
        out.int_value_ = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                            ? std::optional<int64_t>(static_cast<int64_t>(u))
                            : integral_view(f);
      } else if (value.type() == V::number_integer) {
        const int64_t i = value.get<int64_t>();
        f = static_cast<double>(i);
        out.int_value_ = i;
      } else {
        f = value.get<double>();
        out.int_value_ = integral_view(f);
      }
      out.float_value_ = f;
      out.string_value_ = DynamicString::from_string(json::format_double_plain(f));
      out.hash_value_ = text_hash::dynamic_value_hash(json::to_json_text(value));
      break;
    }
    case V::string: {
      const std::string& s = value.get_ref<const std::string&>();
      out.string_value_ = DynamicString::from_str(s);
      out.hash_value_ = out.string_value_->hash_value;
      out.int_value_ = parse_i64_str(s);
      out.float_value_ = parse_f64_str(s);
      out.timestamp_value_ = timestamp_of(s, out.int_value_);
      break;
    }
    case V::array: {
      if (depth + 1 >= kMaxDepth) return DynamicValue();
      auto& items = value.get_ref<json::JsonTree::array_t&>();
      std::vector<DynamicValue> elements;
      elements.reserve(items.size());
      // The value is rebuilt from its elements so that cut parts are null
      // in it too and nothing deeper than the limit is ever copied.
      json::JsonTree rebuilt = json::JsonTree::array();
      auto& rebuilt_items = rebuilt.get_ref<json::JsonTree::array_t&>();
      rebuilt_items.reserve(items.size());
      for (auto& item : items) {
        elements.push_back(build(std::move(item), depth + 1));
        rebuilt_items.push_back(elements.back().json_value_);
      }
      std::string text = json::to_json_text(rebuilt);
      out.hash_value_ = text_hash::dynamic_value_hash(text);
      out.string_value_ = DynamicString::from_string(std::move(text));
      out.array_value_ = std::move(elements);
      out.json_value_ = std::move(rebuilt);
      return out;
    }
    case V::object: {
      if (depth + 1 >= kMaxDepth) return DynamicValue();
      DynamicValueMap members;
      members.reserve(value.size());
      json::JsonTree rebuilt = json::JsonTree::object();
      auto& rebuilt_members = rebuilt.get_ref<json::JsonTree::object_t&>();
      rebuilt_members.reserve(value.size());
      for (auto& [key, item] : value.get_ref<json::JsonTree::object_t&>()) {
        DynamicValue v = build(std::move(item), depth + 1);
        rebuilt_members.emplace_back(key, v.json_value_);
        members.insert_or_assign(key, std::move(v));
      }
      out.hash_value_ = text_hash::dynamic_value_hash(json::to_json_text(rebuilt));
      out.object_value_ = std::move(members);
      out.json_value_ = std::move(rebuilt);
      return out;
    }
  }
  out.json_value_ = std::move(value);
  return out;
}

DynamicValue DynamicValue::from_str(std::string_view text) {
  return from_json_value(json::JsonTree(std::string(text)));
}

DynamicValue DynamicValue::from_owned_string(std::string text) {
  return from_json_value(json::JsonTree(std::move(text)));
}

DynamicValue DynamicValue::from_f64(double v) {
  if (!std::isfinite(v)) return DynamicValue();
  return from_json_value(json::JsonTree(v));
}

DynamicValue DynamicValue::from_i64(int64_t v) {
  if (v >= 0) return from_json_value(json::JsonTree(static_cast<uint64_t>(v)));
  return from_json_value(json::JsonTree(v));
}

DynamicValue DynamicValue::from_bool(bool b) { return from_json_value(json::JsonTree(b)); }

DynamicValue DynamicValue::from_string_or_number(StringOrNumber v) {
  if (auto* s = std::get_if<std::string>(&v)) return from_owned_string(std::move(*s));
  if (auto* f = std::get_if<double>(&v)) return from_f64(*f);
  return from_i64(std::get<int64_t>(v));
}

std::optional<StringOrNumber> DynamicValue::into_string_or_number() && {
  using V = json::JsonTree::value_t;
  switch (json_value_.type()) {
    case V::string:
      return StringOrNumber(std::move(json_value_.get_ref<std::string&>()));
    case V::number_integer:
      return StringOrNumber(json_value_.get<int64_t>());
    case V::number_unsigned: {
      const uint64_t u = json_value_.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return StringOrNumber(static_cast<int64_t>(u));
      }
      return StringOrNumber(static_cast<double>(u));
    }
    case V::number_float:
      return StringOrNumber(json_value_.get<double>());
    default:
      return std::nullopt;
  }
}

const DynamicValue* map_get(const DynamicValueMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<DynamicValue> map_insert(DynamicValueMap& map, std::string key, DynamicValue value) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }
  return std::exchange(it->second, std::move(value));
}

}  // namespace tavrilo

namespace tavrilo::json {

JsonStatus JsonRead<DynamicValue>::read(JsonIn& in, DynamicValue& out) {
  JsonTree tree;
  TAVRILO_JSON_TRY(in.read_tree(&tree));
  out = DynamicValue::from_json_value(std::move(tree));
  return JsonStatus::Ok();
}

}  // namespace tavrilo::json
