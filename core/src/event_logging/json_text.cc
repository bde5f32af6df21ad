/*
 * Measures and appends JSON fragments, so that the length of a value can be known without building
 * its text. String work goes to the shared JSON writer, while integer lengths are counted here
 * digit by digit.
 */
#include "event_logging/json_text.h"

#include <charconv>

#include "json/json_writer.h"

namespace tavrilo::events {

namespace {

// Bytes that a JSON string must escape.
struct EscapeTable {
  bool escaped[256];
  constexpr EscapeTable() : escaped() {
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = escaped['\\'] = true;
  }
};
constexpr EscapeTable kEscape;

}  // namespace

uint64_t json_string_size(std::string_view s) { return json::json_string_size(s); }

bool json_string_is_plain(std::string_view s) {
  for (unsigned char c : s) {
    if (kEscape.escaped[c]) return false;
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
  // Adding 1 before negating keeps the smallest int64_t from overflowing. For -10 this gives 9 + 1
  // = 10, two digits, plus the sign: 3.
  return 1 + json_uint_size(static_cast<uint64_t>(-(v + 1)) + 1);
}

void append_json_string(std::string& out, std::string_view s) { json::append_json_string(s, &out); }

void append_json_uint(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so the conversion cannot run out of room and r.ec needs no
  // check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace tavrilo::events
