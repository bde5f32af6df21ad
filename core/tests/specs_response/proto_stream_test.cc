// Reading a protobuf specs stream: framing, its errors, the dispatch on the
// envelope kind and the bound on inflated bytes.
#include <gtest/gtest.h>

#include "proto_test_support.h"
#include "specs/proto/spec_conversion.h"

namespace tavrilo::specs::proto {
namespace {

using testing::read_body;
using testing::read_stream;
using testing::Reports;

// The error text carries this line break and indentation literally, and the tests compare it byte
// for byte.
const std::string kGap = "\n                    \n ";

// Builds the whole text of a framing error. The count is the number of envelopes read before the
// failure, and the sample is what the buffer still holds.
std::string framing_text(const std::string& inner, int count, const std::string& sample) {
  return "Failed to parse Protobuf SpecsEnvelope - Error reading next delimited proto: " + inner + kGap +
         "Previous Parsed Envelope Count: " + std::to_string(count) + kGap + "Current Buffer Sample: " + sample;
}

std::string gate_bytes(const char* salt) {
  WireWriter w;
  w.bytes_field(1, salt);
  w.int32_field(4, 1);  // feature_gate
  return w.take();
}

// A stream of nothing but End is a success: it files nothing, sets no checksum and reports
// nothing.
TEST(ProtoStream, OnlyEndLeavesNextBlank) {
  SpecsStreamWriter w;
  w.end();
  SpecsResponseFull current, next;
  Reports reports;
  ASSERT_TRUE(read_stream(w, current, next, reports).ok());
  EXPECT_TRUE(next.feature_gates.empty());
  EXPECT_FALSE(next.checksum);
  EXPECT_TRUE(reports.errors.empty());
}

TEST(ProtoStream, FramingErrorsEndTheRead) {
  const std::string eof = "Failed to parse Protobuf ReadLengthDelimiter - unexpected EOF while reading length delimiter";
  // Both envelopes are consumed before the stream runs out, hence a count of 2 and an empty sample
  // in the expected text.
  SpecsStreamWriter two;  // two envelopes, no End
  two.envelope(EnvelopeKind::FeatureGate, "a", "1", gate_bytes("s"));
  two.envelope(EnvelopeKind::FeatureGate, "b", "2", gate_bytes("s"));
  SpecsStreamWriter long_prefix;
  // Each 0xff has its continuation bit set, so the varint is still unfinished after the ten bytes
  // a 64-bit value can take.
  long_prefix.raw(std::string(11, '\xff'));
  SpecsStreamWriter truncated;  // prefix says 40 bytes, 3 follow
  // 0x28 is 40 and also the character "(", which is why the sample reads "(abc". The literal is
  // split because a, b and c are hex digits and would otherwise join the escape.
  truncated.raw("\x28" "abc");

  struct Case {
    const char* name;
    std::string body;
    // Only the start of the text is compared, as two of the cases leave the detail at the end
    // open.
    std::string text_prefix;
  } cases[] = {
      {"empty body", "", framing_text(eof, 0, "")},
      {"no End envelope", two.finish(1), framing_text(eof, 2, "")},
      {"prefix over ten bytes", long_prefix.finish(1),
       "Failed to parse Protobuf SpecsEnvelope - Error reading next delimited proto: Failed to parse Protobuf "
       "DecodeLengthDelimiter - "},
      {"stream ends inside a message", truncated.finish(1),
       framing_text("Failed to parse Protobuf BrotliDecompressorRead - unexpected EOF inside a message of 40 bytes", 0,
                    "(abc")},
      {"malformed brotli", "\xff\xff\xff\xff garbage",
       "Failed to parse Protobuf SpecsEnvelope - Error reading next delimited proto: Failed to parse Protobuf "
       "ReadLengthDelimiter - "},
  };
  for (const Case& c : cases) {
    SpecsResponseFull current, next;
    Reports reports;
    Result<void> r = read_body(c.body, current, next, reports);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().to_string().substr(0, c.text_prefix.size()), c.text_prefix) << c.name;
    // A framing error is both returned and logged, exactly once and with the same text.
    ASSERT_EQ(reports.errors.size(), 1u) << c.name;
    EXPECT_EQ(reports.errors[0], "ProtoSpecs|" + r.error().to_string()) << c.name;
  }
}

// The first body is 0x7f and 110 times "x", 111 bytes in all, so the sample keeps 0x7f and 99 of
// the "x". The second holds 0xff 0xfe, which is not UTF-8, so its sample is empty.
TEST(ProtoStream, SampleIsAtMostHundredBytesAndEmptyWhenNotUtf8) {
  // A prefix of 127 with fewer bytes after it: the sample is the buffer's start.
  for (const auto& [tail, sample] : {std::pair<std::string, std::string>{std::string(110, 'x'), "\x7f" + std::string(99, 'x')},
                                     std::pair<std::string, std::string>{"\xff\xfe", ""}}) {
    SpecsStreamWriter w;
    w.raw("\x7f" + tail);
    SpecsResponseFull current, next;
    Reports reports;
    Result<void> r = read_body(w.finish(1), current, next, reports);
    ASSERT_FALSE(r.ok());
    const std::string text = r.error().to_string();
    const std::string marker = "Current Buffer Sample: ";
    // The sample is the last part of the message, so everything after the marker belongs to it.
    EXPECT_EQ(text.substr(text.find(marker) + marker.size()), sample) << tail.size();
  }
}

TEST(ProtoStream, KindsThatReportAndGoOn) {
  SpecsStreamWriter w;
  w.envelope_kind(11);
  // The prefix gives a length of 1, and 0x08 is the key of field 1 as a varint with no value
  // behind it. The framing is still intact, so the reader can report the envelope and go on with
  // the next one.
  w.raw("\x01\x08");  // an envelope whose one field is cut off
  w.envelope(EnvelopeKind::FeatureGate, "bad", "1");  // no data
  w.envelope(EnvelopeKind::FeatureGate, "good", "2", gate_bytes("salt"));
  w.end();
  // Nothing after End is read: the size of 1 below counts only "good".
  w.envelope(EnvelopeKind::FeatureGate, "after_end", "3", gate_bytes("salt"));
  SpecsResponseFull current, next;
  Reports reports;
  ASSERT_TRUE(read_stream(w, current, next, reports).ok());
  EXPECT_EQ(next.feature_gates.size(), 1u);
  EXPECT_NE(next.feature_gates.find("good"), nullptr);
  // The three reports come in stream order, and none of them makes the read fail.
  ASSERT_EQ(reports.errors.size(), 3u);
  EXPECT_EQ(reports.errors[0], "ProtoSpecs|Failed to parse Protobuf proto::SpecsEnvelopeKind - Unknown enum value: 11");
  EXPECT_EQ(reports.errors[1],
            "ProtoSpecs|Failed to parse Protobuf proto::SpecsEnvelope - failed to decode Protobuf message: "
            "SpecsEnvelope.kind: buffer underflow");
  EXPECT_EQ(reports.errors[2], "ProtoSpecs|Failed to parse Protobuf SpecsEnvelope - No data in FeatureGate envelope");
}

// A zero length prefix is a complete, empty message whose kind stays at its default 0. Unlike the
// unknown kind 11, this ends the read, and the error is returned without being logged. The
// explicit length 1 keeps the NUL byte in the string.
TEST(ProtoStream, EmptyEnvelopeIsKindZeroAndEndsTheRead) {
  SpecsStreamWriter w;
  w.raw(std::string("\x00", 1));
  w.end();
  SpecsResponseFull current, next;
  Reports reports;
  Result<void> r = read_stream(w, current, next, reports);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed to parse Protobuf proto::SpecsEnvelope - Unknown envelope kind");
  EXPECT_TRUE(reports.errors.empty());
}

// A single gate already in next is enough for a refusal. The caller gets the error, but nothing is
// logged.
TEST(ProtoStream, NextMustBeBlank) {
  SpecsStreamWriter w;
  w.end();
  SpecsResponseFull current, next;
  (void)next.feature_gates.insert(InternedString::intern_str("g"), Spec::into_arc(Spec{}));
  Reports reports;
  Result<void> r = read_stream(w, current, next, reports);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Failed to parse Protobuf SpecsResponseFull - Next specs are not empty");
  EXPECT_TRUE(reports.errors.empty());
}

TEST(ProtoStream, InflationBeyondTheBoundIsRefused) {
  // 8 MiB of one envelope's padding compresses to a few hundred bytes.
  SpecsStreamWriter bomb;
  bomb.envelope(EnvelopeKind::FeatureGate, "g", "1", std::string(8 << 20, '\0'));
  bomb.end();
  const std::string body = bomb.finish(5);
  // Shows that the body is small as sent, so the refusal can only come from its inflated size,
  // 8388608 bytes against a bound of 1048576.
  ASSERT_LT(body.size(), 64u << 10);
  SpecsResponseFull current, next;
  Reports reports;
  Result<void> r = read_body(body, current, next, reports, ProtoStreamLimits{1 << 20});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("exceeds the limit of 1048576 bytes"), std::string::npos)
      << r.error().to_string();

