/*
 * Builds typed values from JSON trees, text and numbers, and answers how each reads as a bool,
 * integer, float, time, text, array or object. Containers are built whole at once, while strings
 * and numbers put off costlier readings until the first request, which may come through const
 * calls from several threads. Flag bits in lazy_ guard the readings kept in plain fields, and
 * atomic pointers publish the ones kept on the heap. Copying carries over finished plain readings;
 * moving hands over the heap views too and leaves null behind. The number and date parsers supply
 * the readings of strings.
 */
#include "values/dynamic_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "base/ascii.h"
#include "json/json_writer.h"

namespace tavrilo {

namespace {

struct HashKeys {
  uint64_t k0, k1;
};
// The function-local static is initialized once, even with concurrent first callers, so the keys
// stay fixed for the life of the process. Hashes made with them must not be stored or compared
// between runs.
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
  // The literal rounds to 2^63 as a double, so this catches the values whose cast to int64_t would
  // overflow. 1e19 saturates to the maximum, which converts back to 2^63 and is refused below.
  if (f >= 9223372036854775807.0) {
    i = std::numeric_limits<int64_t>::max();
  } else if (f <= -9223372036854775808.0) {
    i = std::numeric_limits<int64_t>::min();
  } else {
    i = static_cast<int64_t>(f);
  }
  // 3.0 gives 3 and is kept, while 2.5 truncates to 2, converts back to 2.0 and yields nothing.
  if (static_cast<double>(i) == f) return i;
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 belongs to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month is checked before it indexes kDays, so any integers may be passed in.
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
  // Taking the offset away turns local time into UTC: 10:00 at +02:00 gives 36000 - 7200 = 28800
  // seconds. The result may leave the day, as 00:30 at +01:00 gives -1800.
  return datetime_to_unix_ms(days_ce, h * 3600 + mi * 60 + s - offset_secs, nanos);
}

// Reads exactly n digits at s[*at].
bool fixed_digits(std::string_view s, size_t* at, size_t n, int64_t* out) {
  // On failure neither *at nor *out is changed, since both are written after the last digit has
  // passed.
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
  // Reading stops at max_n even if more digits follow; the caller's next expect then fails. In
  // "2024-123-1" the month reads as 12 and the following '3' is not the '-' wanted.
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

// The date-time reading of a text that is not an integer.
std::optional<int64_t> timestamp_of(std::string_view s) {
  // A time with nine fraction digits and a numeric offset, such as
  // "2024-01-02T03:04:05.123456789+00:00", is exactly 35 characters and still passes.
  if (s.size() < 8 || s.size() > 35) return std::nullopt;
  // Both parsers need '-' and ':', so this cheap test drops ordinary words without losing a text
  // they would accept.
  if (s.find_first_of("-T:") == std::string_view::npos) return std::nullopt;
  // The two forms don't overlap: the first demands a zone at the end, the second must end right
  // after the seconds.
  if (auto ms = parse_rfc3339_ms(s)) return ms;
  return parse_naive_datetime_ms(s);
}

}  // namespace

// Seeds the hash state with the process keys, so equal texts agree within a process but bucket
// placement can't be predicted from the text alone.
size_t ProcessKeyedHash::operator()(std::string_view s) const {
  const HashKeys& k = process_hash_keys();
  text_hash::State st;
  st.buffer = k.k1;
  st.pad = k.k0;
  st.bytes(s);
  return static_cast<size_t>(st.finish());
}

// Accepts one optional sign and then digits alone. Empty text, a lone sign, spaces and values
// outside int64_t give nothing.
std::optional<int64_t> parse_i64_str(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t v = 0;
  // The negative side reaches one further, to 2^63, so that the smallest int64_t can be read.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, so v can't pass the limit. With v at 922337203685477580 and the
    // positive limit, a next digit 7 passes and 8 is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The smallest int64_t has no positive counterpart, so it can't be reached by negating and is
  // returned directly.
  if (negative) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

// Checks the whole grammar by hand before converting, so trailing characters, spaces and a second
// sign are refused. The sign is taken off first because std::from_chars does not accept a leading
// '+'.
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
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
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
  // std::from_chars leaves v untouched when the result is out of range, so strtod supplies the
  // limit value: "1e400" becomes infinity and "1e-400" becomes 0.
  if (res.ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(body).c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Moves one cursor through the text and checks field ranges once the whole shape has matched. The
// date and time may be split by 'T', 't' or a space, but a zone is required.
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
    // Each digit is worth a tenth of the one before: ".25" gives 200,000,000 + 50,000,000
    // nanoseconds. From the tenth digit on scale is 0, so further digits are accepted but add
    // nothing.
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
    // "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800 seconds.
    offset = (oh * 60 + om) * 60 * (minus ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return to_unix_ms(y, mo, d, h, mi, sec, nanos, offset);
}

// Takes a looser form without a zone, read as UTC. Fields needn't be padded, so "2024-1-2 3:4:5"
// passes, but fractions and trailing text don't.
std::optional<int64_t> parse_naive_datetime_ms(std::string_view s) {
  size_t at = 0;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  int64_t y, mo, d, h, mi, sec;
  // The || chain must keep this order, since each step moves the cursor that the next one reads
  // from.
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

// Heap-held so that the handle's text never moves with the value.
struct DynamicValue::LowerView {
  // text must stay declared before key: members are initialized in declaration order, and key
  // borrows the finished text.
  explicit LowerView(std::string lower) : text(std::move(lower)), key(InternedString::from_static(text)) {}
  // A copied key would still point into the source's text, so copying is ruled out.
  LowerView(const LowerView&) = delete;
  LowerView& operator=(const LowerView&) = delete;
  std::string text;
  InternedString key;  // borrows `text`
};

// Owned through side_ by arrays and objects. Arrays fill array and string, objects fill object,
// and both fill tree.
struct DynamicValue::Composite {
  std::optional<std::vector<DynamicValue>> array;
  std::optional<DynamicValueMap> object;
  std::optional<DynamicString> string;  // an array's JSON text
  json::JsonTree tree;
};

namespace {

// Publishes a view made on first request: the first thread to finish wins and
// the others drop their copies, so a published view never changes.
template <class T, class Make>
const T& publish_once(std::atomic<const T*>& slot, Make make) {
  // The acquire load pairs with the release in the exchange, so a reader that sees the pointer
  // also sees the finished view. Several threads may run make at once, so it must give equal
  // results and have no side effects.
  if (const T* p = slot.load(std::memory_order_acquire)) return *p;
  const T* mine = new T(make());
  const T* seen = nullptr;
  // On failure the exchange puts the winner's pointer in seen, which is what gets returned.
  if (slot.compare_exchange_strong(seen, mine, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *mine;
  }
  delete mine;
  return *seen;
}

// A quick ASCII test that errs on the side of false: text with any non-ASCII byte is refused even
// when it is already lower-case, and then goes through unicode_lowercase.
bool lower_is_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace

static_assert(sizeof(DynamicValue) <= 88, "a user's field is one 96-byte heap block");

// A string's lower-cased text with its handle, published once as publish_once does.
const DynamicValue::LowerView& DynamicValue::lower_view(bool text_is_lower) const {
  // Call this on strings only: arrays and objects keep a Composite in side_, and the cast would
  // misread it. Pass true for text_is_lower only when the text is known to need no change.
  if (void* p = side_.load(std::memory_order_acquire)) return *static_cast<const LowerView*>(p);
  auto* mine = new LowerView(text_is_lower ? std::string(text()) : unicode_lowercase(text()));
  void* seen = nullptr;
  if (side_.compare_exchange_strong(seen, mine, std::memory_order_acq_rel, std::memory_order_acquire)) return *mine;
  delete mine;
  return *static_cast<const LowerView*>(seen);
}

// Expects that no std::string is alive in text_, because placement new would overwrite it without
// freeing it. short_size_ holds either the short length or kLongText, and release depends on that
// mark to destroy the string.
void DynamicValue::take_text(std::string_view t) {
  if (t.size() <= kShortText) {
    std::memcpy(short_, t.data(), t.size());
    short_size_ = static_cast<uint8_t>(t.size());
  } else {
    new (&text_) std::string(t);
    short_size_ = kLongText;
  }
}

void DynamicValue::take_text(std::string&& t) {
  // Short text is copied into the value; longer text keeps its buffer by moving.
  if (t.size() <= kShortText) return take_text(std::string_view(t));
  new (&text_) std::string(std::move(t));
  short_size_ = kLongText;
}

DynamicValue::DynamicValue(const DynamicValue& o) : kind_(o.kind_), bool_(o.bool_) {
  if (kind_ == Kind::String) {
    take_text(o.text());
  } else {
    raw_ = o.raw_;
  }
  // Composites are copied deeply, so the two values share nothing. A string's LowerView is left
  // behind, as the copy can make its own on request.
  if (kind_ == Kind::Array || kind_ == Kind::Object) side_.store(new Composite(*o.composite()), std::memory_order_relaxed);
  // Only the readings o has published are copied; the copy makes the others itself.
  const uint8_t ready = o.lazy_.load(std::memory_order_acquire) & (kHashReady | kViewsReady);
  // Without the ready bit another thread may be writing these fields right now, so they must not
  // be read.
  if (ready & kViewsReady) {
    has_ = o.has_;
    int_ = o.int_;
    float_ = o.float_;
  }
  if (ready & kHashReady) hash_ = o.hash_;
  // Each claim bit sits two places above its ready bit, so the shift marks finished readings as
  // claimed. A claim still in progress in o is dropped; had it been copied, this value could never
  // store that reading.
  lazy_.store(static_cast<uint8_t>(ready | ready << 2), std::memory_order_relaxed);  // claimed once ready
}

DynamicValue::DynamicValue(DynamicValue&& o) noexcept { steal(o); }

DynamicValue& DynamicValue::operator=(const DynamicValue& o) {
  // The copy is completed in a temporary before anything here is freed, so an exception while
  // copying leaves this value as it was.
  if (this != &o) *this = DynamicValue(o);
  return *this;
}

DynamicValue& DynamicValue::operator=(DynamicValue&& o) noexcept {
  // On self-assignment release would free the very contents that steal then reads.
  if (this != &o) {
    release();
    steal(o);
  }
  return *this;
}

DynamicValue::~DynamicValue() { release(); }

// Frees what the value owns, its text included; the caller then drops it or
// steals into it. Nothing may read a value while it is destroyed or assigned,
// so plain loads do.
void DynamicValue::release() noexcept {
  // kind_ decides the type behind side_, so this must run before kind_ changes. The pointers
  // aren't cleared, so a second call without steal in between would free them twice.
  void* side = side_.load(std::memory_order_relaxed);
  if (kind_ == Kind::String) {
    delete static_cast<const LowerView*>(side);
    if (short_size_ == kLongText) text_.~basic_string();
  } else if (kind_ == Kind::Array || kind_ == Kind::Object) {
    delete static_cast<Composite*>(side);
  }
  delete interned_.load(std::memory_order_relaxed);
  delete tree_.load(std::memory_order_relaxed);
}

// Takes o's contents into a value that holds no text; o is left null.
void DynamicValue::steal(DynamicValue& o) noexcept {
  kind_ = o.kind_;
  if (kind_ == Kind::String) {
    short_size_ = o.short_size_;
    if (short_size_ == kLongText) {
      new (&text_) std::string(std::move(o.text_));
      // A moved-from string still has to be destroyed. o becomes Null below, so its own release
      // would no longer do it, and raw_ is written next.
      o.text_.~basic_string();
    } else {
      std::memcpy(short_, o.short_, short_size_);
    }
  } else {
    raw_ = o.raw_;
  }
  // From here o is made to look like a fresh null: kind, flags, hash and pointers must all agree,
  // or its destructor would free what now belongs here.
  o.kind_ = Kind::Null;
  o.raw_ = 0;
  has_ = std::exchange(o.has_, 0);
  bool_ = o.bool_;
  int_ = o.int_;
  float_ = o.float_;
  hash_ = std::exchange(o.hash_, text_hash::dynamic_value_hash("null"));
  // No other thread reads a value that is moved from, so plain loads and
  // stores do (an exchange would be a locked instruction each).
  constexpr auto relaxed = std::memory_order_relaxed;
  lazy_.store(o.lazy_.load(relaxed), relaxed);
  o.lazy_.store(kAllReady, relaxed);
  // Heap views change owner by pointer, so references already handed out from them stay valid and
  // now live as long as this value.
  side_.store(o.side_.load(relaxed), relaxed);
  o.side_.store(nullptr, relaxed);
  interned_.store(o.interned_.load(relaxed), relaxed);
  o.interned_.store(nullptr, relaxed);
  tree_.store(o.tree_.load(relaxed), relaxed);
  o.tree_.store(nullptr, relaxed);
}

std::optional<bool> DynamicValue::bool_value() const {
  if (kind_ == Kind::Bool) return bool_;
  return std::nullopt;
}

bool DynamicValue::claim(uint8_t claim_bit) const {
  // fetch_or returns the earlier bits, so exactly one caller sees the bit unset and may write the
  // fields. Relaxed order is enough because the ready bit, set with release, is what publishes
  // them.
  return (lazy_.fetch_or(claim_bit, std::memory_order_relaxed) & claim_bit) == 0;
}

// No caller waits: each one that finds no ready bit computes the views itself, and the one that
// wins the claim stores them. The others return their own result, which is equal because the text
// is the same.
DynamicValue::Views DynamicValue::views() const {
  if (lazy_.load(std::memory_order_acquire) & kViewsReady) return Views{has_, int_, float_};
  const Views v = make_views();
  if (claim(kViewsClaimed)) {
    has_ = v.has;
    int_ = v.int_view;
    float_ = v.float_view;
    // Must follow the three writes; readers that acquire this bit go on to read the fields without
    // a lock.
    lazy_.fetch_or(kViewsReady, std::memory_order_release);
  }
  return v;
}

// Follows the same compute, claim and publish steps as views, with its own pair of bits.
uint64_t DynamicValue::hash_value() const {
  if (lazy_.load(std::memory_order_acquire) & kHashReady) return hash_;
  const uint64_t h = make_hash();
  if (claim(kHashClaimed)) {
    hash_ = h;
    lazy_.fetch_or(kHashReady, std::memory_order_release);
  }
  return h;
}

std::optional<int64_t> DynamicValue::int_value() const {
  const Views v = views();
  if (v.has & kHasInt) return v.int_view;
  return std::nullopt;
}

std::optional<double> DynamicValue::float_value() const {
  const Views v = views();
  if (v.has & kHasFloat) return v.float_view;
  return std::nullopt;
}

// Shares int_view with int_value and differs only in the flag tested. Integer text sets both
// flags, date text sets just this one, and number_of sets no time flag, so JSON numbers give
// nothing here.
std::optional<int64_t> DynamicValue::timestamp_value() const {
  const Views v = views();
  if (v.has & kHasTime) return v.int_view;
  return std::nullopt;
}

// Every number kind goes through its double, so an integer above 2^53 reads as its nearest double:
// 9007199254740993 becomes 9007199254740992. The hash and the JSON form keep the exact integer.
std::string DynamicValue::number_text() const { return json::format_double_plain(float_); }

// The reference belongs to this value, or to a shared empty one for null and objects. Bools,
// strings and numbers build and intern their text on the first call.
const std::optional<DynamicString>& DynamicValue::string_value() const {
  static const std::optional<DynamicString> kNone;
  switch (kind_) {
    case Kind::Null:
    case Kind::Object:
      return kNone;
    case Kind::Array:
      return composite()->string;
    case Kind::Bool:
      return publish_once(interned_, [&] {
        return std::optional<DynamicString>(DynamicString::from_str(bool_ ? "true" : "false"));
      });
    case Kind::String:
      return publish_once(interned_, [&] { return std::optional<DynamicString>(DynamicString::from_str(text())); });
    default:
      return publish_once(interned_,
                          [&] { return std::optional<DynamicString>(DynamicString::from_string(number_text())); });
  }
}

const std::optional<std::vector<DynamicValue>>& DynamicValue::array_value() const {
  static const std::optional<std::vector<DynamicValue>> kNone;
  return kind_ == Kind::Array ? composite()->array : kNone;
}

const std::optional<DynamicValueMap>& DynamicValue::object_value() const {
  static const std::optional<DynamicValueMap> kNone;
  return kind_ == Kind::Object ? composite()->object : kNone;
}

const json::JsonTree& DynamicValue::json_value() const {
  static const json::JsonTree kNull;
  switch (kind_) {
    case Kind::Null:
      return kNull;
    case Kind::Array:
    case Kind::Object:
      return composite()->tree;
    case Kind::Bool:
      return publish_once(tree_, [&] { return json::JsonTree(bool_); });
    case Kind::Int:
      return publish_once(tree_, [&] { return json::JsonTree(int_); });
    case Kind::UInt:
      // Uses raw_ because a number above the int64_t range may have no exact int_.
      return publish_once(tree_, [&] { return json::JsonTree(raw_); });
    case Kind::Float:
      return publish_once(tree_, [&] { return json::JsonTree(float_); });
    case Kind::String:
      break;
  }
  return publish_once(tree_, [&] { return json::JsonTree(std::string(text())); });
}

// Strings and bools answer without allocating or interning; numbers and arrays go through
// string_value. A short string's view points into the value itself, so it ends when the value is
// moved or destroyed.
std::optional<std::string_view> DynamicValue::string_view() const {
  switch (kind_) {
    case Kind::String:
      return text();
    case Kind::Bool:
      return bool_ ? std::string_view("true") : std::string_view("false");
    case Kind::Null:
    case Kind::Object:
      return std::nullopt;
    default:
      return string_value()->as_str();
  }
}

std::optional<std::string_view> DynamicValue::lowercase_view() const {
  switch (kind_) {
    case Kind::String:
      if (views().has & kLowerIsText) return text();
      // The flag has already ruled out unchanged text, so false makes lower_view do the full
      // conversion.
      return std::string_view(lower_view(false).text);
    case Kind::Bool:
      return string_view();
    case Kind::Null:
    case Kind::Object:
      return std::nullopt;
    default:
      return string_value()->lowercase_value.as_str();
  }
}

const InternedString* DynamicValue::lowercase_key() const {
  static const InternedString kTrue = InternedString::from_static("true");
  static const InternedString kFalse = InternedString::from_static("false");
  switch (kind_) {
    case Kind::String:
      // A handle is needed here, so even lower-case text gets a LowerView. Testing the text
      // directly avoids views, which would also try to parse it as a number and a date.
      return &lower_view(lower_is_text(text())).key;
    case Kind::Bool:
      return bool_ ? &kTrue : &kFalse;
    case Kind::Null:
    case Kind::Object:
      return nullptr;
    default:
      return &string_value()->lowercase_value;
  }
}

// Null, bools and strings are written straight out. Numbers, arrays and objects go through
// json_value, which for a number builds and keeps a tree on the first call.
void DynamicValue::write_json(json::JsonWriter& w) const {
  switch (kind_) {
    case Kind::Null:
      return w.null();
    case Kind::Bool:
      return w.boolean(bool_);
    case Kind::String:
      return w.string(text());
    default:
      return w.tree(json_value());
  }
}

// Runs the same write_json on a counting writer, so the size follows the same branches as real
// output.
size_t DynamicValue::json_size() const {
  json::JsonWriter w = json::JsonWriter::counter();
  write_json(w);
  return w.size();
}

DynamicValue DynamicValue::from_json_value(json::JsonTree value) { return build(std::move(value), 0); }

DynamicValue DynamicValue::string_of(std::string&& text) {
  DynamicValue out;
  out.kind_ = Kind::String;
  out.take_text(std::move(text));
  // A default value is marked ready with the hash of null. Clearing the flags makes the hash and
  // views come from the new text instead.
  out.lazy_.store(0, std::memory_order_relaxed);
  return out;
}

// Only a string's views are ever made here; every other kind has them from the start.
DynamicValue::Views DynamicValue::make_views() const {
  Views v{0, 0, 0};
  const std::string_view text = this->text();
  if (lower_is_text(text)) v.has |= kLowerIsText;
  // The integer reading goes first, so digits alone are not tried as a date. "12" gives integer
  // 12, time 12 and float 12.0; "2024-01-02 03:04:05" gives only a time, and "1e3" only a float.
  if (auto i = parse_i64_str(text)) {
    v.int_view = *i;
    v.has |= kHasInt | kHasTime;
  } else if (auto t = timestamp_of(text)) {
    v.int_view = *t;
    v.has |= kHasTime;
  }
  if (auto f = parse_f64_str(text)) {
    v.float_view = *f;
    v.has |= kHasFloat;
  }
  return v;
}

// Strings and numbers; the other kinds have their hash from the start.
uint64_t DynamicValue::make_hash() const {
  // Numbers hash their JSON text, so the number 5 and the string "5" get the same hash, just as
  // build hashes a bool like the text "true" or "false".
  switch (kind_) {
    case Kind::String:
      return text_hash::dynamic_value_hash(text());
    case Kind::Int:
      return text_hash::dynamic_value_hash(json::to_json_text(json::JsonTree(int_)));
    case Kind::UInt:
      return text_hash::dynamic_value_hash(json::to_json_text(json::JsonTree(raw_)));
    default:
      return text_hash::dynamic_value_hash(json::to_json_text(json::JsonTree(float_)));
  }
}

// Stores the number in its own kind and fills the float and integer readings at once.
DynamicValue DynamicValue::number_of(const json::JsonTree& value) {
  using V = json::JsonTree::value_t;
  DynamicValue out;
  double f;
  std::optional<int64_t> i;
  if (value.type() == V::number_unsigned) {
    const uint64_t u = value.get<uint64_t>();
    out.kind_ = Kind::UInt;
    out.raw_ = u;
    f = static_cast<double>(u);
    // Above the int64_t range the double decides: 2^63 saturates to the maximum and is kept
    // because that converts back to 2^63, while 2^64 - 1 rounds to 2^64 and has no integer
    // reading.
    i = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
            ? std::optional<int64_t>(static_cast<int64_t>(u))
            : integral_view(f);
  } else if (value.type() == V::number_integer) {
    out.kind_ = Kind::Int;
    i = value.get<int64_t>();
    f = static_cast<double>(*i);
  } else {
    out.kind_ = Kind::Float;
    f = value.get<double>();
    i = integral_view(f);
  }
  out.float_ = f;
  out.has_ |= kHasFloat;
  if (i) {
    out.int_ = *i;
    out.has_ |= kHasInt;
  }
  // The hash needs the JSON text, so its bits stay clear and hash_value computes it on request.
  out.lazy_.store(kViewsReady | kViewsClaimed, std::memory_order_relaxed);  // the hash when asked
  return out;
}

// Consumes the tree, moving strings out of it, and recurses with depth counting the containers
// around the value. Discarded and binary nodes become null.
DynamicValue DynamicValue::build(json::JsonTree&& value, size_t depth) {
  using V = json::JsonTree::value_t;
  switch (value.type()) {
    case V::null:
    case V::discarded:
    case V::binary:
      return DynamicValue();
    case V::boolean: {
      DynamicValue out;
      out.kind_ = Kind::Bool;
      out.bool_ = value.get<bool>();
      out.hash_ = text_hash::dynamic_value_hash(out.bool_ ? "true" : "false");
      return out;
    }
    case V::number_unsigned:
    case V::number_integer:
    case V::number_float:
      return number_of(value);
    case V::string:
      return string_of(std::move(value.get_ref<std::string&>()));
    case V::array: {
      // Containers at the limit become null, even empty ones, while plain values there are kept.
      // With a limit of 3, containers at depths 0 and 1 survive and those at depth 2 are cut.
      if (depth + 1 >= kMaxDepth) return DynamicValue();
      auto& items = value.get_ref<json::JsonTree::array_t&>();
      auto c = std::make_unique<Composite>();
      std::vector<DynamicValue> elements;
      elements.reserve(items.size());
      // The value is rebuilt from its elements so that cut parts are null
      // in it too and nothing deeper than the limit is ever copied.
      c->tree = json::JsonTree::array();
      auto& rebuilt_items = c->tree.get_ref<json::JsonTree::array_t&>();
      rebuilt_items.reserve(items.size());
      for (auto& item : items) {
        elements.push_back(build(std::move(item), depth + 1));
        // Must come after the build, because item has been moved from and the element now holds
        // the cut form.
        rebuilt_items.push_back(elements.back().json_value());
      }
      std::string text = json::to_json_text(c->tree);
      DynamicValue out;
      out.kind_ = Kind::Array;
      // The hash is taken before the next line moves text away.
      out.hash_ = text_hash::dynamic_value_hash(text);
      c->string = DynamicString::from_string(std::move(text));
      c->array = std::move(elements);
      // Ownership passes from the unique_ptr to side_. Until then an exception frees the
      // composite; afterwards release deletes it by way of kind_.
      out.side_.store(c.release(), std::memory_order_relaxed);
      return out;
    }
    case V::object: {
      if (depth + 1 >= kMaxDepth) return DynamicValue();
      auto c = std::make_unique<Composite>();
      DynamicValueMap members;
      members.reserve(value.size());
      c->tree = json::JsonTree::object();
      auto& rebuilt_members = c->tree.get_ref<json::JsonTree::object_t&>();
      rebuilt_members.reserve(value.size());
      for (auto& [key, item] : value.get_ref<json::JsonTree::object_t&>()) {
        DynamicValue v = build(std::move(item), depth + 1);
        // The tree takes its copy before the next line moves v into the map.
        rebuilt_members.emplace_back(key, v.json_value());
        members.insert_or_assign(key, std::move(v));
      }
      DynamicValue out;
      out.kind_ = Kind::Object;
      // An object's JSON text is hashed and dropped, so string_value has none to give for objects.
      out.hash_ = text_hash::dynamic_value_hash(json::to_json_text(c->tree));
      c->object = std::move(members);
      out.side_.store(c.release(), std::memory_order_relaxed);
      return out;
    }
  }
  return DynamicValue();
}

DynamicValue DynamicValue::from_str(std::string_view text) {
  DynamicValue out;
  out.kind_ = Kind::String;
  out.take_text(text);
  out.lazy_.store(0, std::memory_order_relaxed);
  return out;
}

DynamicValue DynamicValue::from_owned_string(std::string text) { return string_of(std::move(text)); }

DynamicValue DynamicValue::from_f64(double v) {
  // JSON has no form for infinities or NaN, so they become null. Text such as "inf" still gets an
  // infinite float reading through parse_f64_str.
  if (!std::isfinite(v)) return DynamicValue();
  return number_of(json::JsonTree(v));
}

DynamicValue DynamicValue::from_i64(int64_t v) {
  // Non-negative integers are stored as unsigned, so 5 becomes Kind::UInt and -5 Kind::Int.
  if (v >= 0) return number_of(json::JsonTree(static_cast<uint64_t>(v)));
  return number_of(json::JsonTree(v));
}

DynamicValue DynamicValue::from_bool(bool b) { return build(json::JsonTree(b), 0); }

DynamicValue DynamicValue::from_string_or_number(StringOrNumber v) {
  if (auto* s = std::get_if<std::string>(&v)) return from_owned_string(std::move(*s));
  if (auto* f = std::get_if<double>(&v)) return from_f64(*f);
  return from_i64(std::get<int64_t>(v));
}

// Callable on an rvalue only, because long text is moved out. The kind and any published readings
// aren't reset, so the value should be dropped or assigned afterwards.
std::optional<StringOrNumber> DynamicValue::into_string_or_number() && {
  switch (kind_) {
    case Kind::String:
      if (short_size_ != kLongText) return StringOrNumber(std::string(text()));
      return StringOrNumber(std::move(text_));
    case Kind::Int:
      return StringOrNumber(int_);
    case Kind::UInt:
      if (raw_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return StringOrNumber(static_cast<int64_t>(raw_));
      }
      // Too large for int64_t, so it falls back to a double and may be rounded.
      return StringOrNumber(static_cast<double>(raw_));
    case Kind::Float:
      return StringOrNumber(float_);
    default:
      return std::nullopt;
  }
}

// The result points into the map and is null when the key is absent; the caller doesn't own it.
const DynamicValue* map_get(const DynamicValueMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Returns the replaced value, or nothing when the key was new. On replacement the map keeps its
// existing key and the one passed in is dropped.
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
  // out is assigned after the tree has been read, so a partial tree never reaches it.
  out = DynamicValue::from_json_value(std::move(tree));
  return JsonStatus::Ok();
}

}  // namespace tavrilo::json
