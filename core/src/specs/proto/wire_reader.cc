/*
 * Decodes the protobuf wire format from bytes in memory and reports failures as a WireStatus that
 * carries the error text. A key is read first; its wire type then goes to a typed read, which
 * checks it before touching the value, or to skip for an unknown field. These calls share one
 * cursor, pos_, and the varint decoder sits beneath keys, lengths and integers. Lengths are
 * compared with the bytes that remain before the cursor moves over them. Skipped groups and nested
 * messages draw on the same depth budget.
 */
#include "specs/proto/wire_reader.h"

#include <simdjson.h>

#include <cstring>

namespace tavrilo::specs::proto {

namespace {

const char* wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint: return "Varint";
    case WireType::Fixed64: return "SixtyFourBit";
    case WireType::Len: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::Fixed32: return "ThirtyTwoBit";
  }
  return "?";
}

}  // namespace

std::string WireError::to_string() const {
  std::string out = "failed to decode Protobuf message: ";
  // merge_fields appends a pair at each level while the error travels outwards, so the innermost
  // field is printed first.
  for (const auto& [message, field] : path) {
    out.append(message);
    out.push_back('.');
    out.append(field);
    out.append(": ");
  }
  out += cause;
  return out;
}

WireStatus WireStatus::Fail(std::string cause) {
  WireStatus st;
  st.error_ = std::make_unique<WireError>();
  st.error_->cause = std::move(cause);
  return st;
}

// Seven bits per byte, lowest group first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300 with length 2.
// The two outputs are written on success only.
bool try_decode_varint(std::string_view bytes, uint64_t* value, size_t* length) {
  uint64_t v = 0;
  const size_t n = bytes.size() < 10 ? bytes.size() : 10;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    // The tenth byte is shifted by 63, so just its lowest bit fits.
    if (i == 9 && b > 1) return false;  // bits beyond 64
    v |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      *length = i + 1;
      return true;
    }
  }
  return false;
}

// The cursor stays put on failure. Three bytes left with their high bits set give "buffer
// underflow" by default; ten such bytes give "invalid varint", since more input could not complete
// them.
WireStatus WireReader::read_varint(uint64_t* out) {
  // Fast path for the one-byte varints that dominate keys and lengths.
  if (pos_ < size_ && (static_cast<uint8_t>(data_[pos_]) & 0x80) == 0) {
    *out = static_cast<uint8_t>(data_[pos_++]);
    return WireStatus::Ok();
  }
  size_t len = 0;
  if (!try_decode_varint(std::string_view(data_ + pos_, size_ - pos_), out, &len)) {
    // Fewer than ten bytes left: the input ended inside the varint.
    return WireStatus::Fail(remaining() < 10 && !truncated_varint_invalid_ ? "buffer underflow" : "invalid varint");
  }
  pos_ += len;
  return WireStatus::Ok();
}

// A key is (field number << 3) | wire type, so the byte 0x12 is field 2 of type Len.
WireStatus WireReader::read_key(uint32_t* tag, WireType* type) {
  uint64_t key = 0;
  TAVRILO_WIRE_TRY(read_varint(&key));
  if (key > 0xFFFFFFFFull) return WireStatus::Fail("invalid key value: " + std::to_string(key));
  const uint32_t wt = uint32_t(key & 7);
  // Checked before the field number, so a key of 7 is reported as a bad wire type and not as tag
  // 0.
  if (wt > 5) return WireStatus::Fail("invalid wire type value: " + std::to_string(wt));
  const uint32_t t = uint32_t(key >> 3);
  if (t == 0) return WireStatus::Fail("invalid tag value: 0");
  *tag = t;
  *type = WireType(wt);
  return WireStatus::Ok();
}

WireStatus WireReader::check_type(WireType got, WireType want) {
  if (got == want) return WireStatus::Ok();
  return WireStatus::Fail(std::string("invalid wire type: ") + wire_type_name(got) + " (expected " +
                          wire_type_name(want) + ")");
}

WireStatus WireReader::read_bool(WireType t, bool* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Varint));
  uint64_t v = 0;
  TAVRILO_WIRE_TRY(read_varint(&v));
  *out = v != 0;
  return WireStatus::Ok();
}

// Keeps the low 32 bits. A negative value arrives sign-extended, so -1 comes in as 64 one bits and
// its low half is -1 again.
WireStatus WireReader::read_int32(WireType t, int32_t* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Varint));
  uint64_t v = 0;
  TAVRILO_WIRE_TRY(read_varint(&v));
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return WireStatus::Ok();
}

