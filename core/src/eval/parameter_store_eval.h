// Reading one parameter of a parameter store for a user. Parameters that
// point at a gate, config, experiment or layer read it through the client,
// which evaluates and logs its exposure.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "specs/records.h"

namespace tavrilo::eval {

using ParamJson = nlohmann::ordered_json;

class ParameterValueSource {
 public:
  virtual ~ParameterValueSource() = default;
  virtual bool check_gate(std::string_view gate_name) = 0;
  // The named member of the entity's value; none when the entity or the member is missing.
  virtual std::optional<ParamJson> get_dynamic_config_value(std::string_view config_name,
                                                            std::string_view param_name) = 0;
  virtual std::optional<ParamJson> get_experiment_value(std::string_view experiment_name,
                                                        std::string_view param_name) = 0;
  virtual std::optional<ParamJson> get_layer_value(std::string_view layer_name, std::string_view param_name) = 0;
};

// The parameter's value. With a fallback, its JSON type decides what is
// usable (any number for a number): a missing parameter, a missing value or
// a value of another type gives the fallback. Without one, the value as it
// is, or null.
[[nodiscard]] ParamJson evaluate_parameter(const specs::ParameterStore& store, std::string_view parameter_name,
                                           ParameterValueSource& source, const std::optional<ParamJson>& fallback);

}  // namespace tavrilo::eval
