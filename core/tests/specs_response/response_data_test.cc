/*
 * Checks that a response body behaves the same whether it lies in memory or in a temporary file,
 * by running each BodyKinds test once per kind through make(). These tests cover reading again,
 * seeking and the UTF-8 check. Separate tests cover header lookup, the padding behind bytes in
 * memory, and the texts and equality of SpecsSource.
 */
#include "specs/response_data.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrilo::specs {
namespace {

// Writes in two pieces so that the file has to join its appends. The bytes must number at least 3,
// or substr(3) throws.
ResponseData temp_file_body(const std::string& bytes) {
  auto made = TempFileBody::create();
  EXPECT_TRUE(made.ok());
  auto body = std::move(made.value());
  EXPECT_TRUE(body->append(bytes.substr(0, 3)).ok());
  EXPECT_TRUE(body->append(bytes.substr(3)).ok());
  return ResponseData::from_stream(std::move(body), std::nullopt);
}

// The parameter picks the body: true for the temporary file, false for the cursor.
class BodyKinds : public ::testing::TestWithParam<bool> {
 protected:
  ResponseData make(const std::string& bytes) {
    return GetParam() ? temp_file_body(bytes) : ResponseData::from_cursor(bytes);
  }
};

TEST_P(BodyKinds, ReadsAgainAfterRewind) {
  auto data = make("{\"has_updates\":true}");
  std::string first, second;
  ASSERT_TRUE(data.read_all(first).ok());
  char c;
  EXPECT_EQ(data.body().read(&c, 1).value(), 0u);  // end of stream, not an error
  // The stream stands at its end here, so read_all must itself go back to the start.
  ASSERT_TRUE(data.read_all(second).ok());
  EXPECT_EQ(first, "{\"has_updates\":true}");
  EXPECT_EQ(second, first);
  EXPECT_EQ(data.body().stream_len().value(), first.size());
}

TEST_P(BodyKinds, RelativeSeekOutOfRangeKeepsPosition) {
  auto data = make("abcdef");
  auto& body = data.body();
  EXPECT_FALSE(body.seek_relative(-1).ok());
  EXPECT_EQ(body.stream_position().value(), 0u);
  EXPECT_EQ(body.seek_relative(4).value(), 4u);
  // A refused seek must leave the position at 4, as the next step shows: going back 2 from there
  // gives 2.
  EXPECT_FALSE(body.seek_relative(INT64_MIN).ok());
  EXPECT_EQ(body.seek_relative(-2).value(), 2u);
  char buf[8] = {};
  // Four bytes from position 2 reach the end exactly, so asking for even one more fails.
  ASSERT_TRUE(body.read_exact(buf, 4).ok());
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_FALSE(body.read_exact(buf, 1).ok());
  ASSERT_TRUE(body.rewind().ok());
  std::string s;
  EXPECT_EQ(body.read_to_string(s).value(), 6u);
}

TEST_P(BodyKinds, ReadToStringRejectsInvalidUtf8) {
  // 0xC3 opens a two-byte sequence, but 0x28 can't continue it. The target string must keep its
  // old "x", without even the valid "ok".
  auto data = make(std::string("ok\xC3\x28", 4));
  std::string s = "x";
  EXPECT_FALSE(data.body().read_to_string(s).ok());
  EXPECT_EQ(s, "x");
}

INSTANTIATE_TEST_SUITE_P(CursorAndFile, BodyKinds, ::testing::Bool());

TEST(ResponseData, HeadersByExactName) {
  auto bare = ResponseData::from_cursor("x");
  EXPECT_FALSE(bare.get_header_ref("content-type").has_value());
  auto with = ResponseData::new_reader("x", {{"content-type", "application/json"}});
  EXPECT_EQ(with.get_header_ref("content-type"), "application/json");
  // Names are compared with their case, so a caller must use the spelling under which the header
  // was stored.
  EXPECT_FALSE(with.get_header_ref("Content-Type").has_value());
  EXPECT_FALSE(with.get_header_ref("x-deltas-used").has_value());
}

TEST(ResponseData, CursorBytesArePadded) {
  auto data = ResponseData::from_cursor("abc");
  auto padded = data.body().padded_bytes();
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(std::string(padded->data, padded->size), "abc");
  // The bytes behind the text belong to the buffer, so a parser may read up to kBodyPadding bytes
  // past the end.
  EXPECT_GE(padded->capacity, padded->size + kBodyPadding);
}

TEST(SpecsSource, DisplayAndEquality) {
  using K = SpecsSource::Kind;
  const std::pair<SpecsSource, const char*> cases[] = {
      {K::Uninitialized, "Uninitialized"}, {K::NoValues, "NoValues"}, {K::Error, "Error"},
      {K::Loading, "Loading"},             {K::Bootstrap, "Bootstrap"}, {K::Network, "Network"},
      {SpecsSource::adapter("DataStore"), "Adapter(DataStore)"},
  };
  for (const auto& [src, text] : cases) EXPECT_EQ(src.to_string(), text);
  // The debug form puts the adapter's name in quotes, the display form above does not.
  EXPECT_EQ(SpecsSource::adapter("x").to_debug_string(), "Adapter(\"x\")");
  EXPECT_EQ(SpecsSource::adapter("a"), SpecsSource::adapter("a"));
  EXPECT_FALSE(SpecsSource::adapter("a") == SpecsSource::adapter("b"));
  EXPECT_FALSE(SpecsSource(K::Network) == SpecsSource(K::Bootstrap));
}

}  // namespace
}  // namespace tavrilo::specs
