// What the evaluation calls return, and the options they take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "eval/evaluation_types.h"
#include "events/queued_exposure.h"
#include "events/user_loggable.h"
#include "eval/persistent_storage.h"
#include "specs/dynamic_returnable.h"
#include "specs/records.h"
#include "values/user.h"

namespace tavrilo {

class ResultHost;

using ResultJson = nlohmann::ordered_json;
using eval::StickyValues;
using eval::UserPersistedValues;

struct GateOptions {
  bool disable_exposure_logging = false;
};
using DynamicConfigOptions = GateOptions;

struct ExperimentOptions {
  std::optional<UserPersistedValues> user_persisted_values;
  bool disable_exposure_logging = false;
  // With a stored assignment: re-check the override rules, or the targeting
  // rules, and set the assignment aside when they now decide.
  bool enforce_overrides = false;
  bool enforce_targeting = false;
};
using LayerOptions = ExperimentOptions;

struct ParameterStoreOptions {
  bool disable_exposure_logging = false;
};

struct FeatureGate {
  std::string name;
  bool value = false;
  std::string rule_id;
  std::optional<std::string> id_type;
  eval::EvaluationDetails details;
  std::vector<eval::SecondaryExposure> secondary_exposures;
};

// Dynamic configs and experiments share this form; the group and the
// experiment fields are set only for experiments.
struct DynamicConfig {
  std::string name;
  std::string value = "{}";  // JSON object text
  std::string rule_id;
  std::string id_type;
  std::optional<std::string> group_name;
  bool is_experiment_active = false;
  bool is_user_in_experiment = false;
  eval::EvaluationDetails details;
  // The value as the specs hold it (null when the spec gave none).
  specs::DynamicReturnable json_value;
  bool is_device_based = false;  // ID type "stableID"
  bool passed = false;           // the deciding rule passed
  bool is_in_layer = false;
  std::vector<eval::SecondaryExposure> secondary_exposures;
  std::optional<std::vector<eval::SecondaryExposure>> undelegated_secondary_exposures;
  std::shared_ptr<const specs::InternedList> explicit_parameters;
  std::optional<uint32_t> version;

  // A member of the value; none when the value lacks it.
  [[nodiscard]] std::optional<ResultJson> get(std::string_view key) const;
};
using Experiment = DynamicConfig;

// What every parameter read of one layer outcome logs alike: fixed by the evaluation, so
// evaluations that give the same outcome may share one.
struct LayerExposureOutcome {
  std::string layer_name;
  std::string rule_id;
  std::optional<std::string> allocated_experiment_name;
  std::vector<eval::SecondaryExposure> secondary_exposures;
  std::optional<std::vector<eval::SecondaryExposure>> undelegated_secondary_exposures;
  std::shared_ptr<const specs::InternedList> explicit_parameters;
  std::optional<std::unordered_map<std::string, InternedString>> parameter_rule_ids;
  events::ExposureInfo exposure_info;
  std::optional<uint32_t> version;
  eval::EvaluationDetails details;
  // layer_name, rule_id and allocated_experiment_name interned once, so that parameter
  // reads take no intern lock.
  InternedString interned_layer_name;
  InternedString interned_rule_id;
  std::optional<InternedString> interned_allocated_experiment;

  // The outcome of the layer `name` evaluated with these details and this result (null: none).
  [[nodiscard]] static std::shared_ptr<const LayerExposureOutcome> of(std::string_view name,
                                                                      const eval::EvaluationDetails& details,
                                                                      const eval::EvaluatorResult* result);
  // True when of(name, details, result) would give an outcome equal to this one.
  [[nodiscard]] bool matches(std::string_view name, const eval::EvaluationDetails& details,
                             const eval::EvaluatorResult* result) const;
};

// What a parameter read of a layer needs to log the layer's exposure: the outcome, and the
// user and the exposure flag of the call.
struct LayerParamExposureData {
  std::shared_ptr<const LayerExposureOutcome> outcome;  // never null
  events::TavriloUserLoggable user;
  bool disable_exposure_logging = false;
};

// The rule named by the exposure of a read of `parameter_name`: the rule that gave the
// parameter, or the layer's for a manual exposure; null when the exposure names none.
[[nodiscard]] const InternedString* layer_exposure_rule(const LayerExposureOutcome& outcome,
                                                        std::string_view parameter_name, bool is_manual);
// The exposure of one parameter read, `rule` from layer_exposure_rule.
[[nodiscard]] events::QueuedExposure layer_param_exposure(const LayerParamExposureData& data,
                                                          const InternedString* rule,
                                                          std::string_view parameter_name, bool is_manual,
                                                          uint64_t time);
// What de-duplication and sampling read of layer_param_exposure's exposure, without building it.
[[nodiscard]] events::ExposureFacts layer_param_exposure_facts(const LayerParamExposureData& data,
                                                               const InternedString* rule,
                                                               std::string_view parameter_name);

struct Layer {
  std::string name;
  std::string rule_id;
  std::optional<std::string> id_type;
  std::optional<std::string> group_name;
  std::optional<std::string> allocated_experiment_name;
  bool is_experiment_active = false;
  bool is_user_in_experiment = false;
  eval::EvaluationDetails details;
  specs::DynamicReturnable json_value;
  std::string value = "{}";  // JSON object text
  // Shared with the exposures that parameter reads log.
  std::shared_ptr<const LayerParamExposureData> exposure_data;
  // The client that evaluated; reads through get() log exposures there
  // while it lives.
  std::weak_ptr<ResultHost> client;

  // A parameter of the layer; logs the layer's exposure for it (counts a
  // non-exposed check when the call disabled exposure logging). None when
  // the layer lacks it.
  [[nodiscard]] std::optional<ResultJson> get(std::string_view parameter_name) const;
  // The parameter without an exposure.
  [[nodiscard]] std::optional<ResultJson> peek(std::string_view parameter_name) const;
};

// What results need of the client that made them. Results hold it weakly:
// a retained result never keeps its client alive.
class ResultHost {
 public:
  virtual ~ResultHost() = default;
  virtual bool check_gate(const TavriloUser& user, const std::string& name, GateOptions opts) = 0;
  virtual DynamicConfig get_dynamic_config(const TavriloUser& user, const std::string& name,
                                           DynamicConfigOptions opts) = 0;
  virtual Experiment get_experiment(const TavriloUser& user, const std::string& name, ExperimentOptions opts) = 0;
  virtual Layer get_layer(const TavriloUser& user, const std::string& name, LayerOptions opts) = 0;
  virtual void log_layer_param_exposure(const LayerParamExposureData& data, std::string_view parameter_name,
                                        bool is_manual) = 0;
};

// A parameter store as found for one user; parameters are evaluated when
// read, through the client while it lives (the fallback once it is gone).
struct ParameterStore {
  std::string name;
  eval::EvaluationDetails details;
  std::shared_ptr<const specs::ParameterStore> store;  // null when not found
  ParameterStoreOptions options;
  std::weak_ptr<ResultHost> client;
  std::optional<TavriloUser> user;

  // The parameter's value for the user, the fallback's JSON type deciding
  // what is usable (a fallback stands in for anything else).
  [[nodiscard]] ResultJson get_value(std::string_view parameter_name,
                                     const std::optional<ResultJson>& fallback = std::nullopt) const;
};

}  // namespace tavrilo
