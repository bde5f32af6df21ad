#pragma once

// A JSON value with every typed reading a comparison may need. A number's
// readings are worked out at construction; a string's numeric readings, the
// hash of a string or number, the interned and lower-cased texts and the
// JSON tree of a scalar when first asked for, and kept. Building never fails.
//
//   DynamicValue v = DynamicValue::from_str("123");
//   *v.int_value == 123; *v.float_value == 123.0; *v.timestamp_value == 123

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "values/dynamic_string.h"
#include "json/json_reader.h"
#include "json/json_tree.h"
#include "json/json_writer.h"
#include "base/text_hash.h"

namespace tavrilo {

class DynamicValue;

// Hash of map keys with keys drawn once per process.
struct ProcessKeyedHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct TransparentEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

using DynamicValueMap =
    std::unordered_map<std::string, DynamicValue, ProcessKeyedHash, TransparentEqual>;

// A text, a float or a signed integer, as the Node binding hands them over.
using StringOrNumber = std::variant<std::string, double, int64_t>;

class DynamicValue {
 public:
  // A null value.
  DynamicValue() noexcept : raw_(0) {}
  DynamicValue(const DynamicValue& o);
  DynamicValue(DynamicValue&& o) noexcept;
  DynamicValue& operator=(const DynamicValue& o);
  DynamicValue& operator=(DynamicValue&& o) noexcept;
  ~DynamicValue();

  // Values nested deeper than this many levels are cut to null, so that no
  // caller recurses without bound.
  static constexpr size_t kMaxDepth = json::kDefaultMaxDepth;

  static DynamicValue from_json_value(json::JsonTree value);
  static DynamicValue from_str(std::string_view text);
  static DynamicValue from_owned_string(std::string text);
  static DynamicValue from_string_core(std::string text) { return from_owned_string(std::move(text)); }
  // NaN and the infinities give null.
  static DynamicValue from_f64(double v);
  static DynamicValue from_i64(int64_t v);
  static DynamicValue from_bool(bool b);
  static DynamicValue from_string_or_number(StringOrNumber v);
  // The reverse, for strings and numbers only: a string gives its text, a
  // signed integer or an unsigned one up to the signed maximum the integer,
  // a larger unsigned one or a float the float.
  std::optional<StringOrNumber> into_string_or_number() &&;

  DynamicValue clone() const { return *this; }

  // The typed readings; each is absent when the value has no such reading.
  // The interned text and the JSON tree of a scalar are made on first
  // request and kept; any number of threads may ask at once.
  bool null() const { return kind_ == Kind::Null; }
  std::optional<bool> bool_value() const;
  std::optional<int64_t> int_value() const;
  std::optional<double> float_value() const;
  std::optional<int64_t> timestamp_value() const;
  const std::optional<DynamicString>& string_value() const;
  const std::optional<std::vector<DynamicValue>>& array_value() const;
  const std::optional<DynamicValueMap>& object_value() const;
  const json::JsonTree& json_value() const;
  uint64_t hash_value() const;

  // A JSON string (not a number, boolean or other kind).
  bool is_string() const { return kind_ == Kind::String; }
  // Text of the string view, if any (interns nothing for a string).
  std::optional<std::string_view> string_view() const;
  // The string view lower-cased (full Unicode rules), if any.
  std::optional<std::string_view> lowercase_view() const;
  // That text as a handle with its hash, made on first request and kept, so a
  // set probe per evaluation hashes nothing; nothing is interned for a string.
  // Lives as long as the value; absent when the view is.
  const InternedString* lowercase_key() const;

  // Writes the JSON form, as json_value() would be written.
  void write_json(json::JsonWriter& w) const;
  // Bytes of that JSON form.
  size_t json_size() const;

  friend bool operator==(const DynamicValue& a, const DynamicValue& b) {
    return a.json_value() == b.json_value();
  }

 private:
  enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  struct Composite;  // elements or members of an array or object, with their tree
  struct LowerView;  // a string's lower-cased text and its handle

  static DynamicValue build(json::JsonTree&& value, size_t depth);
  static DynamicValue string_of(std::string&& text);
  static DynamicValue number_of(const json::JsonTree& number);
  void release() noexcept;
  void steal(DynamicValue& o) noexcept;
  std::string number_text() const;

