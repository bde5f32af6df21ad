/*
 * Adds up the numeric checksums of a map's entries, compares such a sum with the one the stream
 * states, and removes named entries from a spec map. The sums do not depend on the order of
 * iteration.
 */
#include "specs/proto/ruleset_checksums.h"

#include <string>

namespace tavrilo::specs::proto {

namespace {
// Text that does not parse counts as 0, so it neither fails the sum nor changes it.
uint64_t numeric(const std::optional<InternedString>& checksum) {
  return InternedString::parse_u32(checksum).value_or(0);
}
}  // namespace

uint64_t sum_numeric_checksums(const SpecsHashMap& map) {
  uint64_t sum = 0;
  // The map holds pointers, which must not be null here.
  for (const auto& [name, spec] : map) sum += numeric(spec->checksum);
  return sum;
}

uint64_t sum_numeric_checksums(const ConditionMap& map) {
  uint64_t sum = 0;
  for (const auto& [key, condition] : map) sum += numeric(condition.checksum);
  return sum;
}

uint64_t sum_numeric_checksums(const ParameterStoreMap& map) {
  uint64_t sum = 0;
  for (const auto& [name, store] : map) sum += numeric(store.checksum);
  return sum;
}

Result<void> check_ruleset_checksum(std::string_view kind,
                                    const std::unordered_map<std::string_view, uint64_t>& checksums,
                                    uint64_t computed) {
  auto it = checksums.find(kind);
  // A missing kind is an error even when the computed sum is 0.
  if (it == checksums.end()) {
    return TavriloErr::ProtobufParseError("proto::RulesetsChecksums", "Missing checksum for " + std::string(kind));
  }
  if (it->second == computed) return {};
  return TavriloErr::ProtobufParseError("proto::RulesetsChecksums",
                                        "Checksum mismatch for " + std::string(kind) + ": expected " +
                                            std::to_string(it->second) + ", got " + std::to_string(computed));
}

void remove_names(SpecsHashMap& map, const std::vector<std::string_view>& names) {
  // A name listed twice is harmless, as the second removal finds nothing.
  for (std::string_view name : names) (void)map.remove(InternedString::intern_str(name));
}

}  // namespace tavrilo::specs::proto
