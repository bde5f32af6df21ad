/*
 * Checks the hand-written Protobuf encoding of the request and decoding of the response against
 * literal bytes. The tables cover which fields are written, the frame prefix, the size limit,
 * skipped unknown fields and the exact decoder errors. Each case builds its own message object, so
 * the cases do not depend on one another.
 */
#include <gtest/gtest.h>

#include <limits>

#include "net/grpc/forward_proxy_messages.h"
#include "specs/proto/wire_writer.h"

namespace tavrilo::net {
namespace {

// Takes ints so that the tables can list values such as 0xFF without casts; zero bytes are kept,
// as they would not be in a C string.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(char(c));
  return s;
}

// A key byte is the field number times 8 plus the wire type: 0x0A is field 1 with a length, 0x18
// field 3 as varint, 0x60 field 12 as varint. 300 is 2 * 128 + 44, so it is written as 0xAC (44
// with the continuation bit) and 0x02. A negative number is extended to 64 bits, which takes ten
// bytes.
TEST(ForwardProxyMessages, RequestFramesAreExact) {
  struct Case {
    const char* name;
    StreamConfigSpecRequest req;
    std::string payload;
  } cases[] = {
      {"key and tag 3 only", {"k", 2, {}, {}}, bytes({0x0A, 1, 'k', 0x18, 2})},
      {"since-time 0 is written", {"k", 2, {}, 0}, bytes({0x0A, 1, 'k', 0x18, 2, 0x60, 0})},
      {"since-time", {"ab", 2, {}, 300}, bytes({0x0A, 2, 'a', 'b', 0x18, 2, 0x60, 0xAC, 0x02})},
      {"empty key is left out, empty tag 4 kept", {"", 2, std::string(), {}}, bytes({0x18, 2, 0x22, 0})},
      {"negative tag 3 takes ten bytes",
       {"", -1, {}, {}},
       bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"nothing", {"", {}, {}, {}}, ""},
  };
  for (const auto& c : cases) {
    Result<std::string> frame = encode_request_frame(c.req, kRequestSendLimitBytes);
    ASSERT_TRUE(frame.ok()) << c.name;
    const uint32_t n = uint32_t(c.payload.size());
    // The gRPC prefix is a zero flag byte and the payload length in four bytes, highest first.
    EXPECT_EQ(frame.value(), bytes({0, int(n >> 24), int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)}) +
                                 c.payload)
        << c.name;
  }
}

TEST(ForwardProxyMessages, RequestAboveTheSendLimitFails) {
  // The key takes 1 + 1 + 6 bytes and the number 2, which makes the 10 in the message; the five
  // prefix bytes are not counted.
  Result<std::string> frame = encode_request_frame({"abcdef", 2, {}, {}}, 4);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error().text(), "Error, encoded message length too large: found 10 bytes, the limit is: 4 bytes");
}

TEST(ForwardProxyMessages, VarintLengthMatchesTheEncoding) {
  // A varint byte carries 7 bits, so the length changes between 127 and 128 and between 16383 and
  // 16384; the largest values need ten bytes.
  for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(127), uint64_t(128), uint64_t(16383), uint64_t(16384),
                     uint64_t(1) << 35, uint64_t(1) << 63, std::numeric_limits<uint64_t>::max()}) {
    specs::proto::WireWriter w;
    w.varint(v);
    EXPECT_EQ(varint_length(v), w.bytes().size()) << v;
  }
}

// Fields not sent keep their defaults, but a dictionary id sent with length 0 is present and
// empty, not absent. The unknown fields cover the varint, 32-bit, length-delimited and group
// forms, and the known field after the first three must still be read.
TEST(ForwardProxyMessages, ResponsesDecode) {
  const std::string unknown_group = bytes({0x4B, 0x08, 0x01, 0x4C});  // tag 9 group holding a varint
  struct Case {
    const char* name;
    std::string payload;
    ConfigSpecResponse want;
  } cases[] = {
      {"empty", "", {}},
      {"all fields", bytes({0x0A, 2, '{', '}', 0x10, 0x07, 0x1A, 1, 'd'}), {"{}", 7, "d"}},
      {"empty dictionary is present", bytes({0x1A, 0}), {"", 0, ""}},
      {"unknown tags are skipped",
       bytes({0x48, 0x05, 0x4D, 1, 2, 3, 4, 0x4A, 1, 'x', 0x0A, 1, 'a'}) + unknown_group,
       {"a", 0, std::nullopt}},
      {"a repeated field keeps the last", bytes({0x0A, 1, 'a', 0x0A, 1, 'b', 0x10, 1, 0x10, 2}), {"b", 2, std::nullopt}},
  };
  for (const auto& c : cases) {
    ConfigSpecResponse got;
    auto err = decode_config_spec_response(c.payload, got);
    EXPECT_FALSE(err) << c.name << ": " << err.value_or("");
    EXPECT_EQ(got, c.want) << c.name << ": " << got.debug_string();
  }
}

// Errors inside a known field name it, as in "ConfigSpecResponse.spec: "; errors in a key or an
// unknown field do not. Five 0x80 bytes and 0x01 give 2^35, too large for a 32-bit key. 0x0E is
// field 1 with wire type 6, and 0x02 is field number 0.
TEST(ForwardProxyMessages, MalformedResponsesGiveTheDecoderText) {
  std::string deep;
  // None of the 101 groups is closed, so the depth has to be refused before the end of the input
  // is noticed.
  for (int i = 0; i < 101; ++i) deep += bytes({0x4B});  // nested groups of tag 9
  struct Case {
    std::string payload;
    std::string want;
  } cases[] = {
      {bytes({0x0A, 2, 0xC3, 0x28}), "ConfigSpecResponse.spec: invalid string value: data is not UTF-8 encoded"},
      {bytes({0x1A, 1, 0xFF}), "ConfigSpecResponse.zstd_dict_id: invalid string value: data is not UTF-8 encoded"},
      {bytes({0x12, 0}), "ConfigSpecResponse.last_updated: invalid wire type: LengthDelimited (expected Varint)"},
      {bytes({0x08, 1}), "ConfigSpecResponse.spec: invalid wire type: Varint (expected LengthDelimited)"},
      {bytes({0x80}), "invalid varint"},
      {bytes({0x10, 0x80, 0x80}), "ConfigSpecResponse.last_updated: invalid varint"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), "invalid varint"},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), "invalid key value: 34359738368"},
      {bytes({0x0E}), "invalid wire type value: 6"},
      {bytes({0x02, 0}), "invalid tag value: 0"},
      {bytes({0x4A, 5, 'a'}), "buffer underflow"},
      {bytes({0x0A, 5, 'a'}), "ConfigSpecResponse.spec: buffer underflow"},
      {deep, "recursion limit reached"},
  };
  for (const auto& c : cases) {
    ConfigSpecResponse got;
    // value_or turns an unexpected success into "decoded", which then shows up as a mismatch.
    EXPECT_EQ(decode_config_spec_response(c.payload, got).value_or("decoded"),
              "failed to decode Protobuf message: " + c.want);
  }
}

TEST(ForwardProxyMessages, DebugForm) {
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ((ConfigSpecResponse{"a\"b", 3, std::nullopt}).debug_string(),
            "ConfigSpecResponse { spec: \"a\\\"b\", last_updated: 3, zstd_dict_id: None }");
  EXPECT_EQ((ConfigSpecResponse{"", 0, "d"}).debug_string(),
            "ConfigSpecResponse { spec: \"\", last_updated: 0, zstd_dict_id: Some(\"d\") }");
}

}  // namespace
}  // namespace tavrilo::net