  static constexpr uint8_t kHasInt = 1, kHasFloat = 2, kHasTime = 4, kLowerIsText = 8;

  // The readings made on first request. A group is written once, by the
  // thread that sets its claim bit, and read by others only after they see
  // its ready bit; a thread that finds it claimed uses its own result.
  static constexpr uint8_t kHashReady = 1, kViewsReady = 2, kHashClaimed = 4, kViewsClaimed = 8;
  static constexpr uint8_t kAllReady = kHashReady | kViewsReady | kHashClaimed | kViewsClaimed;
  struct Views {
    uint8_t has;
    int64_t int_view;  // the integer, else the timestamp
    double float_view;
  };
  Views views() const;  // has_, int_, float_ of a string, made when first asked
  Views make_views() const;
  uint64_t make_hash() const;
  bool claim(uint8_t claim_bit) const;

  // A string's text up to this many bytes is kept in the value itself.
  static constexpr size_t kShortText = 32;
  static constexpr uint8_t kLongText = 0xFF;

  Kind kind_ = Kind::Null;
  mutable uint8_t has_ = 0;
  bool bool_ = false;
  mutable std::atomic<uint8_t> lazy_{kAllReady};
  uint8_t short_size_ = kLongText;  // a string's size when short_ holds it, else kLongText
  // A string's timestamp view is the integer one when it has that, else it
  // takes int_ (the two never both stand apart).
  mutable int64_t int_ = 0;     // the integer view, or the timestamp view
  mutable double float_ = 0;    // the float view
  mutable uint64_t hash_ = text_hash::dynamic_value_hash("null");
  union {                       // by kind_ and short_size_
    uint64_t raw_;              // an unsigned number's own bits
    char short_[kShortText];    // a short string's text
    std::string text_;          // a longer string's text
  };
  // A string's lower-cased view (LowerView, made when first asked), or an
  // array's or object's members (Composite).
  mutable std::atomic<void*> side_{nullptr};
  mutable std::atomic<const std::optional<DynamicString>*> interned_{nullptr};
  mutable std::atomic<const json::JsonTree*> tree_{nullptr};

  std::string_view text() const {
    return short_size_ == kLongText ? std::string_view(text_) : std::string_view(short_, short_size_);
  }
  // Gives a value that holds no text yet its text.
  void take_text(std::string_view t);
  void take_text(std::string&& t);

  Composite* composite() const { return static_cast<Composite*>(side_.load(std::memory_order_relaxed)); }
  const LowerView& lower_view(bool text_is_lower) const;
};

const DynamicValue* map_get(const DynamicValueMap& map, std::string_view key);
// Inserts or replaces; gives back the replaced value.
std::optional<DynamicValue> map_insert(DynamicValueMap& map, std::string key, DynamicValue value);

// Unix milliseconds of a UTC date-time given as the day count from the
// Common Era (day 1 = 1 January of year 1), seconds of the day, nanoseconds.
constexpr int64_t datetime_to_unix_ms(int64_t days_ce, int64_t secs_of_day, int64_t nanos) {
  return days_ce * 86'400'000 + secs_of_day * 1'000 + nanos / 1'000'000 - 62'135'683'200'000;
}

// Optional sign then ASCII digits, within the signed 64-bit range.
std::optional<int64_t> parse_i64_str(std::string_view s);
// A decimal float literal (optional sign, digits with optional point and
// fraction, optional exponent) or inf / infinity / nan in any case.
std::optional<double> parse_f64_str(std::string_view s);
// RFC 3339 date-time to Unix milliseconds.
std::optional<int64_t> parse_rfc3339_ms(std::string_view s);
// "YYYY-MM-DD HH:MM:SS" taken as UTC, to Unix milliseconds.
std::optional<int64_t> parse_naive_datetime_ms(std::string_view s);
std::string i64_to_string(int64_t v);
inline std::string bool_to_string(bool b) { return b ? "true" : "false"; }

}  // namespace tavrilo

namespace tavrilo::json {
// Any JSON value, through the reader's nesting limit.
template <>
struct JsonRead<DynamicValue> {
  static JsonStatus read(JsonIn& in, DynamicValue& out);
};
}  // namespace tavrilo::json
