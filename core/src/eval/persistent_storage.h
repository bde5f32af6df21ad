// The application's storage of sticky experiment assignments, and the
// record it keeps for one user and one experiment or layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/evaluation_types.h"
#include "specs/dynamic_returnable.h"

namespace tavrilo::eval {

// One stored assignment.
struct StickyValues {
  bool value = false;
  std::optional<specs::DynamicReturnable> json_value;
  std::optional<InternedString> rule_id;
  std::optional<InternedString> group_name;
  std::vector<SecondaryExposure> secondary_exposures;
  std::optional<std::vector<SecondaryExposure>> undelegated_secondary_exposures;
  std::optional<InternedString> config_delegate;
  std::shared_ptr<const specs::InternedList> explicit_parameters;
  std::optional<uint64_t> time;  // lcut of the specs that gave it
  std::optional<uint32_t> config_version;
};

// Config name -> stored assignment, as the caller passes them for one user.
using UserPersistedValues = std::unordered_map<std::string, StickyValues>;

class PersistentStorageTrait {
 public:
  virtual ~PersistentStorageTrait() = default;
  // Every assignment stored under the key; none when there is nothing or it failed.
  virtual std::optional<UserPersistedValues> load(const std::string& key) = 0;
  // Neither waits for the storage nor reports; failures are the storage's to log.
  virtual void save(const std::string& key, const std::string& config_name, const StickyValues& data) = 0;
  virtual void delete_value(const std::string& key, const std::string& config_name) = 0;
};

}  // namespace tavrilo::eval
