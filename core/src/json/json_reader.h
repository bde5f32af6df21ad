#pragma once

// Generic JSON reading. A type becomes readable by one of:
//   * a record declaration (object or array form, exact keys, unknown keys
//     skipped, a repeated known key fails, the first missing required field
//     in declaration order is reported, optional fields read absent or null
//     as none):
//
//       struct OverrideRule {
//         std::string rule_name;
//         std::optional<uint64_t> start_time;
//
//         static constexpr std::string_view kJsonName = "OverrideRule";
//         static constexpr auto json_fields() {
//           return std::tuple{json::field("rule_name", &OverrideRule::rule_name),
//                             json::field("start_time", &OverrideRule::start_time)};
//         }
//         // Optional: runs once all fields are read.
//         json::JsonStatus json_finish(json::JsonIn& in);
//       };
//
//     A field of std::optional type is optional; every other field is
//     required. A field may name its own reader:
//       json::field("rules", &Spec::rules, ReadRules{})
//     where ReadRules is callable as JsonStatus(JsonIn&, Member&).
//   * a specialisation of JsonRead<T> with
//       static JsonStatus read(JsonIn& in, T& out);
//
// Each type is then read by one procedure from all three front ends:
//   json::read_json_text(text, out)      JSON text in memory
//   json::read_json_source(source, out)  a byte stream (read whole, then text)
//   json::read_json_tree(tree, out)      a JSON value tree

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_error.h"
#include "json/json_in.h"
#include "json/json_tree.h"