WireStatus WireReader::read_uint32(WireType t, uint32_t* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Varint));
  uint64_t v = 0;
  TAVRILO_WIRE_TRY(read_varint(&v));
  *out = static_cast<uint32_t>(v);
  return WireStatus::Ok();
}

WireStatus WireReader::read_int64(WireType t, int64_t* out) {
  uint64_t v = 0;
  TAVRILO_WIRE_TRY(read_uint64(t, &v));
  *out = static_cast<int64_t>(v);
  return WireStatus::Ok();
}

WireStatus WireReader::read_uint64(WireType t, uint64_t* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Varint));
  return read_varint(out);
}

WireStatus WireReader::read_double(WireType t, double* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Fixed64));
  if (remaining() < 8) return WireStatus::Fail("buffer underflow");
  // Copied rather than cast because the position in the input need not be aligned for a double.
  std::memcpy(out, data_ + pos_, 8);  // little-endian hosts only
  pos_ += 8;
  return WireStatus::Ok();
}

WireStatus WireReader::read_float(WireType t, float* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Fixed32));
  if (remaining() < 4) return WireStatus::Fail("buffer underflow");
  std::memcpy(out, data_ + pos_, 4);
  pos_ += 4;
  return WireStatus::Ok();
}

WireStatus WireReader::read_bytes(WireType t, std::string_view* out) {
  TAVRILO_WIRE_TRY(check_type(t, WireType::Len));
  uint64_t len = 0;
  TAVRILO_WIRE_TRY(read_varint(&len));
  // Compared as 64 bits before the cast to size_t, so an oversized length cannot wrap the cursor.
  if (len > remaining()) return WireStatus::Fail("buffer underflow");
  *out = std::string_view(data_ + pos_, size_t(len));
  pos_ += size_t(len);
  return WireStatus::Ok();
}

WireStatus WireReader::read_string(WireType t, std::string_view* out) {
  TAVRILO_WIRE_TRY(read_bytes(t, out));
  // When this check fails, the cursor and `*out` have already moved on, so callers have to go by
  // the status.
  if (!simdjson::validate_utf8(out->data(), out->size())) {
    return WireStatus::Fail("invalid string value: data is not UTF-8 encoded");
  }
  return WireStatus::Ok();
}

// `tag` matters for groups alone, whose end key must repeat it. An EndGroup is an error here
// because skip_group consumes the end keys inside a group itself.
WireStatus WireReader::skip(uint32_t tag, WireType t) {
  switch (t) {
    case WireType::Varint: {
      uint64_t v = 0;
      return read_varint(&v);
    }
    case WireType::Fixed64:
      if (remaining() < 8) return WireStatus::Fail("buffer underflow");
      pos_ += 8;
      return WireStatus::Ok();
    case WireType::Fixed32:
      if (remaining() < 4) return WireStatus::Fail("buffer underflow");
      pos_ += 4;
      return WireStatus::Ok();
    case WireType::Len: {
      std::string_view ignored;
      return read_bytes(t, &ignored);
    }
    case WireType::StartGroup: return skip_group(tag);
    case WireType::EndGroup: return WireStatus::Fail("unexpected end group tag");
  }
  return WireStatus::Fail("invalid wire type value: " + std::to_string(int(t)));
}

// Reads keys and skips their values until an end key, recursing through skip for groups inside. A
// group in field 3 opens with 0x1B and closes with 0x1C. The unit of depth taken here is given
// back on each way out, so groups that follow side by side do not use up the budget.
WireStatus WireReader::skip_group(uint32_t tag) {
  if (depth_ == 0) return WireStatus::Fail("recursion limit reached");
  --depth_;
  for (;;) {
    if (remaining() == 0) {
      ++depth_;
      return WireStatus::Fail("buffer underflow");
    }
    uint32_t inner = 0;
    WireType type = WireType::Varint;
    WireStatus st = read_key(&inner, &type);
    if (st.ok() && type == WireType::EndGroup) {
      ++depth_;
      if (inner != tag) return WireStatus::Fail("unexpected end group tag");
      return WireStatus::Ok();
    }
    if (st.ok()) st = skip(inner, type);
    if (!st.ok()) {
      ++depth_;
      return st;
    }
  }
}

}  // namespace tavrilo::specs::proto