  // Many small envelopes: the running total is bounded too.
  SpecsStreamWriter many;
  // Each envelope is far below the bound of 4096 bytes, so only the sum over all 4096 of them can
  // exceed it. The text differs from the one for a single oversized envelope.
  for (int i = 0; i < 4096; ++i) many.envelope_kind(12);
  many.end();
  SpecsResponseFull next2;
  Reports reports2;
  Result<void> r2 = read_body(many.finish(5), current, next2, reports2, ProtoStreamLimits{4096});
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error().to_string().find("inflated specs exceed the limit of 4096 bytes"), std::string::npos)
      << r2.error().to_string();

  // A prefix that claims a gigabyte is refused under the default bound before anything is inflated.
  SpecsStreamWriter huge;
  // The first four bytes carry only continuation bits and the fifth adds 4 shifted left by 28,
  // which is 1073741824. No message bytes follow, yet the error must name the length and not an
  // unexpected end.
  huge.raw(std::string("\x80\x80\x80\x80\x04", 5));
  SpecsResponseFull next3;
  Reports reports3;
  Result<void> r3 = read_body(huge.finish(1), current, next3, reports3);
  ASSERT_FALSE(r3.ok());
  EXPECT_NE(r3.error().to_string().find("DecodeLengthDelimiter - delimited length 1073741824 exceeds"),
            std::string::npos)
      << r3.error().to_string();
}

}  // namespace
}  // namespace tavrilo::specs::proto