namespace tavrilo::json {

// Nesting budget of the text readers: opening the 128th nested array or
// object fails.
inline constexpr size_t kDefaultMaxDepth = 128;

struct ReadOptions {
  size_t max_depth = kDefaultMaxDepth;
  // Only white space may follow the value.
  bool reject_trailing = true;
};

template <class T, class = void>
struct JsonRead;  // specialise: static JsonStatus read(JsonIn&, T&)

template <class T>
JsonStatus read_value(JsonIn& in, T& out) {
  return JsonRead<T>::read(in, out);
}

// ---- Field descriptors ------------------------------------------------------

struct DefaultFieldReader {
  template <class M>
  JsonStatus operator()(JsonIn& in, M& out) const {
    return read_value(in, out);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Rec, class M, class Reader>
struct Field {
  std::string_view key;
  M Rec::*member;
  Reader reader;
  // Required fields fail when absent; optional ones stay none.
  bool required;
};

template <class Rec, class M>
constexpr Field<Rec, M, DefaultFieldReader> field(std::string_view key, M Rec::*member) {
  return {key, member, DefaultFieldReader{}, !IsOptional<M>::value};
}
template <class Rec, class M, class Reader>
constexpr Field<Rec, M, Reader> field(std::string_view key, M Rec::*member, Reader reader) {
  return {key, member, reader, !IsOptional<M>::value};
}
// A non-optional member that keeps its default when the key is absent.
template <class Rec, class M, class Reader = DefaultFieldReader>
constexpr Field<Rec, M, Reader> defaulted_field(std::string_view key, M Rec::*member,
                                                Reader reader = {}) {
  return {key, member, reader, false};
}

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::json_fields()), decltype(T::kJsonName)>>
    : std::true_type {};

template <class T, class = void>
struct HasJsonFinish : std::false_type {};
template <class T>
struct HasJsonFinish<T, std::void_t<decltype(std::declval<T&>().json_finish(
                            std::declval<JsonIn&>()))>> : std::true_type {};

namespace detail {

template <class Fields, size_t... Is>
constexpr auto field_keys(const Fields& f, std::index_sequence<Is...>) {
  return std::array<std::string_view, sizeof...(Is)>{std::get<Is>(f).key...};
}

template <class Rec, class Fields, size_t... Is>
JsonStatus read_field_at(const Fields& f, size_t index, JsonIn& in, Rec& out,
                         std::index_sequence<Is...>) {
  JsonStatus st;
  (void)((index == Is ? (st = std::get<Is>(f).reader(in, out.*(std::get<Is>(f).member)), true)
                      : false) ||
         ...);
  return st;
}

template <class Fields, size_t... Is>
constexpr uint64_t required_mask(const Fields& f, std::index_sequence<Is...>) {
  return ((std::get<Is>(f).required ? (uint64_t{1} << Is) : uint64_t{0}) | ... | 0);
}

}  // namespace detail

// Reads a record declared with json_fields() in object or array form.
template <class Rec>
JsonStatus read_record(JsonIn& in, Rec& out) {
  static constexpr auto fields = Rec::json_fields();
  constexpr size_t n = std::tuple_size_v<std::remove_cv_t<decltype(fields)>>;
  static_assert(n <= 64, "a record holds at most 64 fields");
  using Seq = std::make_index_sequence<n>;
  static constexpr auto keys = detail::field_keys(fields, Seq{});
  static constexpr uint64_t required = detail::required_mask(fields, Seq{});

  JsonKind kind;
  TAVRILO_JSON_TRY(in.kind(&kind));
  if (kind == JsonKind::kObject) {
    uint64_t seen = 0;
    TAVRILO_JSON_TRY(in.read_object([&](std::string_view key, JsonIn& value) -> JsonStatus {
      size_t index = n;
      for (size_t i = 0; i < n; ++i) {
        if (keys[i] == key) {
          index = i;
          break;
        }
      }
      if (index == n) return value.skip();
      const uint64_t bit = uint64_t{1} << index;
      if (seen & bit) return value.fail(msg::duplicate_field(key));
      seen |= bit;
      return detail::read_field_at(fields, index, value, out, Seq{});
    }));
    const uint64_t missing = required & ~seen;
    if (missing != 0) {
      for (size_t i = 0; i < n; ++i) {
        if (missing & (uint64_t{1} << i)) return in.fail(msg::missing_field(keys[i]));
      }
    }
  } else if (kind == JsonKind::kArray) {
    size_t count = 0;
    TAVRILO_JSON_TRY(in.read_array([&](size_t index, JsonIn& value) -> JsonStatus {
      if (index >= n) {
        if (value.is_tree()) {
          return value.fail(msg::invalid_length(index + 1, "fewer elements in array"));
        }
        return value.fail(std::string(msg::kTrailingCharacters));
      }
      count = index + 1;
      return detail::read_field_at(fields, index, value, out, Seq{});
    }));
    if (count < n) {
      return in.fail(msg::invalid_length(count, msg::struct_with_elements(Rec::kJsonName, n)));
    }
  } else {
    return fail_invalid_type(in, msg::struct_text(Rec::kJsonName));
  }
  if constexpr (HasJsonFinish<Rec>::value) {
    TAVRILO_JSON_TRY(out.json_finish(in));
  }
  return JsonStatus::Ok();
}

template <class T>
struct JsonRead<T, std::enable_if_t<IsRecord<T>::value>> {
  static JsonStatus read(JsonIn& in, T& out) { return read_record(in, out); }
};

// ---- Untagged choices -------------------------------------------------------

// Buffers the value once, then tries each reader in order on the buffer;
// the first that succeeds wins. None fitting fails with the untagged-enum
// message naming `type_name`.
JsonStatus read_untagged(JsonIn& in, std::string_view type_name,
                         std::initializer_list<FunctionRef<JsonStatus(JsonIn&)>> shapes);

// ---- Readers of plain types -------------------------------------------------

template <>
struct JsonRead<bool> {
  static JsonStatus read(JsonIn& in, bool& out) { return in.read_bool(&out); }
};

// Integers keep their kinds apart: a float is an invalid type, an integer out
// of the target's range an invalid value.
JsonStatus read_integer(JsonIn& in, int64_t min, uint64_t max, std::string_view expected,
                        uint64_t* out_unsigned, int64_t* out_signed);

template <class T>
struct JsonRead<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static JsonStatus read(JsonIn& in, T& out) {
    uint64_t u = 0;
    int64_t s = 0;
    TAVRILO_JSON_TRY(read_integer(in, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                  static_cast<uint64_t>(std::numeric_limits<T>::max()),
                                  expected_name(), &u, &s));
    out = std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u);
    return JsonStatus::Ok();
  }
  static std::string_view expected_name() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 8 ? "i64" : sizeof(T) == 4 ? "i32" : sizeof(T) == 2 ? "i16" : "i8";
    } else {
      return sizeof(T) == 8 ? "u64" : sizeof(T) == 4 ? "u32" : sizeof(T) == 2 ? "u16" : "u8";
    }
  }
};

template <>
struct JsonRead<double> {
  static JsonStatus read(JsonIn& in, double& out);
};

template <>
struct JsonRead<JsonNumber> {
  static JsonStatus read(JsonIn& in, JsonNumber& out) { return in.read_number(&out); }
};

template <>
struct JsonRead<std::string> {
  static JsonStatus read(JsonIn& in, std::string& out);
};

template <>
struct JsonRead<JsonTree> {
  static JsonStatus read(JsonIn& in, JsonTree& out) { return in.read_tree(&out); }
};

template <>
struct JsonRead<RawJsonText> {
  static JsonStatus read(JsonIn& in, RawJsonText& out) {
    std::string_view raw;
    TAVRILO_JSON_TRY(in.read_raw(&raw, &out.text));
    if (raw.data() != out.text.data()) out.text.assign(raw);
    return JsonStatus::Ok();
  }
};

