/*
 * Reads JSON from text or from a value tree and hands the root value to a callback through the
 * JsonIn interface. The text front ends turn their input into a padded view, lease a parser, let
 * simdjson index the view, run the callback on a root reader and then, if asked, look for trailing
 * characters. simdjson On-Demand parses lazily and moves forwards, so a text value has to be read
 * in document order, and syntax errors inside it surface while it is read. Nested text readers
 * share one TextContext, which holds the input bounds, the document cursor and the current depth.
 * Tree readers carry their own depth and give errors without a position.
 */
#include "json/json_reader.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <unordered_set>

#include "json/json_writer.h"

namespace tavrilo::json {

namespace od = simdjson::ondemand;

std::string JsonError::to_string() const {
  if (line == 0) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// ---- Messages ----------------------------------------------------------------

namespace msg {

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}
std::string invalid_length(size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  s.append(std::to_string(n)).append(", expected ").append(expected);
  return s;
}
std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key).append("`");
  return s;
}
std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key).append("`");
  return s;
}
std::string untagged_mismatch(std::string_view type_name) {
  std::string s = "data did not match any variant of untagged enum ";
  s.append(type_name);
  return s;
}
std::string struct_text(std::string_view name) {
  std::string s = "struct ";
  s.append(name);
  return s;
}
// Just n == 1 takes the singular: 0 gives "struct P with 0 elements", 1 gives "struct P with 1
// element".
std::string struct_with_elements(std::string_view name, size_t n) {
  std::string s = "struct ";
  s.append(name).append(" with ").append(std::to_string(n));
  s.append(n == 1 ? " element" : " elements");
  return s;
}

}  // namespace msg

namespace {

// Names the number by its stored kind, so an unsigned 5 reads "integer `5`", while a whole number
// written as 5.0 was kept as a float and is called a floating point.
std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::kFloat: {
      std::string s = "floating point `";
      append_json_double(n.d, &s);
      return s + "`";
    }
  }
  return "number";
}

}  // namespace

// Scalars other than null are read so that the message can quote them; arrays and objects are just
// named and stay unread. If that read fails, for example on a malformed string, its own error is
// returned instead. The read_* methods call this when the kind is not theirs, and this calls back
// the one that matches the kind, so the two do not loop.
JsonStatus fail_invalid_type(JsonIn& in, std::string_view expected) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  std::string found;
  switch (kind) {
    case JsonKind::kNull:
      found = "null";
      break;
    case JsonKind::kBool: {
      bool b = false;
      TAVRILO_JSON_TRY(in.read_bool(&b));
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonKind::kNumber: {
      JsonNumber n;
      TAVRILO_JSON_TRY(in.read_number(&n));
      found = describe_number(n);
      break;
    }
    case JsonKind::kString: {
      std::string_view s;
      TAVRILO_JSON_TRY(in.read_string(&s));
      found = "string ";
      append_json_string(s, &found);
      break;
    }
    case JsonKind::kArray:
      found = "sequence";
      break;
    case JsonKind::kObject:
      found = "map";
      break;
  }
  return in.fail(msg::invalid_type(found, expected));
}

// Works in 64 bits for integer types of different widths. With min -128 and max 127, 128 arrives
// as unsigned and fails the max test, and -129 arrives as signed and fails the min test. On
// success both outputs receive the same 64 bits, so -1 also sets out_unsigned to 2^64 - 1; the
// caller picks the one that suits its type.
JsonStatus read_integer(JsonIn& in, int64_t min, uint64_t max, std::string_view expected,
                        uint64_t* out_unsigned, int64_t* out_signed) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind != JsonKind::kNumber) return fail_invalid_type(in, expected);
  JsonNumber n;
  TAVRILO_JSON_TRY(in.read_number(&n));
  switch (n.kind) {
    // A float is a wrong type, not a wrong value, even when it is whole: 3.0 is refused here. An
    // integer beyond 64 bits also arrives as a float and gets the same message.
    case JsonNumber::Kind::kFloat:
      return in.fail(msg::invalid_type(describe_number(n), expected));
    case JsonNumber::Kind::kUnsigned:
      if (n.u > max) return in.fail(msg::invalid_value(describe_number(n), expected));
      *out_unsigned = n.u;
      *out_signed = static_cast<int64_t>(n.u);
      return JsonStatus::Ok();
    // JsonNumber::from_signed turns non-negative values into the unsigned kind, so a signed number
    // here is negative and needs no test against max.
    case JsonNumber::Kind::kSigned:
      if (n.i < min) return in.fail(msg::invalid_value(describe_number(n), expected));
      *out_unsigned = static_cast<uint64_t>(n.i);
      *out_signed = n.i;
      return JsonStatus::Ok();
  }
  return JsonStatus::Ok();
}

// Integers are accepted too and converted; beyond 2^53 in magnitude the conversion may round.
JsonStatus JsonRead<double>::read(JsonIn& in, double& out) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind != JsonKind::kNumber) return fail_invalid_type(in, "f64");
  JsonNumber n;
  TAVRILO_JSON_TRY(in.read_number(&n));
  out = n.as_double();
  return JsonStatus::Ok();
}

// The view from read_string is tied to the input or its parser, so the text is copied out. A value
// of another kind needs no test here, because read_string reports it itself.
JsonStatus JsonRead<std::string>::read(JsonIn& in, std::string& out) {
  std::string_view s;
  TAVRILO_JSON_TRY(in.read_string(&s));
  out.assign(s);
  return JsonStatus::Ok();
}

