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

#include "base/err.h"
#include "eval/evaluation_types.h"
#include "json/json_tree.h"
#include "specs/dynamic_returnable.h"

namespace tavrilo::eval {

struct EvaluationUser;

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

  // The JSON form the application stores (sticky_values_json.cc): ten keys in
  // declaration order. Reading fails with a JsonParseError whose detail is
  // the reader's message; a non-numeric "time" is logged and read as none.
  [[nodiscard]] static Result<StickyValues> from_json(const ordered_json& value);
  [[nodiscard]] static Result<std::unordered_map<std::string, StickyValues>> map_from_json(const ordered_json& value);
  // Every key written, absent values as null.
  [[nodiscard]] ordered_json to_json_value() const;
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
  // load() under the user's storage key for `id_type`; none, without a load, when the user
  // has no unit ID of that type (persistent_values_manager.cc).
  virtual std::optional<UserPersistedValues> get_values_for_user(const EvaluationUser& user,
                                                                 std::string_view id_type);
};

}  // namespace tavrilo::eval
