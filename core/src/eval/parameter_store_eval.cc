/*
 * Answers one parameter read in three steps: find the parameter by name, let a visitor take its
 * value from the parameter itself or ask the ParameterValueSource, and hold the result against the
 * fallback's JSON type.
 */
#include "eval/parameter_store_eval.h"

#include <string>
#include <variant>

namespace tavrilo::eval {

namespace {

// The JSON library keeps signed, unsigned and float numbers as different types, so 3 against a
// fallback of 2.5 would fail the type() test alone.
bool same_kind(const ParamJson& a, const ParamJson& b) {
  if (a.is_number() && b.is_number()) return true;
  return a.type() == b.type();
}

struct Reader {
  ParameterValueSource& source;
  std::optional<ParamJson> operator()(const specs::StaticValueParameter& p) const { return p.value; }
  std::optional<ParamJson> operator()(const specs::GateParameter& p) const {
    return source.check_gate(p.gate_name) ? p.pass_value : p.fail_value;
  }
  std::optional<ParamJson> operator()(const specs::DynamicConfigParameter& p) const {
    return source.get_dynamic_config_value(p.config_name, p.param_name);
  }
  std::optional<ParamJson> operator()(const specs::ExperimentParameter& p) const {
    return source.get_experiment_value(p.experiment_name, p.param_name);
  }
  std::optional<ParamJson> operator()(const specs::LayerParameter& p) const {
    return source.get_layer_value(p.layer_name, p.param_name);
  }
};

}  // namespace

ParamJson evaluate_parameter(const specs::ParameterStore& store, std::string_view parameter_name,
                             ParameterValueSource& source, const std::optional<ParamJson>& fallback) {
  auto it = store.parameters.find(std::string(parameter_name));
  if (it == store.parameters.end()) return fallback.value_or(ParamJson());
  std::optional<ParamJson> value = std::visit(Reader{source}, it->second);
  if (!fallback) return value.value_or(ParamJson());
  // A string "5" against a fallback of 5 gives the number 5.
  if (!value || !same_kind(*value, *fallback)) return *fallback;
  return *value;
}

}  // namespace tavrilo::eval
