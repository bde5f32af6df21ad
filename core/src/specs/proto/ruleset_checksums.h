// The checks a specs stream carries for the maps it built, and removal of
// named entries.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/err.h"
#include "specs/records.h"

namespace tavrilo::specs::proto {

// Sum of the checksums that read as unsigned 32-bit decimals ("+5" counts,
// "-1", "x", empty and absent count nothing).
[[nodiscard]] uint64_t sum_numeric_checksums(const SpecsHashMap& map);
[[nodiscard]] uint64_t sum_numeric_checksums(const ConditionMap& map);
[[nodiscard]] uint64_t sum_numeric_checksums(const ParameterStoreMap& map);

// Fails "Missing checksum for <kind>" or "Checksum mismatch for <kind>:
// expected <stored>, got <computed>".
[[nodiscard]] Result<void> check_ruleset_checksum(std::string_view kind,
                                                  const std::unordered_map<std::string_view, uint64_t>& checksums,
                                                  uint64_t computed);

// Removes every listed name present in the map; others are ignored.
void remove_names(SpecsHashMap& map, const std::vector<std::string_view>& names);

}  // namespace tavrilo::specs::proto
