/*
 * Pins the hash, base64 and truncation helpers to fixed vectors, so that a change in their output
 * shows up at once. hash_string is checked as the text-returning front to the algorithms: decimal
 * for Djb2, base64 for Sha256, and the input itself for None.
 */
#include "base/hashing.h"

#include <gtest/gtest.h>

namespace tavrilo {
namespace {

TEST(Hashing, Djb2Vectors) {
  struct Case {
    const char* text;
    uint32_t hash;
  };
  // Each step multiplies by 31 and adds the next character: "ab" gives 97 * 31 + 98 = 3105, kept
  // to 32 bits.
  const Case cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 3105},
      {"\xC3\xA9", 233},                   // é: its code point once, not its two bytes
      {"h\xC3\xA9llo", 103094734},
      {"\xF0\x9F\x98\x80", 128512},        // outside the BMP
      {"The quick brown fox jumps over the lazy dog", 3685539155u},  // wraps
  };
  for (const auto& c : cases) EXPECT_EQ(djb2_hash(c.text), c.hash) << c.text;
  EXPECT_EQ(hash_string(std::string(100, 'a'), HashAlgorithm::Djb2), "3971323456");
  EXPECT_EQ(hash_string("", HashAlgorithm::Djb2), "0");
}

TEST(Hashing, Sha256Base64Vectors) {
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(hash_string("h\xC3\xA9llo", HashAlgorithm::Sha256),
            "PEhZHY0JikU49eAT389AbpSOrE0yd7EL9hTildYGgXk=");
  EXPECT_EQ(hash_string("abc", HashAlgorithm::None), "abc");
}

TEST(Hashing, Base64Padding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // The slashes show the standard alphabet, not the URL-safe one.
  EXPECT_EQ(base64_encode("\xff\xfe"), "//4=");
}

TEST(Hashing, TruncateTo13CharsKeepsWholeCharacters) {
  // The prefix takes 7 characters, which leaves room for 6 digits.
  EXPECT_EQ(truncate_to_13_chars("secret-1234567890"), "secret-123456");
  EXPECT_EQ(truncate_to_13_chars("short"), "short");
  // 12 ASCII characters and a two-byte character: all 13 characters, 14 bytes.
  EXPECT_EQ(truncate_to_13_chars("abcdefghijkl\xC3\xA9xyz"), "abcdefghijkl\xC3\xA9");
}

}  // namespace
}  // namespace tavrilo
