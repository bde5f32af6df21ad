// What a server asks for when it builds a client SDK's initialize response
// for one user, and which of the three response forms it wants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/hashing.h"

namespace tavrilo::events {

enum class GCIRResponseFormat : uint8_t {
  Initialize = 0,
  InitializeWithSecondaryExposureMapping = 1,
  InitializeV2 = 2,
};

using NameFilter = std::unordered_set<std::string>;

// Every field is optional; an empty field means the default noted.
struct ClientInitResponseOptions {
  std::optional<std::string> client_sdk_key;  // resolves the target app
  std::optional<std::string> app_id;          // used as the target app when non-empty
  std::optional<std::string> previous_response_hash;
  // Only names in the set are kept, per entity type; an empty set keeps none.
  std::optional<NameFilter> feature_gate_filter;
  std::optional<NameFilter> experiment_filter;
  std::optional<NameFilter> dynamic_config_filter;
  std::optional<NameFilter> layer_filter;
  std::optional<NameFilter> param_store_filter;
  std::optional<bool> include_local_overrides;
  std::optional<bool> remove_id_type;
  std::optional<bool> remove_default_value_gates;
  std::optional<bool> remove_experiments_in_layers;
  std::optional<HashAlgorithm> hash_algorithm;  // djb2 when empty
  std::optional<GCIRResponseFormat> response_format;  // Initialize when empty
};

// "sha256", "SHA256", "Sha256" and the same three spellings of "djb2" and
// "none"; any other text is no algorithm.
[[nodiscard]] inline std::optional<HashAlgorithm> hash_algorithm_from_name(std::string_view name) {
  if (name == "sha256" || name == "SHA256" || name == "Sha256") return HashAlgorithm::Sha256;
  if (name == "djb2" || name == "DJB2" || name == "Djb2") return HashAlgorithm::Djb2;
  if (name == "none" || name == "NONE" || name == "None") return HashAlgorithm::None;
  return std::nullopt;
}

}  // namespace tavrilo::events
