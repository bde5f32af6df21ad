// Reads a protobuf specs body: brotli-compressed, a sequence of envelopes
// each preceded by its length as a varint, ended by an `End` envelope.
// Envelopes apply in stream order to `next`, reading `current` (the specs in
// use) for what did not change; that is how a stream carries a delta.
//
//   SpecsResponseFull next = SpecsResponseFull::blank();
//   Result<void> r = ProtoStreamReader::read_specs_response(ops, current, next, body);
//   if (!r.ok()) { drop next; the previous specs stay }
//
// An envelope that fails to apply is reported (tag "ProtoSpecs") and the
// read goes on; framing errors, kind 0, a failed Checksums envelope and a
// body inflating beyond `max_inflated_bytes` end the read.
#pragma once

#include <cstddef>
#include <string>

#include "base/err.h"
#include "specs/proto/envelope_appliers.h"
#include "specs/response_data.h"
#include "specs/specs_response.h"

namespace tavrilo::specs::proto {

struct ProtoStreamLimits {
  // Refuses a body (or a single length prefix) beyond this many inflated bytes.
  size_t max_inflated_bytes = size_t(256) << 20;
};

class ProtoStreamReader {
 public:
  // `next` must be blank; `body` is read from its start.
  [[nodiscard]] static Result<void> read_specs_response(const ProtoStreamOps& ops, const SpecsResponseFull& current,
                                                        SpecsResponseFull& next, BodyStream& body,
                                                        const ProtoStreamLimits& limits = {});
  // Sends the error to ops stats and the output log (tag "ProtoSpecs").
  static void report_error(const ProtoStreamOps& ops, const TavriloErr& err);
};

}  // namespace tavrilo::specs::proto
