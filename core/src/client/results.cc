#include "client/results.h"

#include "eval/parameter_store_eval.h"

namespace tavrilo {
namespace {

std::optional<ResultJson> member_of(const specs::DynamicReturnable& v, std::string_view key) {
  const specs::ordered_json* o = v.object();
  if (!o) return std::nullopt;
  auto it = o->find(key);
  if (it == o->end()) return std::nullopt;
  return *it;
}

// Parameters backed by entities read them through the client, which logs
// their exposures as its public calls do.
class ClientParameterSource final : public eval::ParameterValueSource {
 public:
  ClientParameterSource(ResultHost& client, const TavriloUser& user, bool disable)
      : client_(client), user_(user), disable_(disable) {}
  bool check_gate(std::string_view gate_name) override {
    return client_.check_gate(user_, std::string(gate_name), GateOptions{disable_});
  }
  std::optional<eval::ParamJson> get_dynamic_config_value(std::string_view config_name,
                                                          std::string_view param_name) override {
    return client_.get_dynamic_config(user_, std::string(config_name), DynamicConfigOptions{disable_}).get(param_name);
  }
  std::optional<eval::ParamJson> get_experiment_value(std::string_view experiment_name,
                                                      std::string_view param_name) override {
    ExperimentOptions o;
    o.disable_exposure_logging = disable_;
    return client_.get_experiment(user_, std::string(experiment_name), std::move(o)).get(param_name);
  }
  std::optional<eval::ParamJson> get_layer_value(std::string_view layer_name, std::string_view param_name) override {
    LayerOptions o;
    o.disable_exposure_logging = disable_;
    return client_.get_layer(user_, std::string(layer_name), std::move(o)).get(param_name);
  }

 private:
  ResultHost& client_;
  const TavriloUser& user_;
  bool disable_;
};

}  // namespace

std::optional<ResultJson> DynamicConfig::get(std::string_view key) const { return member_of(json_value, key); }

std::optional<ResultJson> Layer::peek(std::string_view parameter_name) const {
  return member_of(json_value, parameter_name);
}

std::optional<ResultJson> Layer::get(std::string_view parameter_name) const {
  std::optional<ResultJson> v = peek(parameter_name);
  if (!v || !exposure_data) return v;
  if (auto c = client.lock()) c->log_layer_param_exposure(*exposure_data, parameter_name, false);
  return v;
}

ResultJson ParameterStore::get_value(std::string_view parameter_name, const std::optional<ResultJson>& fallback) const {
  auto host = client.lock();
  if (!store || !host || !user) return fallback.value_or(ResultJson());
  ClientParameterSource source(*host, *user, options.disable_exposure_logging);
  return eval::evaluate_parameter(*store, parameter_name, source, fallback);
}

}  // namespace tavrilo
