/*
 * Turns values and value trees into compact JSON text, or only counts the bytes that text would
 * take. Calls on the writer settle the separator first, then send their text through one pair of
 * helpers that appends when there is an output string and adds to the size either way. Two flags
 * stand in for a stack of open containers, so the caller must pair each begin with its end and
 * give a key before each object member's value. The free functions for trees run a writer over the
 * whole value.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tavrilo::json {

namespace {

// Escape class of each byte: 0 as is, otherwise the second escape character,
// or 'u' for \u00XX.
constexpr char escape_of(unsigned char c) {
  // None of the two-character escapes uses 'u', so that letter can mark the six-character form
  // without a clash.
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  char v[256];
  constexpr EscapeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = escape_of(static_cast<unsigned char>(i));
  }
};
constexpr EscapeTable kEscape;

// Shortest round-trip digits of a finite, non-zero |v|: digits and the
// decimal exponent of the first digit (v = d.ddd x 10^exp).
struct Decimal {
  char digits[24];
  int count = 0;
  int exp = 0;
};

// For 1500.0 the scientific text is "1.5e+03", which gives the digits "15" and exp 3.
Decimal shortest(double v) {
  char buf[64];
  // One byte of the buffer is held back for the terminator that atoi needs below.
  auto res =
      std::to_chars(buf, buf + sizeof(buf) - 1, std::fabs(v), std::chars_format::scientific);
  *res.ptr = '\0';
  Decimal d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  if (p < res.ptr) d.exp = std::atoi(p + 1);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Plain decimal layout of digits with exponent; `force_fraction` adds ".0"
// to integral values.
void layout_fixed(const Decimal& d, bool force_fraction, std::string* out) {
  // Digits "15" with exp -3 give "0.", two zeros and "15": 0.0015.
  if (d.exp < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-d.exp - 1), '0');
    out->append(d.digits, static_cast<size_t>(d.count));
    return;
  }
  // Digits "15" with exp 3 need four integer places, so two zeros are added: 1500. Digits "125"
  // with exp 1 split after two places: 12.5.
  const int int_digits = d.exp + 1;
  if (d.count <= int_digits) {
    out->append(d.digits, static_cast<size_t>(d.count));
    out->append(static_cast<size_t>(int_digits - d.count), '0');
    if (force_fraction) out->append(".0");
  } else {
    out->append(d.digits, static_cast<size_t>(int_digits));
    out->push_back('.');
    out->append(d.digits + int_digits, static_cast<size_t>(d.count - int_digits));
  }
}

}  // namespace

void append_json_string(std::string_view s, std::string* out) {
  out->push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p < end; ++p) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const char e = kEscape.v[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    // Bytes that need no escape are copied as one run, flushed before each escape and once more
    // after the loop.
    out->append(run, p);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const unsigned char c = static_cast<unsigned char>(*p);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out->append(esc, 6);
    } else {
      out->push_back('\\');
      out->push_back(e);
    }
    run = p + 1;
  }
  out->append(run, end);
  out->push_back('"');
}

// Must agree with append_json_string, or counted and written sizes drift apart. A newline followed
// by byte 0x01 counts 2 + 2 + 1 + 5 = 10.
size_t json_string_size(std::string_view s) {
  size_t n = 2 + s.size();
  for (unsigned char c : s) {
    const char e = kEscape.v[c];
    if (e != 0) n += e == 'u' ? 5 : 1;
  }
  return n;
}

void append_json_double(double v, std::string* out) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  // Zero is handled apart because the digit code expects a non-zero value and v < 0 is false for
  // -0.0.
  if (v == 0) {
    out->append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  if (v < 0) out->push_back('-');
  const Decimal d = shortest(v);
  // 1e15 is still laid out in full with ".0", while 1e16 becomes "1e16"; 1e-5 gives "0.00001" and
  // 1e-6 gives "1e-6".
  if (d.exp >= -5 && d.exp < 16) {
    layout_fixed(d, /*force_fraction=*/true, out);
    return;
  }
  out->push_back(d.digits[0]);
  if (d.count > 1) {
    out->push_back('.');
    out->append(d.digits + 1, static_cast<size_t>(d.count - 1));
  }
  out->push_back('e');
  out->append(std::to_string(d.exp));
}

