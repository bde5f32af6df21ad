#include "event_logging/json_text.h"

#include <charconv>

namespace tavrilo::events {

namespace {

// Extra bytes beyond 1 for each byte value when written inside a JSON string.
struct EscapeTable {
  uint8_t extra[256];
  constexpr EscapeTable() : extra() {
    for (int c = 0; c < 0x20; ++c) extra[c] = 5;  // \u00XX
    extra['\b'] = extra['\f'] = extra['\n'] = extra['\r'] = extra['\t'] = 1;
    extra['"'] = extra['\\'] = 1;
  }
};
constexpr EscapeTable kEscape;

}  // namespace

uint64_t json_string_size(std::string_view s) {
  uint64_t n = 2 + s.size();
  for (unsigned char c : s) n += kEscape.extra[c];
  return n;
}

bool json_string_is_plain(std::string_view s) {
  for (unsigned char c : s) {
    if (kEscape.extra[c] != 0) return false;
  }
  return true;
}

uint64_t json_uint_size(uint64_t v) {
  uint64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

uint64_t json_int_size(int64_t v) {
  if (v >= 0) return json_uint_size(static_cast<uint64_t>(v));
  return 1 + json_uint_size(static_cast<uint64_t>(-(v + 1)) + 1);
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kEscape.extra[c] == 0) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_json_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace tavrilo::events
