#pragma once

// The one compact JSON writer: no white space, pinned number and escape
// formats, and a counting mode that measures the text without writing it.
//
//   std::string out;
//   json::JsonWriter w(&out);
//   w.begin_object();
//   w.key("userID"); w.string("a-1");
//   w.key("n");      w.uint(5);
//   w.end_object();                 // out == {"userID":"a-1","n":5}
//
//   json::JsonWriter counter = json::JsonWriter::counter();
//   ... same calls ...; counter.size() == out.size()
//
// Strings: '"' and '\\' and the controls \b \f \n \r \t get their two-byte
// escapes, other bytes below 0x20 \u00XX (lower-case hex); everything else,
// multi-byte characters included, is written as it is.
// Integers: decimal digits. Floats: the shortest text that reads back to the
// same double; plain decimal for exponents -5..15 (always with a fraction,
// "3.0"), otherwise "<digits>e<exp>" ("1e21", "1.5e-7"); NaN and the
// infinities are written as null.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_in.h"
#include "json/json_tree.h"

namespace tavrilo::json {

class JsonWriter {
 public:
  // Appends to *out.
  explicit JsonWriter(std::string* out) : out_(out) {}
  // Counts bytes only.
  static JsonWriter counter() { return JsonWriter(nullptr); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void uint(uint64_t v);
  void int64(int64_t v);
  void number(double v);
  void number(const JsonNumber& n);
  void string(std::string_view s);
  // A value that is already JSON text, written as it is.
  void raw(std::string_view json_text);
  void tree(const JsonTree& value);

  // Bytes written (or counted) so far.
  size_t size() const { return size_; }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void put(char c) {
    if (out_ != nullptr) out_->push_back(c);
    ++size_;
  }
  void put(std::string_view s) {
    if (out_ != nullptr) out_->append(s);
    size_ += s.size();
  }
  void put_string(std::string_view s);

  std::string* out_;
  size_t size_ = 0;
  bool first_ = true;      // nothing written yet in the current container
  bool after_key_ = false;  // a key is waiting for its value
};

// Appends `s` as a quoted, escaped JSON string.
void append_json_string(std::string_view s, std::string* out);
// Length of `s` as a quoted, escaped JSON string.
size_t json_string_size(std::string_view s);
// Appends the writer's form of a double (null when not finite).
void append_json_double(double v, std::string* out);
// Compact text of a value tree.
void append_json_tree(const JsonTree& value, std::string* out);
std::string to_json_text(const JsonTree& value);
size_t json_text_size(const JsonTree& value);

// A double as plain decimal text: shortest digits that read back to the same
// double, never an exponent, no fraction when integral (2.0 -> "2",
// 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001"). Not finite:
// "NaN", "inf", "-inf".
std::string format_double_plain(double v);

}  // namespace tavrilo::json