// The length grows with the exponent: 1e300 gives 301 characters.
std::string format_double_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  if (v < 0) out.push_back('-');
  layout_fixed(shortest(v), /*force_fraction=*/false, &out);
  return out;
}

void JsonWriter::before_value() {
  // key() has already placed the comma for this member, so its value must not add another.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) put(',');
  first_ = false;
}

void JsonWriter::open(char c) {
  before_value();
  put(c);
  first_ = true;
}

void JsonWriter::close(char c) {
  put(c);
  // The closed container is itself a value in its parent, so even an empty one makes the next
  // sibling take a comma, as in [[],1].
  first_ = false;
}

void JsonWriter::key(std::string_view k) {
  if (!first_) put(',');
  first_ = false;
  put_string(k);
  put(':');
  after_key_ = true;
}

void JsonWriter::put_string(std::string_view s) {
  if (out_ != nullptr) {
    const size_t before = out_->size();
    append_json_string(s, out_);
    // Only the growth is added, since the string may have held text before this writer began.
    size_ += out_->size() - before;
  } else {
    size_ += json_string_size(s);
  }
}

void JsonWriter::null() {
  before_value();
  put("null");
}

void JsonWriter::boolean(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::uint(uint64_t v) {
  before_value();
  // Room for the longest case, the 20 digits of the largest uint64_t.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void JsonWriter::int64(int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  put(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void JsonWriter::number(double v) {
  before_value();
  // Formatted into a temporary so that counting mode gets the length too.
  std::string tmp;
  append_json_double(v, &tmp);
  put(tmp);
}

// Keeps the number's kind: an unsigned 5 is written "5", a float 5 "5.0".
void JsonWriter::number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::kUnsigned:
      return uint(n.u);
    case JsonNumber::Kind::kSigned:
      return int64(n.i);
    case JsonNumber::Kind::kFloat:
      return number(n.d);
  }
}

void JsonWriter::string(std::string_view s) {
  before_value();
  put_string(s);
}

// Only the separator is handled here; the text must be one complete JSON value, as it is neither
// checked nor escaped.
void JsonWriter::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

// Recurses once per nesting level, so stack use follows the depth of the tree. Binary and
// discarded values have no JSON form here and become null.
void JsonWriter::tree(const JsonTree& value) {
  switch (value.type()) {
    case JsonTree::value_t::null:
    case JsonTree::value_t::discarded:
    case JsonTree::value_t::binary:
      return null();
    case JsonTree::value_t::boolean:
      return boolean(value.get<bool>());
    case JsonTree::value_t::number_unsigned:
      return uint(value.get<uint64_t>());
    case JsonTree::value_t::number_integer:
      return int64(value.get<int64_t>());
    case JsonTree::value_t::number_float:
      return number(value.get<double>());
    case JsonTree::value_t::string:
      return string(value.get_ref<const std::string&>());
    case JsonTree::value_t::array:
      begin_array();
      for (const auto& element : value) tree(element);
      return end_array();
    case JsonTree::value_t::object:
      begin_object();
      for (const auto& [k, v] : value.items()) {
        key(k);
        tree(v);
      }
      return end_object();
  }
}

void append_json_tree(const JsonTree& value, std::string* out) {
  JsonWriter w(out);
  w.tree(value);
}

std::string to_json_text(const JsonTree& value) {
  std::string out;
  append_json_tree(value, &out);
  return out;
}

size_t json_text_size(const JsonTree& value) {
  JsonWriter w = JsonWriter::counter();
  w.tree(value);
  return w.size();
}

}  // namespace tavrilo::json
