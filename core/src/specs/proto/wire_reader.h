// A reader of the protobuf wire format over bytes in memory, with the
// decoder's own error texts. Messages describe themselves: a message type
// `M` gives `M::kName`, `M::field_name(tag)` (nullptr for unknown tags) and
// `WireStatus M::decode_field(WireReader&, uint32_t tag, WireType)`, which
// reads the value of a known field or calls `skip` for an unknown one.
//
//   SpecsEnvelope env;
//   WireStatus st = decode_length_delimited(bytes, env);
//   if (!st.ok()) log(st.error().to_string());  // "failed to decode Protobuf message: ..."
//
// Strings and bytes are views into the input, valid while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrilo::specs::proto {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// Messages nested deeper than this fail ("recursion limit reached").
inline constexpr uint32_t kRecursionLimit = 100;

struct WireError {
  std::string cause;
  // (message, field) from the innermost level outwards.
  std::vector<std::pair<std::string_view, std::string_view>> path;
  // "failed to decode Protobuf message: Rule.id_type: Spec.rules: buffer underflow"
  std::string to_string() const;
};

// Ok, or an error; one pointer wide.
class [[nodiscard]] WireStatus {
 public:
  WireStatus() = default;
  static WireStatus Ok() { return WireStatus(); }
  static WireStatus Fail(std::string cause);
  bool ok() const { return error_ == nullptr; }
  const WireError& error() const { return *error_; }
  WireError& error() { return *error_; }

 private:
  std::unique_ptr<WireError> error_;
};

#define TAVRILO_WIRE_TRY(expr)                                    \
  do {                                                            \
    ::tavrilo::specs::proto::WireStatus tavrilo_wire_st_ = (expr); \
    if (!tavrilo_wire_st_.ok()) return tavrilo_wire_st_;          \
  } while (0)

// Decodes one varint from the front of `bytes`: its value and length, or
// nothing when the bytes end first or it runs past ten bytes.
bool try_decode_varint(std::string_view bytes, uint64_t* value, size_t* length);

class WireReader {
 public:
  explicit WireReader(std::string_view bytes, uint32_t depth_budget = kRecursionLimit)
      : data_(bytes.data()), pos_(0), size_(bytes.size()), depth_(depth_budget) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  // Input ending inside a varint reads "invalid varint" instead of "buffer underflow".
  void set_truncated_varint_invalid() { truncated_varint_invalid_ = true; }

  WireStatus read_varint(uint64_t* out);
  // Reads a key: field number and wire type, with the key checks.
  WireStatus read_key(uint32_t* tag, WireType* type);

  // Typed values; each checks the wire type first.
  WireStatus read_bool(WireType t, bool* out);
  WireStatus read_int32(WireType t, int32_t* out);
  WireStatus read_uint32(WireType t, uint32_t* out);
  WireStatus read_int64(WireType t, int64_t* out);
  WireStatus read_uint64(WireType t, uint64_t* out);
  WireStatus read_double(WireType t, double* out);
  WireStatus read_float(WireType t, float* out);
  WireStatus read_bytes(WireType t, std::string_view* out);
  // As read_bytes, and the bytes must be UTF-8.
  WireStatus read_string(WireType t, std::string_view* out);
  // A nested message (merged into `out` when it already holds fields).
  template <class M>
  WireStatus read_message(WireType t, M& out) {
    TAVRILO_WIRE_TRY(check_type(t, WireType::Len));
    uint64_t len = 0;
    TAVRILO_WIRE_TRY(read_varint(&len));
    if (len > remaining()) return WireStatus::Fail("buffer underflow");
    if (depth_ == 0) return WireStatus::Fail("recursion limit reached");
    --depth_;
    WireStatus st = merge_fields(out, pos_ + size_t(len));
    ++depth_;
    return st;
  }

  // Skips the value of an unknown field (groups included, under the budget).
  WireStatus skip(uint32_t tag, WireType t);

  // Reads fields into `out` until `end`.
  template <class M>
  WireStatus merge_fields(M& out, size_t end) {
    while (pos_ < end) {
      uint32_t tag = 0;
      WireType type = WireType::Varint;
      TAVRILO_WIRE_TRY(read_key(&tag, &type));
      WireStatus st = out.decode_field(*this, tag, type);
      if (!st.ok()) {
        if (const char* field = M::field_name(tag)) st.error().path.emplace_back(M::kName, field);
        return st;
      }
    }
    if (pos_ != end) return WireStatus::Fail("delimited length exceeded");
    return WireStatus::Ok();
  }

 private:
  static WireStatus check_type(WireType got, WireType want);
  WireStatus skip_group(uint32_t tag);

  const char* data_;
  size_t pos_;
  size_t size_;
  uint32_t depth_;
  bool truncated_varint_invalid_ = false;
};

// The whole of `bytes` as one message.
template <class M>
WireStatus decode_message(std::string_view bytes, M& out) {
  WireReader r(bytes);
  return r.merge_fields(out, bytes.size());
}

// One message preceded by its length as a varint (trailing bytes ignored).
template <class M>
WireStatus decode_length_delimited(std::string_view bytes, M& out) {
  WireReader r(bytes);
  uint64_t len = 0;
  TAVRILO_WIRE_TRY(r.read_varint(&len));
  if (len > r.remaining()) return WireStatus::Fail("buffer underflow");
  return r.merge_fields(out, r.position() + size_t(len));
}

}  // namespace tavrilo::specs::proto
