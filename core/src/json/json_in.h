#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/json_error.h"
#include "json/json_tree.h"

namespace tavrilo::json {

// Non-owning reference to a callable; the callable must outlive the call.
template <class Sig>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
        }) {}
  R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

enum class JsonKind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A JSON number with its kind kept: non-negative integers are unsigned,
// negative integers signed, everything else (fraction, exponent, or an
// integer beyond 64 bits) a float.
struct JsonNumber {
  enum class Kind : uint8_t { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;

  static JsonNumber from_unsigned(uint64_t v) { return {Kind::kUnsigned, v, 0, 0}; }
  static JsonNumber from_signed(int64_t v) {
    return v >= 0 ? from_unsigned(static_cast<uint64_t>(v)) : JsonNumber{Kind::kSigned, 0, v, 0};
  }
  static JsonNumber from_double(double v) { return {Kind::kFloat, 0, 0, v}; }
  double as_double() const {
    return kind == Kind::kUnsigned ? static_cast<double>(u)
           : kind == Kind::kSigned ? static_cast<double>(i)
                                   : d;
  }
};

// The raw JSON text of one value, owned: the exact text of the input from
// the value's first character to its last (text input), or the compact text
// written back (tree input).
struct RawJsonText {
  std::string text;
};

// One JSON value of some input, read exactly once. Two implementations exist:
// over text (the simdjson reader, with line/column in errors and a nesting
// limit) and over a value tree. Record readers are written once against this
// interface and so serve every front end.
//
// Every read_* consumes the value. Callbacks given to read_object and
// read_array must consume (read or skip) the value they are handed.
class JsonIn {
 public:
  using MemberFn = FunctionRef<JsonStatus(std::string_view key, JsonIn& value)>;
  using ElementFn = FunctionRef<JsonStatus(size_t index, JsonIn& value)>;

  virtual ~JsonIn() = default;

  // Kind of the value, without consuming it. Fails only on malformed input.
  virtual JsonStatus kind(JsonKind* out) = 0;
  // Consumes a null and reports true; leaves any other value untouched.
  virtual JsonStatus read_null(bool* was_null) = 0;
  virtual JsonStatus read_bool(bool* out) = 0;
  virtual JsonStatus read_number(JsonNumber* out) = 0;
  // The view stays valid for the whole read of the input.
  virtual JsonStatus read_string(std::string_view* out) = 0;
  // Members in document order; every key is handed over, repeated ones too.
  virtual JsonStatus read_object(MemberFn fn) = 0;
  virtual JsonStatus read_array(ElementFn fn) = 0;
  // Raw text of the value (validated, nesting limit applied). From text input
  // *out points into the input and is valid only during the read; from a tree
  // it points into *scratch.
  virtual JsonStatus read_raw(std::string_view* out, std::string* scratch) = 0;
  // The value as a tree (validated, nesting limit applied).
  virtual JsonStatus read_tree(JsonTree* out) = 0;
  // Reads the value, whatever it is, and discards it.
  virtual JsonStatus skip() = 0;

  // Where a value of text input lies, so that a reader may hand parts of a
  // large value to other threads and read them where they lie: the whole
  // input (readable up to base + capacity), the value's first byte, its
  // nesting depth and the input's nesting limit. False for a tree.
  struct TextSpot {
    const char* base = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    const char* at = nullptr;
    size_t depth = 0;
    size_t max_depth = 0;
  };
  virtual bool text_spot(TextSpot*) const { return false; }
  // Text input only: the raw text of the value, found by its brackets alone.
  // Nothing inside is checked (neither tokens nor the nesting limit), so the
  // text must be read again before it is trusted.
  virtual JsonStatus read_raw_unchecked(std::string_view* out) {
    *out = {};
    return fail("syntax error");
  }

  // An error at this value's position (text input) or without one (tree).
  virtual JsonStatus fail(std::string message) = 0;
  // True for the value-tree reader, whose few rules differ (surplus array
  // elements are an invalid length, not trailing characters).
  virtual bool is_tree() const = 0;
};

// Texts of the reader's generic messages.
namespace msg {
// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view key);    // "missing field `key`"
std::string duplicate_field(std::string_view key);  // "duplicate field `key`"
// "data did not match any variant of untagged enum <name>"
std::string untagged_mismatch(std::string_view type_name);
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kValueMissing = "value is missing";
// "struct Name" and "struct Name with N element(s)".
std::string struct_text(std::string_view name);
std::string struct_with_elements(std::string_view name, size_t n);
}  // namespace msg

// Describes the value at `in` for an invalid-type message ("string \"x\"",
// "integer 5", "array", ...) and fails there with the expected text. Consumes
// nothing it does not need to.
JsonStatus fail_invalid_type(JsonIn& in, std::string_view expected);

}  // namespace tavrilo::json
