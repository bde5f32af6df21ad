// One gzip member (RFC 1952) around a deflate stream, for request bodies.
#pragma once

#include <string>
#include <string_view>

#include "base/err.h"

namespace tavrilo {

// The header carries no flags, no time stamp and operating system 255, so
// equal input gives equal bytes. Fails with GzipError when zlib does.
[[nodiscard]] Result<std::string> gzip_compress(std::string_view data, int level = 6);

}  // namespace tavrilo