// Testing the kind first matters at the nesting limit: the text reader's read_object tests the
// depth before the type, so a number in that place would otherwise be reported as too deep instead
// of as an invalid type.
JsonStatus read_map(JsonIn& in, JsonIn::MemberFn fn) {
  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind != JsonKind::kObject) return fail_invalid_type(in, "a map");
  return in.read_object(fn);
}

// ---- Value-tree input ----------------------------------------------------------

namespace {

// Reader over one node of a tree that somebody else owns and must keep alive. There is no cursor:
// reading changes nothing, so a node can be read again. The depth travels in the reader itself,
// and a child reader lives on the stack of the loop that hands it over, so a callback must not
// keep its reference.
class TreeIn final : public JsonIn {
 public:
  TreeIn(const JsonTree& value, size_t depth, size_t max_depth)
      : v_(value), depth_(depth), max_depth_(max_depth) {}

  JsonStatus kind(JsonKind* out) override {
    switch (v_.type()) {
      case JsonTree::value_t::null:
      case JsonTree::value_t::discarded:
        *out = JsonKind::kNull;
        break;
      case JsonTree::value_t::boolean:
        *out = JsonKind::kBool;
        break;
      case JsonTree::value_t::number_integer:
      case JsonTree::value_t::number_unsigned:
      case JsonTree::value_t::number_float:
        *out = JsonKind::kNumber;
        break;
      case JsonTree::value_t::string:
        *out = JsonKind::kString;
        break;
      case JsonTree::value_t::array:
      case JsonTree::value_t::binary:
        *out = JsonKind::kArray;
        break;
      case JsonTree::value_t::object:
        *out = JsonKind::kObject;
        break;
    }
    return JsonStatus::Ok();
  }
  JsonStatus read_null(bool* was_null) override {
    *was_null = v_.is_null();
    return JsonStatus::Ok();
  }
  JsonStatus read_bool(bool* out) override {
    if (!v_.is_boolean()) return fail_invalid_type(*this, "a boolean");
    *out = v_.get<bool>();
    return JsonStatus::Ok();
  }
  JsonStatus read_number(JsonNumber* out) override {
    switch (v_.type()) {
      case JsonTree::value_t::number_unsigned:
        *out = JsonNumber::from_unsigned(v_.get<uint64_t>());
        return JsonStatus::Ok();
      // A tree may store a non-negative number as a signed integer. from_signed normalises it, so
      // 5 gives the same JsonNumber whichever way it was stored.
      case JsonTree::value_t::number_integer:
        *out = JsonNumber::from_signed(v_.get<int64_t>());
        return JsonStatus::Ok();
      case JsonTree::value_t::number_float:
        *out = JsonNumber::from_double(v_.get<double>());
        return JsonStatus::Ok();
      default:
        return fail_invalid_type(*this, "a number");
    }
  }
  // The view points into the tree's own string, so it ends with the tree or with a change to that
  // string.
  JsonStatus read_string(std::string_view* out) override {
    if (!v_.is_string()) return fail_invalid_type(*this, "a string");
    *out = v_.get_ref<const std::string&>();
    return JsonStatus::Ok();
  }
  JsonStatus read_object(MemberFn fn) override {
    if (!v_.is_object()) return fail_invalid_type(*this, "a map");
    // A limit of N admits N - 1 nested containers. With max_depth_ 3, containers at depth 0 and 1
    // pass (1 and 2 are below 3), and one at depth 2 fails because 2 + 1 >= 3. Scalars are not
    // limited. The text reader uses the same rule.
    if (depth_ + 1 >= max_depth_) return fail(std::string(msg::kRecursionLimit));
    for (const auto& [key, value] : v_.items()) {
      TreeIn child(value, depth_ + 1, max_depth_);
      TAVRILO_JSON_TRY(fn(key, child));
    }
    return JsonStatus::Ok();
  }
  JsonStatus read_array(ElementFn fn) override {
    if (!v_.is_array()) return fail_invalid_type(*this, "a sequence");
    if (depth_ + 1 >= max_depth_) return fail(std::string(msg::kRecursionLimit));
    size_t i = 0;
    for (const auto& value : v_) {
      TreeIn child(value, depth_ + 1, max_depth_);
      TAVRILO_JSON_TRY(fn(i++, child));
    }
    return JsonStatus::Ok();
  }
  JsonStatus read_raw(std::string_view* out, std::string* scratch) override {
    // The depth test comes before any output, so a tree that is too deep leaves both out and
    // scratch as they were.
    TAVRILO_JSON_TRY(check_depth(v_, depth_));
    scratch->clear();
    append_json_tree(v_, scratch);
    *out = *scratch;
    return JsonStatus::Ok();
  }
  // Copies the whole subtree, so the result does not depend on the source tree.
  JsonStatus read_tree(JsonTree* out) override {
    TAVRILO_JSON_TRY(check_depth(v_, depth_));
    *out = v_;
    return JsonStatus::Ok();
  }
  // With no cursor to move past the value, there is nothing to do, and the depth below this node
  // is not tested.
  JsonStatus skip() override { return JsonStatus::Ok(); }
  JsonStatus fail(std::string message) override {
    return JsonStatus(JsonError{std::move(message), 0, 0});
  }
  bool is_tree() const override { return true; }

