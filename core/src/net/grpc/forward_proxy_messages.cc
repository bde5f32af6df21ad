/*
 * Encodes the request of the specs stream into a length-prefixed gRPC frame and decodes the
 * responses from protobuf wire format. Encoding sizes the fields first, writes them behind a blank
 * header, then fills in the length. Decoding resets the message and lets WireReader feed
 * decode_field one tag at a time.
 */
#include "net/grpc/forward_proxy_messages.h"

#include <bit>

#include <fmt/format.h>

#include "base/debug_text.h"
#include "specs/proto/wire_writer.h"

namespace tavrilo::net {

using specs::proto::WireReader;
using specs::proto::WireStatus;
using specs::proto::WireType;
using specs::proto::WireWriter;

namespace {

constexpr size_t kFrameHeaderBytes = 5;
// The first payload length that no longer fits the header's four length bytes.
constexpr uint64_t kFourGiB = uint64_t(1) << 32;

// The leading 1 is the key, a single byte for field numbers up to 15. "abc" takes 1 + 1 + 3 = 5
// bytes.
size_t key_and_text_length(std::string_view text) { return 1 + varint_length(text.size()) + text.size(); }

}  // namespace

size_t varint_length(uint64_t v) {
  // Computes one byte per seven bits without a loop; v | 1 makes 0 count as one bit. For 127 the
  // top bit is 6 and 127 / 64 is 1; for 128 it is 7 and 136 / 64 is 2.
  return ((63 - size_t(std::countl_zero(v | 1))) * 9 + 73) / 64;
}

const char* ConfigSpecResponse::field_name(uint32_t tag) {
  switch (tag) {
    case 1: return "spec";
    case 2: return "last_updated";
    case 3: return "zstd_dict_id";
    default: return nullptr;
  }
}

WireStatus ConfigSpecResponse::decode_field(WireReader& r, uint32_t tag, WireType t) {
  std::string_view text;
  switch (tag) {
    case 1:
      TAVRILO_WIRE_TRY(r.read_string(t, &text));
      // Assigning replaces the old value, so a repeated field keeps its last one.
      spec.assign(text);
      return WireStatus::Ok();
    case 2: return r.read_uint64(t, &last_updated);
    case 3:
      if (!zstd_dict_id) zstd_dict_id.emplace();
      TAVRILO_WIRE_TRY(r.read_string(t, &text));
      zstd_dict_id->assign(text);
      return WireStatus::Ok();
    default: return r.skip(tag, t);
  }
}

std::string ConfigSpecResponse::debug_string() const {
  std::string out = "ConfigSpecResponse { spec: ";
  append_debug_quoted(out, spec);
  out += ", last_updated: " + std::to_string(last_updated) + ", zstd_dict_id: ";
  if (zstd_dict_id) {
    out += "Some(";
    append_debug_quoted(out, *zstd_dict_id);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

Result<std::string> encode_request_frame(const StreamConfigSpecRequest& req, size_t send_limit) {
  // Must mirror the writes below, but just sizes the reservation; the header uses the real frame
  // size.
  size_t length = 0;
  if (!req.sdk_key.empty()) length += key_and_text_length(req.sdk_key);
  // Negative values are sign-extended to 64 bits: -1 takes 1 + 10 bytes, 2 takes 1 + 1.
  if (req.tag3) length += 1 + varint_length(uint64_t(int64_t(*req.tag3)));
  if (req.tag4) length += key_and_text_length(*req.tag4);
  if (req.since_time) length += 1 + varint_length(*req.since_time);

  WireWriter w;
  w.bytes().reserve(kFrameHeaderBytes + length);
  w.bytes().append(kFrameHeaderBytes, '\0');
  if (!req.sdk_key.empty()) w.bytes_field(1, req.sdk_key);
  if (req.tag3) w.int32_field(3, *req.tag3);
  if (req.tag4) w.bytes_field(4, *req.tag4);
  if (req.since_time) w.varint_field(12, *req.since_time);

  std::string frame = w.take();
  const uint64_t payload = frame.size() - kFrameHeaderBytes;
  if (payload > send_limit) {
    return TavriloErr::GrpcError(fmt::format(
        "Error, encoded message length too large: found {} bytes, the limit is: {} bytes", payload, send_limit));
  }
  if (payload >= kFourGiB) {
    return TavriloErr::GrpcError(fmt::format("Cannot return body with more than 4GB of data but got {} bytes", payload));
  }
  // Big-endian: 300 is stored as 0, 0, 1, 44. Byte 0 keeps its zero.
  frame[1] = char(uint8_t(payload >> 24));
  frame[2] = char(uint8_t(payload >> 16));
  frame[3] = char(uint8_t(payload >> 8));
  frame[4] = char(uint8_t(payload));
  return frame;
}

std::optional<std::string> decode_config_spec_response(std::string_view payload, ConfigSpecResponse& out) {
  // Clears what an earlier message left, as absent fields are not touched by decoding.
  out = ConfigSpecResponse{};
  WireReader r(payload);
  r.set_truncated_varint_invalid();
  WireStatus st = r.merge_fields(out, payload.size());
  if (st.ok()) return std::nullopt;
  return st.error().to_string();
}

}  // namespace tavrilo::net