template <class T>
struct JsonRead<std::optional<T>> {
  static JsonStatus read(JsonIn& in, std::optional<T>& out) {
    bool was_null = false;
    TAVRILO_JSON_TRY(in.read_null(&was_null));
    if (was_null) {
      out.reset();
      return JsonStatus::Ok();
    }
    T value{};
    TAVRILO_JSON_TRY(read_value(in, value));
    out = std::move(value);
    return JsonStatus::Ok();
  }
};

// A JSON array, elements in document order (null is an invalid type).
template <class T>
struct JsonRead<std::vector<T>> {
  static JsonStatus read(JsonIn& in, std::vector<T>& out) {
    out.clear();
    return in.read_array([&](size_t, JsonIn& value) -> JsonStatus {
      T element{};
      TAVRILO_JSON_TRY(read_value(value, element));
      out.push_back(std::move(element));
      return JsonStatus::Ok();
    });
  }
};

// Reads a JSON object member by member (anything else is an invalid type
// expecting a map); `fn` must consume each value.
JsonStatus read_map(JsonIn& in, JsonIn::MemberFn fn);

// ---- Front ends ------------------------------------------------------------

using ReadFn = FunctionRef<JsonStatus(JsonIn&)>;

// JSON text in memory. The text is copied into a padded buffer unless
// `text.size() + 64` bytes are readable (use read_json_padded then).
JsonStatus read_json_text(std::string_view text, ReadFn fn, const ReadOptions& options = {});
// `buffer` must have capacity() >= size() + 64; avoids a copy.
JsonStatus read_json_padded(std::string& buffer, ReadFn fn, const ReadOptions& options = {});

// Bytes readable up to `capacity` (at least `size` + 64), read without a copy
// (a smaller capacity falls back to read_json_text).
JsonStatus read_json_padded_view(const char* data, size_t size, size_t capacity, ReadFn fn,
                                 const ReadOptions& options = {});

// A slice of an input read before (a value's raw text, as captured from
// `spot`'s input), read where it lies, as if `depth` levels deep in that
// input. Error positions count from the slice's start.
JsonStatus read_json_slice(const JsonIn::TextSpot& spot, std::string_view slice, size_t depth, ReadFn fn);
// read_json_slice(spot, slice, depth, check) and, once that passes, `fn`
// on the slice as read_json_padded_view() reads it (a text of its own, the
// default options), from one indexing of the slice. Gives the check's
// outcome; `*read` gets fn's when it ran.
JsonStatus check_json_slice_then_read(const JsonIn::TextSpot& spot, std::string_view slice, size_t depth,
                                      ReadFn check, ReadFn fn, JsonStatus* read);

// Parses `spot`'s input afresh and reads with `fn` the value that starts at
// spot.at, which is the root or one of its members or elements (every other
// one is skipped): the same bytes, positions and nesting as when that value
// was first read.
JsonStatus reread_json_value(const JsonIn::TextSpot& spot, ReadFn fn);

// A byte stream: pulled whole into memory, then read as text.
class JsonByteSource {
 public:
  virtual ~JsonByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; 0 at end. On failure returns
  // false with the reason in `error`.
  virtual bool read(char* buffer, size_t capacity, size_t* got, std::string* error) = 0;
};
JsonStatus read_json_source(JsonByteSource& source, ReadFn fn, const ReadOptions& options = {});

// A value tree (errors carry no position).
JsonStatus read_json_tree(const JsonTree& tree, ReadFn fn);

template <class T>
JsonStatus read_json_text(std::string_view text, T& out, const ReadOptions& options = {}) {
  return read_json_text(
      text, [&](JsonIn& in) { return read_value(in, out); }, options);
}
template <class T>
JsonStatus read_json_source(JsonByteSource& source, T& out, const ReadOptions& options = {}) {
  return read_json_source(
      source, [&](JsonIn& in) { return read_value(in, out); }, options);
}
template <class T>
JsonStatus read_json_tree(const JsonTree& tree, T& out) {
  return read_json_tree(tree, [&](JsonIn& in) { return read_value(in, out); });
}

// Parses JSON text into a value tree (number kinds kept, nesting limit).
JsonStatus parse_json_tree(std::string_view text, JsonTree* out, const ReadOptions& options = {});

// Name of the On-Demand kernel the text reader was built for ("westmere" on
// x86-64).
std::string_view json_kernel_name();
// The kernel the simdjson library picked at run time for indexing input
// (the best the processor supports, never below westmere on x86-64).
std::string_view json_indexing_kernel_name();

}  // namespace tavrilo::json
