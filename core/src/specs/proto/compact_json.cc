/*
 * Copies simple JSON to the output without its blanks, in one forward pass. value() picks a reader
 * by the first character, and array() calls back into value() for its elements. A false from any
 * reader ends the whole run, possibly with partial output.
 */
#include "specs/proto/compact_json.h"

#include <simdjson.h>

namespace tavrilo::specs::proto {

namespace {

// Deeper nesting goes the general way, which owns the depth limit.
constexpr int kMaxDepth = 32;
// Longer integers may not fit 64 bits; the general path decides.
constexpr size_t kMaxDigits = 18;

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

class Compactor {
 public:
  Compactor(std::string_view text, std::string* out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool run() {
    if (!value(0)) return false;
    space();
    // Rejects leftovers after the value, such as "1 2".
    return p_ == end_;
  }

 private:
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    // The length test comes first to keep the view inside the text. For "truex" this succeeds, and
    // the caller then rejects the x.
    if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    out_->append(word);
    p_ += word.size();
    return true;
  }

  // Entered on the opening quote. A backslash fails the run, so the next quote is always the
  // closing one and the bytes can be copied as they are.
  bool string() {
    const char* start = p_++;
    while (p_ < end_ && *p_ != '"') {
      if (needs_escape(static_cast<unsigned char>(*p_))) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    ++p_;
    out_->append(start, size_t(p_ - start));
    return true;
  }

  bool integer() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t n = size_t(p_ - digits);
    // A lone "-" has no digits. Any 18-digit number is below 2^63, while 19 digits may not be.
    if (n == 0 || n > kMaxDigits) return false;
    if (*digits == '0' && (n > 1 || digits != start)) return false;  // leading zero, or -0
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out_->append(start, size_t(p_ - start));
    return true;
  }

  bool array(int depth) {
    // The outermost array has depth 0, so 32 nested arrays pass and a 33rd fails.
    if (depth >= kMaxDepth) return false;
    ++p_;
    out_->push_back('[');
    space();
    // Handled apart from the loop, where a value must follow each comma; "[1,]" therefore fails.
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out_->push_back(']');
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        out_->push_back(']');
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      out_->push_back(',');
    }
  }

  bool value(int depth) {
    space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': return string();
      case '[': return array(depth);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) && integer();
    }
  }

  const char* p_;
  const char* end_;
  std::string* out_;
};

}  // namespace

bool compact_simple_json(std::string_view text, std::string* out) {
  out->clear();
  // Dropping blanks never lengthens the text, so one reservation is enough.
  out->reserve(text.size());
  // string() copies bytes above 0x7F unchecked, so the encoding has to be verified here.
  if (!simdjson::validate_utf8(text.data(), text.size())) return false;
  return Compactor(text, out).run();
}

bool quote_plain_string(std::string_view s, std::string* out) {
  for (char c : s) {
    if (needs_escape(static_cast<unsigned char>(c))) return false;
  }
  // `out` is untouched when the scan fails. `s` must not view out's own text, which is cleared
  // before `s` is appended.
  out->clear();
  out->reserve(s.size() + 2);
  out->push_back('"');
  out->append(s);
  out->push_back('"');
  return true;
}

}  // namespace tavrilo::specs::proto
