// Decides whether a stored assignment answers an experiment or layer
// evaluation instead of the fresh one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "eval/user_values.h"
#include "eval/persistent_storage.h"
#include "specs/specs_response.h"

namespace tavrilo::eval {

// Re-evaluation of a config with only the targeting rules, or only the override rules.
enum class StickyReevalMode : uint8_t { Targeting = 0, Override = 1 };
using StickyReevalCallback = std::function<bool(std::string_view config_name, StickyReevalMode mode)>;

class PersistentValuesManager {
 public:
  // "<unit ID>:<ID type>"; none when the user has no unit ID of that type.
  [[nodiscard]] static std::optional<std::string> get_storage_key(const EvaluationUser& user,
                                                                  std::string_view id_type);
  // The delegate experiment's active flag when the record names one the specs
  // know with a stated flag; else `default_active`.
  [[nodiscard]] static bool is_persisted_experiment_active(bool default_active, const specs::SpecsResponseFull& specs,
                                                           const StickyValues* persisted);
  // True when no enforcement is asked or the record has no delegate; else
  // check_with_callback on the delegate.
  [[nodiscard]] static bool should_use_persisted(bool enforce_overrides, bool enforce_targeting,
                                                 const StickyValues& persisted, const StickyReevalCallback& reeval);
  // Whether the stored record still applies: a user now passing the
  // targeting rules, or an override now answering, sets it aside.
  [[nodiscard]] static bool check_with_callback(bool enforce_overrides, bool enforce_targeting,
                                                std::string_view config_name, const StickyReevalCallback& reeval);
};

[[nodiscard]] inline const StickyValues* persisted_get(const std::optional<UserPersistedValues>& values,
                                                       const std::string& config_name) {
  if (!values) return nullptr;
  auto it = values->find(config_name);
  return it == values->end() ? nullptr : &it->second;
}

}  // namespace tavrilo::eval
