// Protobuf specs streams. The input is read twice: as a body as it comes over the wire
// (brotli), and as the inflated envelope stream, compressed here so that mutations act on
// the framing and the messages rather than on brotli's bits. The envelope stream is applied
// once onto blank specs and once more onto that result, so delta envelopes find specs to
// copy, replace and delete.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/output_logger.h"
#include "specs/proto/proto_stream_reader.h"
#include "specs/proto/stream_writer.h"

namespace {

using tavrilo::specs::CursorBody;
using tavrilo::specs::SpecsResponseFull;
using namespace tavrilo::specs::proto;

// A small bound keeps a length prefix from asking for gigabytes.
const ProtoStreamLimits kLimits{size_t(4) << 20};

void read(const std::string& body, const SpecsResponseFull& current, SpecsResponseFull& next) {
  ProtoStreamOps ops;
  ops.log_error = [](std::string_view, const tavrilo::TavriloErr&) {};
  ops.log_increment = [](std::string_view, double, std::vector<std::pair<std::string, std::string>>) {};
  CursorBody stream(body);
  (void)ProtoStreamReader::read_specs_response(ops, current, next, stream, kLimits);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavrilo::initialize_output_logger(tavrilo::LogLevel::None, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const SpecsResponseFull blank = SpecsResponseFull::blank();
  SpecsResponseFull raw = SpecsResponseFull::blank();
  read(bytes, blank, raw);

  const std::string body = brotli_compress(bytes, 0);
  SpecsResponseFull first = SpecsResponseFull::blank();
  read(body, blank, first);
  SpecsResponseFull second = SpecsResponseFull::blank();
  read(body, first, second);
  return 0;
}
