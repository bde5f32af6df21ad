// What each kind of envelope of a protobuf specs stream does to the specs
// being built (`next`), reading the specs in use (`current`) for entries
// that did not change. On failure an applier leaves its entry out of (or
// unchanged in) `next`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/err.h"
#include "specs/proto/messages.h"
#include "specs/specs_response.h"

namespace tavrilo::specs::proto {

// What a stream reports while it is read; either may be empty.
struct ProtoStreamOps {
  std::function<void(std::string_view tag, const TavriloErr& err)> log_error;
  std::function<void(std::string_view metric, double value, std::vector<std::pair<std::string, std::string>> tags)>
      log_increment;
};

[[nodiscard]] Result<void> apply_top_level(const SpecsEnvelope& env, SpecsResponseFull& next);
[[nodiscard]] Result<void> apply_spec(EnvelopeKind kind, const SpecsEnvelope& env, const SpecsResponseFull& current,
                                      SpecsResponseFull& next);
[[nodiscard]] Result<void> apply_param_store(const SpecsEnvelope& env, const SpecsResponseFull& current,
                                             SpecsResponseFull& next);
// The condition a Condition envelope files (a copy of the current one when
// the checksum is unchanged), without filing it; safe on several threads.
[[nodiscard]] Result<Condition> resolve_condition(const SpecsEnvelope& env, const SpecsResponseFull& current);
[[nodiscard]] Result<void> apply_condition(const SpecsEnvelope& env, const SpecsResponseFull& current,
                                           SpecsResponseFull& next);
[[nodiscard]] Result<void> apply_deletions(const SpecsEnvelope& env, SpecsResponseFull& next);
// Fails with ChecksumFailure; records "deltas_checksum_validation.count".
[[nodiscard]] Result<void> apply_checksums(const ProtoStreamOps& ops, const SpecsEnvelope& env,
                                           const SpecsResponseFull& next);
// Makes `next` a copy of `current` (specs shared, the rest deep-copied).
[[nodiscard]] Result<void> copy_current_specs(const SpecsResponseFull& current, SpecsResponseFull& next);

}  // namespace tavrilo::specs::proto
