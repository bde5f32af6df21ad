// The two messages of the forward proxy's streaming call
// "/tavrilo_forward_proxy.TavriloForwardProxy/StreamConfigSpec": the one request the client
// sends and the responses it reads, each carrying a specs document.
//
//   StreamConfigSpecRequest req{.sdk_key = key, .tag3 = 2, .since_time = lcut};
//   Result<std::string> frame = encode_request_frame(req, kRequestSendLimitBytes);
//   ConfigSpecResponse msg;
//   if (auto err = decode_config_spec_response(payload, msg)) log(*err);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/err.h"
#include "specs/proto/wire_reader.h"

namespace tavrilo::net {

inline constexpr std::string_view kStreamConfigSpecMethod =
    "/tavrilo_forward_proxy.TavriloForwardProxy/StreamConfigSpec";

// Largest request payload the client sends.
inline constexpr size_t kRequestSendLimitBytes = 4u << 20;

struct StreamConfigSpecRequest {
  std::string sdk_key;                 // 1: written only when not empty
  std::optional<int32_t> tag3;         // 3: written whenever present
  std::optional<std::string> tag4;     // 4: written whenever present
  std::optional<uint64_t> since_time;  // 12: written whenever present, 0 included
};

struct ConfigSpecResponse {
  std::string spec;
  uint64_t last_updated = 0;
  std::optional<std::string> zstd_dict_id;  // present, even empty, once its tag occurs

  static constexpr std::string_view kName = "ConfigSpecResponse";
  static const char* field_name(uint32_t tag);
  specs::proto::WireStatus decode_field(specs::proto::WireReader& r, uint32_t tag, specs::proto::WireType t);

  // ConfigSpecResponse { spec: "..", last_updated: 1, zstd_dict_id: Some("d") }
  std::string debug_string() const;
  bool operator==(const ConfigSpecResponse&) const = default;
};

// Bytes of the varint encoding of `v`.
[[nodiscard]] size_t varint_length(uint64_t v);

// The request as one gRPC frame: a zero byte (not compressed), the payload length as 32-bit
// big-endian, then the payload. A payload above `send_limit` fails with "Error, encoded
// message length too large: found N bytes, the limit is: M bytes".
[[nodiscard]] Result<std::string> encode_request_frame(const StreamConfigSpecRequest& req, size_t send_limit);

// Decodes one received payload into `out`; the error text ("failed to decode Protobuf
// message: ConfigSpecResponse.spec: ...") when the bytes are not a valid message.
[[nodiscard]] std::optional<std::string> decode_config_spec_response(std::string_view payload,
                                                                     ConfigSpecResponse& out);

}  // namespace tavrilo::net
