/*
 * Undoes a response body's compression piece by piece with zlib or brotli. The kind fixes what the
 * constructor sets up, and feed then sends input down the matching path; the two decoding paths
 * hand out at most 16384 bytes at a time. Decoder state lives on between calls, so pieces must
 * arrive in stream order.
 */
#include "net/http/body_decoder.h"

#include <brotli/decode.h>

#include <cstdint>

#include "net/http/ascii.h"

namespace tavrilo::net {

BodyDecoder::Kind BodyDecoder::kind_for(std::string_view content_encoding) {
  std::string enc = ascii_lower(content_encoding);
  if (enc == "gzip" || enc == "x-gzip" || enc == "deflate") return Kind::Gzip;
  if (enc == "br") return Kind::Brotli;
  return Kind::None;
}

BodyDecoder::BodyDecoder(Kind k) : kind_(k) {
  if (kind_ == Kind::Gzip) {
    // 15 + 32: zlib or gzip framing, whichever the header shows.
    if (inflateInit2(&zs_, 15 + 32) != Z_OK) failed_ = true;
  } else if (kind_ == Kind::Brotli) {
    br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!br_) failed_ = true;
  }
}

BodyDecoder::~BodyDecoder() {
  if (kind_ == Kind::Gzip) inflateEnd(&zs_);
  if (br_) BrotliDecoderDestroyInstance(br_);
}

bool BodyDecoder::feed(std::string_view in, const Out& out) {
  // A corrupt stream or a failed set-up is final: later pieces are refused without touching the
  // decoder.
  if (failed_) return false;
  switch (kind_) {
    case Kind::None: return out(in);
    case Kind::Gzip: return feed_gzip(in, out);
    case Kind::Brotli: return feed_brotli(in, out);
  }
  return false;
}

bool BodyDecoder::feed_gzip(std::string_view in, const Out& out) {
  char buf[16384];
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  while (zs_.avail_in > 0 && !done_) {
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    zs_.avail_out = sizeof buf;
    int rc = inflate(&zs_, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible with the buffers at hand, so it does
    // not mark the stream as failed.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return failed_ = true, false;
    size_t n = sizeof buf - zs_.avail_out;
    if (n && !out(std::string_view(buf, n))) return false;
    if (rc == Z_STREAM_END) done_ = true;
    if (rc == Z_BUF_ERROR && n == 0) break;
  }
  return true;
}

bool BodyDecoder::feed_brotli(std::string_view in, const Out& out) {
  char buf[16384];
  size_t avail_in = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  while (true) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    auto rc = BrotliDecoderDecompressStream(br_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (rc == BROTLI_DECODER_RESULT_ERROR) return failed_ = true, false;
    size_t n = sizeof buf - avail_out;
    if (n && !out(std::string_view(buf, n))) return false;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      done_ = true;
      return true;
    }
    // The one result left is NEEDS_MORE_OUTPUT: the loop goes round with an empty buffer, so
    // output larger than 16384 bytes leaves in several pieces.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
  }
}

}  // namespace tavrilo::net
