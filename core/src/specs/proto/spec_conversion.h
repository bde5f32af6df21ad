// Turns the protobuf spec messages into the specs model, reusing a spec
// whose checksum did not change, and builds the errors of the protobuf path.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/err.h"
#include "specs/proto/messages.h"
#include "specs/records.h"

namespace tavrilo::specs::proto {

// label "proto::" + type, detail the decoder's text.
[[nodiscard]] TavriloErr proto_decode_error(std::string_view type, const WireError& error);
// label "proto::" + type, detail "Unknown enum value: <n>".
[[nodiscard]] TavriloErr proto_unknown_enum_error(std::string_view type, int64_t value);
// label "proto::" + type, detail the given error's text.
[[nodiscard]] TavriloErr proto_display_error(std::string_view type, std::string_view detail);
// The envelope's data, or label "SpecsEnvelope", detail "No data in <kind> envelope".
[[nodiscard]] Result<std::string_view> require_envelope_data(std::string_view kind,
                                                             const std::optional<std::string_view>& data);

[[nodiscard]] Result<Rule> convert_rule(const RuleMsg& rule);
// Absent gives null; a message without a member fails ("No return value").
[[nodiscard]] Result<DynamicReturnable> convert_return_value(const std::optional<ReturnValueMsg>& value);
// Absent or empty gives the empty ID type.
[[nodiscard]] Result<DynamicString> convert_id_type(const std::optional<IdTypeMsg>& id_type);
[[nodiscard]] Result<Spec> convert_spec(const SpecMsg& spec, std::string_view checksum);

// Files the spec of one FeatureGate/DynamicConfig/LayerConfig envelope in
// `next` under the envelope's name: the current spec when its checksum is
// the envelope's, else the decoded data. On failure `next` is unchanged.
// The spec such an envelope files, without filing it; touches nothing but
// the intern stores, so envelopes may be resolved on several threads.
[[nodiscard]] Result<std::shared_ptr<const Spec>> resolve_spec_envelope(std::string_view kind,
                                                                        const SpecsEnvelope& envelope,
                                                                        const SpecsHashMap& current);
[[nodiscard]] Result<void> decode_spec_envelope(std::string_view kind, const SpecsEnvelope& envelope,
                                                const SpecsHashMap& current, SpecsHashMap& next);

}  // namespace tavrilo::specs::proto
