/*
 * Builds the key that sticky assignments are stored under and decides whether a stored one still
 * counts. A load goes through get_storage_key first, and should_use_persisted settles the plain
 * cases before check_with_callback runs the caller's re-evaluation.
 */
#include "eval/persistent_values_manager.h"

namespace tavrilo::eval {

std::optional<UserPersistedValues> PersistentStorageTrait::get_values_for_user(const EvaluationUser& user,
                                                                               std::string_view id_type) {
  std::optional<std::string> key = PersistentValuesManager::get_storage_key(user, id_type);
  if (!key) return std::nullopt;
  return load(*key);
}

std::optional<std::string> PersistentValuesManager::get_storage_key(const EvaluationUser& user,
                                                                    std::string_view id_type) {
  const DynamicValue* unit = get_unit_id(user, id_type);
  if (!unit) return std::nullopt;
  // A unit ID without a string form counts as empty text, which leaves a key such as ":userID".
  std::string key(unit->string_view().value_or(std::string_view()));
  key += ':';
  key += id_type;
  return key;
}

bool PersistentValuesManager::is_persisted_experiment_active(bool default_active,
                                                             const specs::SpecsResponseFull& specs,
                                                             const StickyValues* persisted) {
  if (!persisted || !persisted->config_delegate) return default_active;
  const specs::Spec* spec = specs.dynamic_configs.find(*persisted->config_delegate);
  // A delegate without a stated flag is treated like an unknown one; a stated false does replace a
  // default of true.
  if (!spec || !spec->is_active) return default_active;
  return *spec->is_active;
}

bool PersistentValuesManager::should_use_persisted(bool enforce_overrides, bool enforce_targeting,
                                                   const StickyValues& persisted,
                                                   const StickyReevalCallback& reeval) {
  if ((!enforce_overrides && !enforce_targeting) || !persisted.config_delegate) return true;
  return check_with_callback(enforce_overrides, enforce_targeting, persisted.config_delegate->as_str(), reeval);
}

bool PersistentValuesManager::check_with_callback(bool enforce_overrides, bool enforce_targeting,
                                                  std::string_view config_name, const StickyReevalCallback& reeval) {
  if (enforce_targeting) {
    // Targeting goes first, and a true answer ends the check without asking about overrides.
    if (reeval(config_name, StickyReevalMode::Targeting)) return false;
    if (!enforce_overrides) return true;
  }
  if (!enforce_overrides && !enforce_targeting) return true;
  // Reached only with enforce_overrides set; targeting, if it was asked for, has already let the
  // record stand.
  return !reeval(config_name, StickyReevalMode::Override);
}

}  // namespace tavrilo::eval
