// Streaming decoder of a response body's content coding (gzip, deflate or
// brotli); any other coding passes through untouched.
#pragma once

#include <functional>
#include <string_view>

#include <zlib.h>

struct BrotliDecoderStateStruct;

namespace tavrilo::net {

class BodyDecoder {
 public:
  enum class Kind { None, Gzip, Brotli };
  // The decoder for a Content-Encoding value.
  static Kind kind_for(std::string_view content_encoding);

  explicit BodyDecoder(Kind k);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  Kind kind() const { return kind_; }

  // Decodes `in`, handing output to `out`; false on a corrupt stream or when
  // `out` refuses a piece.
  using Out = std::function<bool(std::string_view)>;
  bool feed(std::string_view in, const Out& out);
  // Whether the stream ended where a stream may end.
  bool finished() const { return kind_ == Kind::None || done_; }

 private:
  bool feed_gzip(std::string_view in, const Out& out);
  bool feed_brotli(std::string_view in, const Out& out);

  Kind kind_;
  z_stream zs_{};
  BrotliDecoderStateStruct* br_ = nullptr;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace tavrilo::net
