#include "base/gzip.h"

#include <zlib.h>

#include <climits>
#include <cstdint>

namespace tavrilo {

namespace {

void put_le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Result<std::string> gzip_compress(std::string_view data, int level) {
  // zlib counts in 32-bit units; larger bodies are not ours to send.
  if (data.size() > UINT_MAX) return TavriloErr::GzipError("input too large");
  z_stream zs{};
  // Raw deflate: the header and trailer are written here.
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return TavriloErr::GzipError(zs.msg != nullptr ? zs.msg : "deflateInit2 failed");
  }
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  const size_t header = out.size();
  out.resize(header + deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + header);
  zs.avail_out = static_cast<uInt>(out.size() - header);
  const int rc = deflate(&zs, Z_FINISH);
  const size_t written = zs.total_out;
  const std::string error = zs.msg != nullptr ? zs.msg : "deflate did not finish";
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return TavriloErr::GzipError(error);
  out.resize(header + written);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                          static_cast<uInt>(data.size()));
  put_le32(out, static_cast<uint32_t>(crc));
  put_le32(out, static_cast<uint32_t>(data.size()));
  return out;
}

}  // namespace tavrilo
