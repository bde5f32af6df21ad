/*
 * Compresses an empty, a short and a repetitive string with gzip_compress, then checks the header
 * bytes and inflates the result with zlib to get the input back.
 */
#include "base/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace tavrilo {
namespace {

std::string gunzip(const std::string& in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper and nothing else.
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  // Z_FINISH needs room for the whole output in one call; the longest input here is 6,000 bytes.
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);  // one member, nothing after it
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(Gzip, OneMemberWithAFixedHeaderThatInflatesBack) {
  std::string repeated;
  for (int i = 0; i < 2000; ++i) repeated += "abc";
  for (const std::string& input : {std::string(), std::string("{\"id_list_lookups\":[\"a\"]}"), repeated}) {
    Result<std::string> z = gzip_compress(input);
    ASSERT_TRUE(z.ok());
    // A 10-byte header and an 8-byte trailer are the least a gzip member can have.
    ASSERT_GE(z.value().size(), 18u);
    EXPECT_EQ(z.value().substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(gunzip(z.value()), input);
  }
  EXPECT_LT(gzip_compress(repeated).value().size(), 100u);
}

}  // namespace
}  // namespace tavrilo