 private:
  // Applies the rule of read_object and read_array to a whole subtree, so that taking a value raw
  // or as a tree hits the limit at the same depth as walking it. The limit also bounds the
  // recursion of this method.
  JsonStatus check_depth(const JsonTree& v, size_t depth) {
    if (!v.is_structured()) return JsonStatus::Ok();
    if (depth + 1 >= max_depth_) return fail(std::string(msg::kRecursionLimit));
    for (const auto& child : v) TAVRILO_JSON_TRY(check_depth(child, depth + 1));
    return JsonStatus::Ok();
  }

  const JsonTree& v_;
  size_t depth_;
  size_t max_depth_;
};

// ---- Text input (simdjson On-Demand) ---------------------------------------------

struct TextContext {
  const char* base;
  size_t size;
  // Bytes readable from base, padding included. It is passed on through text_spot so that a slice
  // can be tested for enough readable bytes behind it.
  size_t capacity;
  // Holds the read cursor. Its location gives the position of syntax errors and the end of a raw
  // container.
  od::document* doc;
  // Number of containers open around the current value. The object and array loops raise it on
  // entry and lower it after the last child. An early return on error leaves it raised; a new read
  // starts from a new context at 0.
  size_t depth = 0;
  size_t max_depth;
};

// Turns a pointer into a line and column, both counted from 1, by scanning from the start of the
// input; the cost is borne by failing reads. Columns count code points: UTF-8 continuation bytes
// (10xxxxxx) are passed over, so in "éx" the x is at column 2 although it is the third byte.
void position_of(const char* base, size_t size, const char* at, size_t* line, size_t* column) {
  if (at == nullptr || at < base) at = base;
  if (at > base + size) at = base + size;
  size_t l = 1, c = 1;
  for (const char* p = base; p < at; ++p) {
    if (*p == '\n') {
      ++l;
      c = 1;
    } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
      ++c;
    }
  }
  *line = l;
  *column = c;
}

// Maps simdjson codes to the reader's wording. Trailing characters and the recursion limit take
// the shared msg texts, so the message is the same whether simdjson or this code detects the
// problem.
std::string simd_message(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY:
      return "EOF while parsing a value";
    case simdjson::UNCLOSED_STRING:
      return "EOF while parsing a string";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "EOF while parsing a list or object";
    case simdjson::UTF8_ERROR:
      return "invalid unicode code point";
    case simdjson::STRING_ERROR:
      return "invalid escape";
    case simdjson::UNESCAPED_CHARS:
      return "control character found while parsing a string";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::NUMBER_OUT_OF_RANGE:
      return "number out of range";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "expected value";
    case simdjson::TRAILING_CONTENT:
      return std::string(msg::kTrailingCharacters);
    case simdjson::DEPTH_ERROR:
      return std::string(msg::kRecursionLimit);
    case simdjson::TAPE_ERROR:
    case simdjson::INCORRECT_TYPE:
      return "syntax error";
    default:
      return std::string("syntax error: ") + simdjson::error_message(code);
  }
}

// The two overloads let SimdIn treat a nested value and the root document alike, as simdjson
// returns a plain view for one and a result for the other. Neither consumes the value. The token
// can include the white space that follows it, which is why its users trim the end.
bool raw_token(od::value& v, std::string_view* out) {
  *out = v.raw_json_token();
  return true;
}
bool raw_token(od::document& d, std::string_view* out) {
  return d.raw_json_token().get(*out) == simdjson::SUCCESS;
}

