// Writes the protobuf wire format into a byte string; the counterpart of
// WireReader, used to build streams (test streams, the stream generator).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrilo::specs::proto {

class WireWriter {
 public:
  std::string& bytes() { return out_; }
  std::string take() { return std::move(out_); }

  void varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(char(uint8_t(v) | 0x80));
      v >>= 7;
    }
    out_.push_back(char(v));
  }
  void key(uint32_t tag, uint8_t wire_type) { varint((uint64_t(tag) << 3) | wire_type); }
  void varint_field(uint32_t tag, uint64_t v) {
    key(tag, 0);
    varint(v);
  }
  // int32 values are sign-extended to ten bytes when negative.
  void int32_field(uint32_t tag, int32_t v) { varint_field(tag, uint64_t(int64_t(v))); }
  void bytes_field(uint32_t tag, std::string_view b) {
    key(tag, 2);
    varint(b.size());
    out_.append(b);
  }
  void double_field(uint32_t tag, double d) {
    key(tag, 1);
    char buf[8];
    std::memcpy(buf, &d, 8);
    out_.append(buf, 8);
  }
  void float_field(uint32_t tag, float f) {
    key(tag, 5);
    char buf[4];
    std::memcpy(buf, &f, 4);
    out_.append(buf, 4);
  }
  // A nested message written by `fn` into its own length-prefixed field.
  template <class Fn>
  void message_field(uint32_t tag, Fn&& fn) {
    WireWriter inner;
    fn(inner);
    bytes_field(tag, inner.out_);
  }

 private:
  std::string out_;
};

}  // namespace tavrilo::specs::proto
