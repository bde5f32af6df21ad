// Builds protobuf specs streams from the same messages the reader decodes:
// envelopes framed by their length, brotli-compressed. Serves tests, the
// benchmark and the stream generator tool.
//
//   SpecsStreamWriter w;
//   w.copy_current();
//   w.spec(EnvelopeKind::FeatureGate, "gate_a", "17", spec_message_bytes(spec));
//   w.deletions(deleted);
//   w.end();
//   std::string body = w.finish();   // brotli
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "specs/proto/messages.h"
#include "specs/specs_response.h"

namespace tavrilo::specs::proto {

class SpecsStreamWriter {
 public:
  void envelope(EnvelopeKind kind, std::string_view name = {}, std::string_view checksum = {},
                std::optional<std::string_view> data = std::nullopt);
  void envelope_kind(int32_t kind) { envelope(EnvelopeKind(kind)); }
  void end() { envelope(EnvelopeKind::End); }
  void copy_current() { envelope(EnvelopeKind::CopyCurrent); }
  // Raw bytes, for streams that break the framing.
  void raw(std::string_view bytes) { plain_.append(bytes); }

  const std::string& plain() const { return plain_; }
  // The brotli-compressed stream.
  [[nodiscard]] std::string finish(int quality = 5) const;

 private:
  std::string plain_;
};

[[nodiscard]] std::string brotli_compress(std::string_view bytes, int quality = 5);

// The data of each envelope kind, from the model.
[[nodiscard]] std::string spec_message_bytes(const Spec& spec);
[[nodiscard]] std::string condition_message_bytes(const Condition& condition);
[[nodiscard]] std::string top_level_message_bytes(const SpecsResponseFull& response);
[[nodiscard]] std::string checksums_message_bytes(const SpecsResponseFull& response);

struct FullStreamOptions {
  bool with_checksums = true;
};
// Every entry of `response` as its own envelope, then Checksums and End;
// uncompressed (pass to brotli_compress).
[[nodiscard]] std::string full_stream_plain(const SpecsResponseFull& response, FullStreamOptions options = {});

// The delta that turns `base` into `next`: CopyCurrent, the top level of
// `next`, every entry whose checksum differs from `base`, Deletions of the
// entries `next` lacks, Checksums and End; uncompressed.
[[nodiscard]] std::string delta_stream_plain(const SpecsResponseFull& base, const SpecsResponseFull& next);

}  // namespace tavrilo::specs::proto