// An integer literal (sign and digits only).
bool is_integer_literal(std::string_view t) {
  // Steps over one optional minus sign. An empty text or a lone "-" has no digits left and is
  // refused; "-12" passes, "1.5" and "1e9" do not.
  size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// Drops JSON's four white space characters from the end and stops at begin, so a range of white
// space becomes empty.
const char* trim_back(const char* begin, const char* end) {
  while (end > begin && (end[-1] == ' ' || end[-1] == '\n' || end[-1] == '\r' || end[-1] == '\t')) {
    --end;
  }
  return end;
}

// Explains an unbalanced document (error path only): the position of text
// after the root value closed, or the end of input when it never closed.
const char* diagnose_unbalanced(const char* base, size_t size, bool* trailing) {
  // Counts brackets outside strings without matching their kinds. In `[1]]` the depth returns to 0
  // at the first `]`, so the second one, at offset 3, is returned as trailing. In `[[1]` the depth
  // stays at 1 and the end of the input is returned.
  size_t depth = 0;
  bool in_string = false;
  const char* end = base + size;
  for (const char* p = base; p < end; ++p) {
    const char c = *p;
    if (in_string) {
      // Steps over the escaped character, so that `\"` does not end the string.
      if (c == '\\') {
        ++p;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Testing for 0 first keeps the unsigned depth from wrapping on a closing bracket that
      // nothing opened; such a bracket counts as the end of the root.
      if (depth == 0 || --depth == 0) {
        for (const char* q = p + 1; q < end; ++q) {
          if (*q != ' ' && *q != '\n' && *q != '\r' && *q != '\t') {
            *trailing = true;
            return q;
          }
        }
        break;
      }
    }
  }
  *trailing = false;
  return end;
}

// Position just after the first token of the input (a root scalar), past
// white space: where trailing characters begin.
const char* after_first_token(const char* base, size_t size) {
  // For `12 x` this returns the x at offset 3. A quoted token runs to its closing quote, with
  // escaped characters skipped; other tokens end at white space, a quote or a structural
  // character.
  const char* p = base;
  const char* end = base + size;
  auto ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (p < end && ws(*p)) ++p;
  if (p < end && *p == '"') {
    for (++p; p < end && *p != '"'; ++p) {
      if (*p == '\\') ++p;
    }
    if (p < end) ++p;
  } else {
    while (p < end && !ws(*p) && *p != ',' && *p != ']' && *p != '}' && *p != '[' && *p != '{' &&
           *p != ':' && *p != '"') {
      ++p;
    }
  }
  while (p < end && ws(*p)) ++p;
  return p;
}

// V is od::document (the root) or od::value.
template <class V>
class SimdIn final : public JsonIn {
 public:
  SimdIn(TextContext* ctx, V& v) : ctx_(ctx), v_(v) {
    // The first byte of the value is noted before anything is read, since reading moves the cursor
    // on. fail() can then point at the value even after it was consumed, and text_spot can
    // identify it.
    std::string_view token;
    if (raw_token(v_, &token)) start_ = token.data();
  }

  // simdjson judges the type by the first character and leaves the value in place, so this can be
  // called repeatedly. It does not vouch for the token: `trux` counts as a boolean until read_bool
  // rejects it.
  JsonStatus kind(JsonKind* out) override {
    od::json_type t;
    auto err = v_.type().get(t);
    if (err) return simd_fail(err);
    switch (t) {
      case od::json_type::array:
        *out = JsonKind::kArray;
        break;
      case od::json_type::object:
        *out = JsonKind::kObject;
        break;
      case od::json_type::number:
        *out = JsonKind::kNumber;
        break;
      case od::json_type::string:
        *out = JsonKind::kString;
        break;
      case od::json_type::boolean:
        *out = JsonKind::kBool;
        break;
      case od::json_type::null:
        *out = JsonKind::kNull;
        break;
      default:
        // The enum starts at 1 so that an unset type is caught here.
        return simd_fail(simdjson::INCORRECT_TYPE);
    }
    return JsonStatus::Ok();
  }

  JsonStatus read_null(bool* was_null) override {
    auto err = v_.is_null().get(*was_null);
    if (err) return simd_fail(err);
    return JsonStatus::Ok();
  }

  JsonStatus read_bool(bool* out) override {
    auto err = v_.get_bool().get(*out);
    if (!err) return JsonStatus::Ok();
    return type_fail(err, JsonKind::kBool, "a boolean");
  }

  JsonStatus read_number(JsonNumber* out) override {
    od::number num;
    auto err = v_.get_number().get(num);
    if (err == simdjson::NUMBER_ERROR) {
      // An integer beyond 64 bits reads as the nearest float.
      std::string_view token;
      if (!raw_token(v_, &token)) return simd_fail(err);
      // The token may end in white space, which the digit test would refuse, so it is trimmed
      // first. 18446744073709551616 (2^64) passes the test and goes on to be read as a double; a
      // token with a fraction or an exponent keeps its error. The copy also supplies the
      // terminating null that strtod needs.
      std::string text(token.data(), trim_back(token.data(), token.data() + token.size()));
      if (!is_integer_literal(text)) return simd_fail(err);
      double d = 0;
      if (v_.get_double().get(d) != simdjson::SUCCESS) d = std::strtod(text.c_str(), nullptr);
      *out = JsonNumber::from_double(d);
      return JsonStatus::Ok();
    }
    if (err) return type_fail(err, JsonKind::kNumber, "a number");
    switch (num.get_number_type()) {
      // simdjson may report a non-negative integer as signed; from_signed moves it to the unsigned
      // kind, which read_integer relies on for its range tests.
      case od::number_type::signed_integer:
        *out = JsonNumber::from_signed(num.get_int64());
        break;
      case od::number_type::unsigned_integer:
        *out = JsonNumber::from_unsigned(num.get_uint64());
        break;
      case od::number_type::floating_point_number:
        *out = JsonNumber::from_double(num.get_double());
        break;
    }
    return JsonStatus::Ok();
  }

  // Escapes are decoded into a buffer that the parser owns, so the view lasts until the parser is
  // reused or replaced, not as long as the input text.
  JsonStatus read_string(std::string_view* out) override {
    auto err = v_.get_string().get(*out);
    if (!err) return JsonStatus::Ok();
    return type_fail(err, JsonKind::kString, "a string");
  }

  JsonStatus read_object(MemberFn fn) override {
    // Tested before simdjson opens the object, so the descent stops at the limit itself, and the
    // error is placed at the object's first byte.
    if (ctx_->depth + 1 >= ctx_->max_depth) return fail(std::string(msg::kRecursionLimit));
    od::object obj;
    auto err = v_.get_object().get(obj);
    if (err) {
      // INCORRECT_TYPE means that the value is something other than an object and gets a
      // descriptive message; other codes are syntax errors and are placed by simd_fail.
      if (err == simdjson::INCORRECT_TYPE) return fail_invalid_type(*this, "a map");
      return simd_fail(err);
    }
    ++ctx_->depth;
    for (auto member : obj) {
      std::string_view key;
      err = member.unescaped_key().get(key);
      if (err) return simd_fail(err);
      od::value value;
      err = member.value().get(value);
      if (err) return simd_fail(err);
      // The child refers to the local `value`, so neither may be kept after the callback returns.
      // The callback has to consume the child: simdjson would jump over an unread value without
      // checking its contents.
      SimdIn<od::value> child(ctx_, value);
      TAVRILO_JSON_TRY(fn(key, child));
    }
    --ctx_->depth;
    return JsonStatus::Ok();
  }

  // Works like read_object, with a running index from 0 in place of the key.
  JsonStatus read_array(ElementFn fn) override {
    if (ctx_->depth + 1 >= ctx_->max_depth) return fail(std::string(msg::kRecursionLimit));
    od::array arr;
    auto err = v_.get_array().get(arr);
    if (err) {
      if (err == simdjson::INCORRECT_TYPE) return fail_invalid_type(*this, "a sequence");
      return simd_fail(err);
    }
    ++ctx_->depth;
    size_t i = 0;
    for (auto element : arr) {
      od::value value;
      err = element.get(value);
      if (err) return simd_fail(err);
      SimdIn<od::value> child(ctx_, value);
      TAVRILO_JSON_TRY(fn(i++, child));
    }
    --ctx_->depth;
    return JsonStatus::Ok();
  }

  JsonStatus read_raw(std::string_view* out, std::string*) override {
    JsonKind k = JsonKind::kNull;
    TAVRILO_JSON_TRY(kind(&k));
    const char* begin = start_;
    if (begin == nullptr) return fail("syntax error");
    const char* end;
    if (k == JsonKind::kArray || k == JsonKind::kObject) {
      // skip() reads the container through, which checks its contents and the nesting limit, and
      // leaves the cursor on the next token. The raw text is what lies before that token, less
      // white space: for the value of "a" in `{"a": [1, 2] }` the cursor stops at `}` and the
      // result is `[1, 2]`.
      TAVRILO_JSON_TRY(skip());
      const char* next = nullptr;
      if (ctx_->doc->current_location().get(next) != simdjson::SUCCESS) {
        // No token follows, as after a root container, so the text runs to the end of the input
        // before trimming.
        next = ctx_->base + ctx_->size;
      }
      end = trim_back(begin, next);
    } else {
      std::string_view token;
      // A scalar's token must be taken before skip() moves past it; skip() then checks that the
      // token is well formed.
      if (!raw_token(v_, &token)) return fail("syntax error");
      end = trim_back(token.data(), token.data() + token.size());
      TAVRILO_JSON_TRY(skip());
    }
    *out = std::string_view(begin, static_cast<size_t>(end - begin));
    return JsonStatus::Ok();
  }

  JsonStatus read_tree(JsonTree* out) override {
    JsonKind k = JsonKind::kNull;
    TAVRILO_JSON_TRY(kind(&k));
    switch (k) {
      case JsonKind::kNull: {
        bool n;
        TAVRILO_JSON_TRY(read_null(&n));
        *out = nullptr;
        return JsonStatus::Ok();
      }
      case JsonKind::kBool: {
        bool b = false;
        TAVRILO_JSON_TRY(read_bool(&b));
        *out = b;
        return JsonStatus::Ok();
      }
      case JsonKind::kNumber: {
        JsonNumber n;
        TAVRILO_JSON_TRY(read_number(&n));
        if (n.kind == JsonNumber::Kind::kUnsigned) {
          *out = n.u;
        } else if (n.kind == JsonNumber::Kind::kSigned) {
          *out = n.i;
        } else {
          *out = n.d;
        }
        return JsonStatus::Ok();
      }
      case JsonKind::kString: {
        std::string_view s;
        TAVRILO_JSON_TRY(read_string(&s));
        *out = std::string(s);
        return JsonStatus::Ok();
      }
      case JsonKind::kArray: {
        *out = JsonTree::array();
        auto& items = out->get_ref<JsonTree::array_t&>();
        // The new element is appended first and then filled in place. Its address holds during the
        // nested read because `items` does not grow again until that read returns.
        return read_array([&](size_t, JsonIn& value) -> JsonStatus {
          items.emplace_back();
          return value.read_tree(&items.back());
        });
      }
      case JsonKind::kObject: {
        // Members are collected first and merged afterwards. The keys can stay views because they
        // remain valid for the whole read; an error in a member returns before *out is touched.
        std::vector<std::pair<std::string_view, JsonTree>> members;
        TAVRILO_JSON_TRY(read_object([&](std::string_view key, JsonIn& value) -> JsonStatus {
          members.emplace_back(key, JsonTree());
          return value.read_tree(&members.back().second);
        }));
        *out = JsonTree::object();
        auto& obj = out->get_ref<JsonTree::object_t&>();
        obj.reserve(members.size());
        // A tree holds each key once: the last value wins, at the first
        // key's place.
        if (members.size() <= 16) {
          // Up to 16 members, a linear search per key is enough. {"a":1,"b":2,"a":3} becomes
          // {"a":3,"b":2}: the second "a" finds the first and replaces its value.
          for (auto& [key, value] : members) {
            auto it = obj.find(std::string(key));
            if (it != obj.end()) {
              it->second = std::move(value);
            } else {
              obj.emplace_back(std::string(key), std::move(value));
            }
          }
        } else {
          // Larger objects use a hash index from key to place, which avoids a search whose cost
          // grows with the square of the member count.
          std::unordered_map<std::string_view, size_t> index;
          for (auto& [key, value] : members) {
            // obj.size() is the place the next member will take, so a fresh key is indexed there
            // before it is appended. For a repeated key emplace changes nothing and returns the
            // first place.
            auto [it, fresh] = index.emplace(key, obj.size());
            if (fresh) {
              obj.emplace_back(std::string(key), std::move(value));
            } else {
              (obj.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
            }
          }
        }
        return JsonStatus::Ok();
      }
    }
    return JsonStatus::Ok();
  }

  // Reads the value by its kind rather than jumping over it, so the contents are checked and the
  // nesting limit applies. read_raw relies on this for its own checks.
  JsonStatus skip() override {
    JsonKind k = JsonKind::kNull;
    TAVRILO_JSON_TRY(kind(&k));
    switch (k) {
      case JsonKind::kNull: {
        bool n;
        return read_null(&n);
      }
      case JsonKind::kBool: {
        bool b;
        return read_bool(&b);
      }
      case JsonKind::kNumber: {
        JsonNumber n;
        return read_number(&n);
      }
      case JsonKind::kString: {
        std::string_view s;
        return read_string(&s);
      }
      case JsonKind::kArray:
        return read_array([](size_t, JsonIn& value) { return value.skip(); });
      case JsonKind::kObject:
        return read_object([](std::string_view, JsonIn& value) { return value.skip(); });
    }
    return JsonStatus::Ok();
  }

  // The depth is the number of containers open at the time of the call: 0 for the root, 1 for a
  // direct member of a root object.
  bool text_spot(TextSpot* out) const override {
    *out = TextSpot{ctx_->base, ctx_->size, ctx_->capacity, start_, ctx_->depth, ctx_->max_depth};
    return true;
  }

  JsonStatus read_raw_unchecked(std::string_view* out) override {
    JsonKind k = JsonKind::kNull;
    TAVRILO_JSON_TRY(kind(&k));
    std::string_view raw;
    simdjson::error_code err = simdjson::SUCCESS;
    // raw_json finds the matching closing bracket through simdjson's index and moves past the
    // container without reading what is inside, which makes it cheaper than read_raw.
    if (k == JsonKind::kObject) {
      od::object o;
      err = v_.get_object().get(o);
      if (!err) err = o.raw_json().get(raw);
    } else if (k == JsonKind::kArray) {
      od::array a;
      err = v_.get_array().get(a);
      if (!err) err = a.raw_json().get(raw);
    } else {
      // Scalars have no brackets to go by and take the checked path. The null scratch is harmless,
      // as this class's read_raw ignores that argument.
      return read_raw(out, nullptr);
    }
    if (err) return simd_fail(err);
    *out = std::string_view(raw.data(), static_cast<size_t>(trim_back(raw.data(), raw.data() + raw.size()) - raw.data()));
    return JsonStatus::Ok();
  }

  // Points at the start of the value even if the cursor has moved on, so a range error found after
  // reading a number still names that number's position.
  JsonStatus fail(std::string message) override { return fail_at(start_, std::move(message)); }
  bool is_tree() const override { return false; }

 private:
  JsonStatus fail_at(const char* at, std::string message) {
    JsonError e{std::move(message), 0, 0};
    position_of(ctx_->base, ctx_->size, at, &e.line, &e.column);
    return JsonStatus(std::move(e));
  }
  // A failed get: the value is of another kind (an invalid type), or it is
  // of the asked kind but malformed (a syntax error).
  JsonStatus type_fail(simdjson::error_code err, JsonKind wanted, std::string_view expected) {
    JsonKind k = JsonKind::kNull;
    TAVRILO_JSON_TRY(kind(&k));
    if (k == wanted) return simd_fail(err);
    return fail_invalid_type(*this, expected);
  }
  JsonStatus simd_fail(simdjson::error_code code) {
    // simdjson gives this code for unbalanced brackets in either direction, so the input is
    // scanned again to tell `[1]]` (trailing characters at column 4) from `[[1]` (end of input).
    if (code == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
      bool trailing = false;
      const char* at = diagnose_unbalanced(ctx_->base, ctx_->size, &trailing);
      if (trailing) return fail_at(at, std::string(msg::kTrailingCharacters));
      return fail_at(at, simd_message(code));
    }
    if (code == simdjson::TRAILING_CONTENT) {
      return fail_at(after_first_token(ctx_->base, ctx_->size), simd_message(code));
    }
    const char* at = nullptr;
    // Other codes are placed at the cursor, or at the end of the input when no token is left
    // there.
    if (ctx_->doc->current_location().get(at) != simdjson::SUCCESS) at = ctx_->base + ctx_->size;
    return fail_at(at, simd_message(code));
  }

  TextContext* ctx_;
  V& v_;
  const char* start_ = nullptr;
};

// Parsers are reused per thread; a read nested inside another read (a value
// captured and read again) takes the next one.
class ParserPool {
 public:
  // A nested read must not take the outer read's parser, because the outer document still uses
  // that parser's index and string buffer. With one parser out, slot 1 is handed over. The parsers
  // are held by pointer, so growing the vector does not move those in use.
  od::parser* acquire() {
    if (in_use_ == parsers_.size()) parsers_.push_back(std::make_unique<od::parser>());
    return parsers_[in_use_++].get();
  }
  // Returns the parser acquired last, so releases must run in the reverse order of acquires;
  // scoped ParserLease objects give that order.
  void release() {
    --in_use_;
    // Do not keep the buffers of one huge document around.
    if (parsers_[in_use_]->capacity() > (size_t{8} << 20)) {
      parsers_[in_use_] = std::make_unique<od::parser>();
    }
  }

 private:
  std::vector<std::unique_ptr<od::parser>> parsers_;
  // Slots below this number are leased; the rest wait for reuse.
  size_t in_use_ = 0;
};

// One pool per thread, so no locking is needed; a lease has to end on the thread that began it.
thread_local ParserPool t_parsers;

// Ties one acquire to one release, so a parser goes back to the pool on early error returns as
// well.
struct ParserLease {
  od::parser* parser = t_parsers.acquire();
  ~ParserLease() { t_parsers.release(); }
};

// Builds a positioned error where no reader is at hand: before the root reader exists and after
// its callback has finished.
JsonStatus fail_code_at(const char* base, size_t size, simdjson::error_code code, const char* at) {
  JsonError e{simd_message(code), 0, 0};
  position_of(base, size, at, &e.line, &e.column);
  return JsonStatus(std::move(e));
}

// One read of an iterated document from its root.
JsonStatus read_document(simdjson::padded_string_view view, od::document& doc, ReadFn fn,
                         const ReadOptions& options) {
  TextContext ctx{view.data(), view.size(), view.capacity(), &doc, 0, options.max_depth};
  SimdIn<od::document> root(&ctx, doc);
  TAVRILO_JSON_TRY(fn(root));
  if (options.reject_trailing) {
    const char* at = nullptr;
    // A cursor location after the callback means that some token was left. For `{} x` the error
    // points at the x, column 4. A root that the callback did not consume is reported in the same
    // way.
    if (doc.current_location().get(at) == simdjson::SUCCESS) {
      return fail_code_at(ctx.base, ctx.size, simdjson::TRAILING_CONTENT, at);
    }
  }
  return JsonStatus::Ok();
}

// Indexes `view` into `doc`; a failure gives its position.
JsonStatus iterate(od::parser& parser, simdjson::padded_string_view view, od::document& doc) {
  auto err = parser.iterate(view).get(doc);
  if (err) {
    return fail_code_at(view.data(), view.size(), err, err == simdjson::EMPTY ? view.data() + view.size() : view.data());
  }
  return JsonStatus::Ok();
}

JsonStatus read_padded_view(simdjson::padded_string_view view, ReadFn fn, const ReadOptions& options) {
  // The lease is declared before the document so that the document, which refers to the parser, is
  // destroyed first.
  ParserLease lease;
  od::document doc;
  TAVRILO_JSON_TRY(iterate(*lease.parser, view, doc));
  return read_document(view, doc, fn, options);
}

}  // namespace

// ---- Untagged choices --------------------------------------------------------------

JsonStatus read_untagged(JsonIn& in, std::string_view type_name,
                         std::initializer_list<FunctionRef<JsonStatus(JsonIn&)>> shapes) {
  // A text value can be read just once, so it is buffered as a tree and each shape tried gets a
  // fresh reader over it. Shapes run in the given order and the first success wins; the errors of
  // the others are dropped. Shapes see a tree reader: is_tree() is true, repeated keys are already
  // merged and their errors have no position. Malformed input fails before any shape runs.
  JsonTree buffered;
  TAVRILO_JSON_TRY(in.read_tree(&buffered));
  for (const auto& shape : shapes) {
    TreeIn t(buffered, 0, kDefaultMaxDepth);
    if (shape(t).ok()) return JsonStatus::Ok();
  }
  return in.fail(msg::untagged_mismatch(type_name));
}

// ---- Front ends ---------------------------------------------------------------------

JsonStatus read_json_text(std::string_view text, ReadFn fn, const ReadOptions& options) {
  // simdjson reads some bytes past the end of the text, so the text is copied into a buffer with
  // that padding. The copy ends with this call, and views handed to the callback end with it.
  simdjson::padded_string padded(text);
  return read_padded_view(simdjson::padded_string_view(padded.data(), text.size(),
                                                       text.size() + simdjson::SIMDJSON_PADDING),
                          fn, options);
}

JsonStatus read_json_padded(std::string& buffer, ReadFn fn, const ReadOptions& options) {
  // Reads in place, without a copy, once the string has spare room for the padding. Growing it may
  // move the characters, which invalidates pointers the caller took earlier; size and contents
  // stay the same.
  if (buffer.capacity() < buffer.size() + simdjson::SIMDJSON_PADDING) {
    buffer.reserve(buffer.size() + simdjson::SIMDJSON_PADDING);
  }
  return read_padded_view(simdjson::padded_string_view(buffer.data(), buffer.size(),
                                                       buffer.capacity()),
                          fn, options);
}

JsonStatus read_json_padded_view(const char* data, size_t size, size_t capacity, ReadFn fn,
                                 const ReadOptions& options) {
  // Too few readable bytes behind the data means falling back to a padded copy; capacity == size
  // takes this path. In that case raw views point into the copy and not into `data`.
  if (capacity < size + simdjson::SIMDJSON_PADDING) {
    return read_json_text(std::string_view(data, size), fn, options);
  }
  return read_padded_view(simdjson::padded_string_view(data, size, capacity), fn, options);
}

namespace {

// The slice as a view of `spot`'s input with its options, or false when it
// does not lie inside with its padding.
bool slice_view(const JsonIn::TextSpot& spot, std::string_view slice, size_t depth,
                simdjson::padded_string_view* view, ReadOptions* options) {
  // End of the readable memory. A slice from the middle of the input uses the bytes that follow it
  // as padding, and one at the end uses the input's own padding.
  const char* limit = spot.base + spot.capacity;
  if (slice.data() < spot.base || slice.data() + slice.size() + simdjson::SIMDJSON_PADDING > limit ||
      depth >= spot.max_depth) {
    return false;
  }
  *view = simdjson::padded_string_view(slice.data(), slice.size(), static_cast<size_t>(limit - slice.data()));
  // What is left of the limit, so nesting counts as if the slice were read in place: with a limit
  // of 128 and a slice at depth 3, 125 remain. The test above refuses depth >= max_depth, without
  // which this could be zero or wrap around.
  options->max_depth = spot.max_depth - depth;
  return true;
}

}  // namespace

// The slice is read where it lies. Error positions count from the slice's first byte, not from
// that of the whole input; reread_json_value gives positions in the whole input.
JsonStatus read_json_slice(const JsonIn::TextSpot& spot, std::string_view slice, size_t depth, ReadFn fn) {
  simdjson::padded_string_view view;
  ReadOptions options;
  if (!slice_view(spot, slice, depth, &view, &options)) return JsonStatus(JsonError{"syntax error", 0, 0});
  return read_padded_view(view, fn, options);
}

// Runs two passes over one index. The return value tells whether the slice was accepted and
// `check` passed; the result of `fn` goes to *read, which is untouched if an earlier step failed.
JsonStatus check_json_slice_then_read(const JsonIn::TextSpot& spot, std::string_view slice, size_t depth,
                                      ReadFn check, ReadFn fn, JsonStatus* read) {
  simdjson::padded_string_view view;
  ReadOptions options;
  if (!slice_view(spot, slice, depth, &view, &options)) return JsonStatus(JsonError{"syntax error", 0, 0});
  ParserLease lease;
  od::document doc;
  TAVRILO_JSON_TRY(iterate(*lease.parser, view, doc));
  TAVRILO_JSON_TRY(read_document(view, doc, check, options));
  // Rewinding also reuses the string buffer, so decoded strings that `check` received must not be
  // used by `fn`.
  doc.rewind();  // the same index, read again from the root
  *read = read_document(view, doc, fn, ReadOptions{});
  return JsonStatus::Ok();
}

// Reads the input again from its first byte up to the value at spot.at, so that errors from `fn`
// carry positions in the whole input. The value has to be the root or a direct child of the root;
// values before it are skipped and thereby checked.
JsonStatus reread_json_value(const JsonIn::TextSpot& spot, ReadFn fn) {
  ReadOptions options;
  options.max_depth = spot.max_depth;
  options.reject_trailing = false;
  // The walk stops at the value: what follows it is not read.
  bool found = false;
  JsonStatus outcome;
  auto pick = [&](JsonIn& value) -> JsonStatus {
    JsonIn::TextSpot here;
    // Comparing addresses works because this read goes over the same memory as the one that
    // produced the spot, not over a copy.
    if (!value.text_spot(&here) || here.at != spot.at) return value.skip();
    found = true;
    outcome = fn(value);
    // An error is the way to leave read_object or read_array early. This one never reaches the
    // caller: `found` is set, so `outcome` is returned instead.
    return JsonStatus(JsonError{"stop", 0, 0});
  };
  JsonStatus walk = read_padded_view(
      simdjson::padded_string_view(spot.base, spot.size, spot.capacity),
      [&](JsonIn& root) -> JsonStatus {
        JsonIn::TextSpot here;
        if (root.text_spot(&here) && here.at == spot.at) return pick(root);
        JsonKind k = JsonKind::kNull;
        TAVRILO_JSON_TRY(root.kind(&k));
        if (k == JsonKind::kObject) return root.read_object([&](std::string_view, JsonIn& v) { return pick(v); });
        if (k == JsonKind::kArray) return root.read_array([&](size_t, JsonIn& v) { return pick(v); });
        return root.skip();
      },
      options);
  if (found) return outcome;
  // If the walk broke before reaching the value, its own error is returned; a complete walk
  // without a match becomes "value not found".
  return walk.ok() ? JsonStatus(JsonError{"value not found", 0, 0}) : std::move(walk);
}

JsonStatus read_json_source(JsonByteSource& source, ReadFn fn, const ReadOptions& options) {
  std::string buffer;
  size_t used = 0;
  buffer.resize(64 * 1024);
  for (;;) {
    // Keeps at least 16 KiB free for the next read by doubling: with 50 KiB used of 64 KiB, 14 KiB
    // are left and the buffer grows to 128 KiB. The source is thus never offered an empty range,
    // and a read of 0 bytes can stand for the end of input.
    if (buffer.size() - used < 16 * 1024) buffer.resize(buffer.size() * 2);
    size_t got = 0;
    std::string error;
    if (!source.read(buffer.data() + used, buffer.size() - used, &got, &error)) {
      size_t line = 1, column = 1;
      // A failure of the source is placed just after the last byte received.
      position_of(buffer.data(), used, buffer.data() + used, &line, &column);
      return JsonStatus(JsonError{std::move(error), line, column});
    }
    if (got == 0) break;
    used += got;
  }
  // Cuts the buffer to the bytes received. The capacity remains, with at least 16 KiB to spare, so
  // read_json_padded finds room for the padding without moving the data.
  buffer.resize(used);
  return read_json_padded(buffer, fn, options);
}

// Reads the tree in place with the default nesting limit; a tree has no text that could trail the
// root.
JsonStatus read_json_tree(const JsonTree& tree, ReadFn fn) {
  TreeIn in(tree, 0, kDefaultMaxDepth);
  return fn(in);
}

// On failure *out may hold a partly built value, such as an array with the elements read before
// the error.
JsonStatus parse_json_tree(std::string_view text, JsonTree* out, const ReadOptions& options) {
  return read_json_text(
      text, [&](JsonIn& in) { return in.read_tree(out); }, options);
}

// The kernel fixed when the program was compiled, which On-Demand uses to read values.
std::string_view json_kernel_name() {
  return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION);
}

// The kernel that simdjson picks at run time for the processor it runs on, so this name can differ
// from json_kernel_name().
std::string_view json_indexing_kernel_name() {
  return simdjson::get_active_implementation()->name();
}

}  // namespace tavrilo::json
