// What the evaluation calls return, and the options they take.
#pragma once

#include <optional>
#include <string>

#include "evaluation/evaluation_types.h"

namespace tavrilo {

struct GateOptions {
  bool disable_exposure_logging = false;
};
struct ExperimentOptions {
  bool disable_exposure_logging = false;
};

struct FeatureGate {
  std::string name;
  bool value = false;
  std::string rule_id;
  std::optional<std::string> id_type;
  eval::EvaluationDetails details;
};

// Dynamic configs and experiments share this form; `group_name` is set only for experiments.
struct DynamicConfig {
  std::string name;
  std::string value;  // JSON object text
  std::string rule_id;
  std::string id_type;
  std::optional<std::string> group_name;
  bool is_experiment_active = false;
  bool is_user_in_experiment = false;
  eval::EvaluationDetails details;
};
using Experiment = DynamicConfig;

}  // namespace tavrilo
