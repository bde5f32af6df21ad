#include "events/json_text.h"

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

}  // namespace tavrilo::events
