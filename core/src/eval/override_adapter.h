// Local overrides of gates, configs, experiments, layers and parameter
// stores, asked before the specs.
#pragma once

#include <atomic>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "eval/evaluator_result.h"
#include "eval/user_values.h"
#include "specs/records.h"
#include "base/timed_lock.h"

namespace tavrilo::eval {

using JsonMap = nlohmann::ordered_json;  // an object

class OverrideAdapter {
 public:
  virtual ~OverrideAdapter() = default;

  // Lookups the evaluator makes; true when the override answered and filled `result`.
  virtual bool get_gate_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result) = 0;
  virtual bool get_dynamic_config_override(const EvaluationUser& user, std::string_view name,
                                           EvaluatorResult& result) = 0;
  virtual bool get_experiment_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result,
                                       const specs::Spec* spec) = 0;
  virtual bool get_layer_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result) = 0;
  virtual std::optional<specs::ParameterStore> get_parameter_store_override(const EvaluationUser& user,
                                                                            std::string_view name) = 0;

  // Setters the application calls; an absent target ID means every user.
  virtual void override_gate(std::string_view name, bool value, std::optional<std::string> id) = 0;
  virtual void override_dynamic_config(std::string_view name, const JsonMap& value, std::optional<std::string> id) = 0;
  virtual void override_experiment(std::string_view name, const JsonMap& value, std::optional<std::string> id) = 0;
  virtual void override_layer(std::string_view name, const JsonMap& value, std::optional<std::string> id) = 0;
  virtual void override_parameter_store(std::string_view name, const JsonMap& value,
                                        std::optional<std::string> id) = 0;
  virtual void override_experiment_by_group_name(std::string_view name, std::string_view group_name,
                                                 std::optional<std::string> id) = 0;
  virtual void remove_gate_override(std::string_view name, std::optional<std::string> id) = 0;
  virtual void remove_dynamic_config_override(std::string_view name, std::optional<std::string> id) = 0;
  virtual void remove_experiment_override(std::string_view name, std::optional<std::string> id) = 0;
  virtual void remove_layer_override(std::string_view name, std::optional<std::string> id) = 0;
  virtual void remove_parameter_store_override(std::string_view name, std::optional<std::string> id) = 0;
  virtual void remove_all_overrides() = 0;

  // The lookup of `kind` (none for parameter stores).
  bool get_override(const EvaluationUser& user, std::string_view name, SpecKind kind, const specs::Spec* spec,
                    EvaluatorResult& result);
};

// Overrides held in memory. Reads and writes take the adapter's lock with
// the five-second deadline.
class TavriloLocalOverrideAdapter final : public OverrideAdapter {
 public:
  static constexpr std::string_view kNoId = "__TAVRILO_NO_ID__";
  static std::shared_ptr<TavriloLocalOverrideAdapter> make() { return std::make_shared<TavriloLocalOverrideAdapter>(); }

  bool get_gate_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result) override;
  bool get_dynamic_config_override(const EvaluationUser& user, std::string_view name,
                                   EvaluatorResult& result) override;
  bool get_experiment_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result,
                               const specs::Spec* spec) override;
  bool get_layer_override(const EvaluationUser& user, std::string_view name, EvaluatorResult& result) override;
  std::optional<specs::ParameterStore> get_parameter_store_override(const EvaluationUser& user,
                                                                    std::string_view name) override;

  void override_gate(std::string_view name, bool value, std::optional<std::string> id) override;
  void override_dynamic_config(std::string_view name, const JsonMap& value, std::optional<std::string> id) override;
  void override_experiment(std::string_view name, const JsonMap& value, std::optional<std::string> id) override;
  void override_layer(std::string_view name, const JsonMap& value, std::optional<std::string> id) override;
  void override_parameter_store(std::string_view name, const JsonMap& value, std::optional<std::string> id) override;
  void override_experiment_by_group_name(std::string_view name, std::string_view group_name,
                                         std::optional<std::string> id) override;
  void remove_gate_override(std::string_view name, std::optional<std::string> id) override;
  void remove_dynamic_config_override(std::string_view name, std::optional<std::string> id) override;
  void remove_experiment_override(std::string_view name, std::optional<std::string> id) override;
  void remove_layer_override(std::string_view name, std::optional<std::string> id) override;
  void remove_parameter_store_override(std::string_view name, std::optional<std::string> id) override;
  void remove_all_overrides() override;

 private:
  struct ExperimentOverride {
    std::optional<DynamicReturnable> value;  // a value override
    std::optional<std::string> group_name;   // or a group of the experiment
  };
  template <class V>
  using ById = std::unordered_map<std::string, V>;  // target ID -> value
  template <class V>
  using ByName = std::unordered_map<std::string, ById<V>>;

  // The entry for the first of the user's IDs that has one, else for all users.
  template <class V>
  const V* find_for_user(const ByName<V>& map, const EvaluationUser& user, std::string_view name) const;
  template <class V>
  void put(ByName<V>& map, std::string_view name, V value, std::optional<std::string> id);
  template <class V>
  void remove(ByName<V>& map, std::string_view name, const std::optional<std::string>& id);

  // Readers skip the lock while no override was ever set (or since all were removed):
  // its count is written by every reader, which would make all threads contend on it.
  [[nodiscard]] bool none() const { return !any_.load(std::memory_order_acquire); }

  TimedRwLock lock_;
  std::atomic<bool> any_{false};  // written under lock_
  ByName<bool> gates_;
  ByName<DynamicReturnable> configs_;
  ByName<ExperimentOverride> experiments_;
  ByName<DynamicReturnable> layers_;
  ByName<specs::ParameterStore> param_stores_;
};

}  // namespace tavrilo::eval
