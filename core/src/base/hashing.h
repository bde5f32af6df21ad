#pragma once

// String hashing shared with other SDKs: the arithmetic is fixed so hashes match byte for byte.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrilo {

enum class HashAlgorithm : uint8_t { Djb2 = 0, None = 1, Sha256 = 2 };

// h = h * 31 + code point over the Unicode scalar values of `text`, wrapping mod 2^32.
// Invalid UTF-8 bytes count as U+FFFD.
uint32_t djb2_hash(std::string_view text);

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest sha256_digest(std::string_view bytes);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// Base64 of the SHA-256 of the bytes of `text`; always 44 characters.
std::string sha256_base64(std::string_view text);

// Djb2: decimal text of djb2_hash; None: a copy; Sha256: sha256_base64.
std::string hash_string(std::string_view text, HashAlgorithm algorithm);

// Decodes the code point at `pos` and advances `pos` past it. A malformed sequence yields
// U+FFFD and advances one byte. Requires pos < text.size().
uint32_t utf8_next(std::string_view text, size_t& pos);

// The first 13 characters of `text` (whole characters; shorter texts are returned whole).
std::string truncate_to_13_chars(std::string_view text);

}  // namespace tavrilo
