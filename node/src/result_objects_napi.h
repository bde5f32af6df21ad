// The JavaScript objects built from evaluations: result objects of gates, configs,
// experiments and layers, their evaluation details and secondary exposures, the raw
// experiment object, experiment groups, the parsed user agent, and the native class
// `LayerParamExposureData` that a layer result carries for its later exposures.
//
// Keys are set one by one in a fixed order, so enumeration in JavaScript sees that order.
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding_error.h"
#include "tavrilo/evaluation.h"
#include "napi_class.h"
#include "tavrilo/results.h"

namespace tavrilo::napi {

// {reason, lcut, received_at, version}; absent numbers are null.
Outcome<napi_value> details_to_js(napi_env env, const eval::EvaluationDetails& details);
// {gate, gateValue, ruleID}.
Outcome<napi_value> secondary_exposure_to_js(napi_env env, const eval::SecondaryExposure& exposure);
Outcome<napi_value> secondary_exposures_to_js(napi_env env, const std::vector<eval::SecondaryExposure>& list);

// The rule ID and its suffix joined by ":"; empty without a result or rule.
std::string rule_id_text(const eval::EvaluatorResult* result);

// `result` is null when the evaluation produced none (a lock failure, an error).
// With `maker`, an outcome whose object a compiled function makes without arguments gives
// that function instead, for a JavaScript caller to call (cheaper than calling it from here).
Outcome<napi_value> gate_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                      const eval::EvaluatorResult* result, bool maker = false);
// {name, value?, ruleID, idType, details}: `value` only for an object value.
Outcome<napi_value> dynamic_config_result_to_js(napi_env env, std::string_view name,
                                                const eval::EvaluationDetails& details,
                                                const eval::EvaluatorResult* result, bool maker = false);
// The config's keys, then groupName, isExperimentActive and (with a result) secondaryExposures.
Outcome<napi_value> experiment_result_to_js(napi_env env, std::string_view name,
                                            const eval::EvaluationDetails& details,
                                            const eval::EvaluatorResult* result, bool maker = false);

// The native record of a `LayerParamExposureData` instance: what a later exposure of one
// layer parameter needs, owned by the instance.
using LayerExposureRecord = tavrilo::LayerParamExposureData;

// The layer object, ending with `__exposure`: a layer_exposure_to_js instance, or what
// node/hot_paths.js puts an object of its own in place of. With `maker`, a compiled result that
// takes only `__exposure` comes back as the function to call with it.
Outcome<napi_value> layer_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                       const eval::EvaluatorResult* result, napi_value exposure, bool maker = false);
// A new `LayerParamExposureData` instance holding `exposure`.
Outcome<napi_value> layer_exposure_to_js(napi_env env, LayerExposureRecord exposure);

// The record behind a `LayerParamExposureData` instance.
Outcome<const LayerExposureRecord*> unwrap_layer_param_exposure_data(napi_env env, napi_value value);
ClassEntry layer_param_exposure_data_class_entry();

// The returned value of a result as an object (entries in the value's own order).
Outcome<napi_value> returnable_to_js(napi_env env, const specs::DynamicReturnable& value);

// A JSON text of an evaluation parsed into an object, top-level keys in text order; an
// unparsable text or a non-object gives an empty object (the first is logged).
Outcome<napi_value> raw_evaluation_to_js(napi_env env, std::string_view text);

struct ExperimentGroupView {
  std::string group_name;  // empty when the rule has none
  std::string rule_id;
  std::string id_type;
  const ordered_json* return_value = nullptr;  // an object, or null for {}
};
// {isExperimentActive?, groups}: the flag only when known.
Outcome<napi_value> experiment_groups_to_js(napi_env env, std::optional<bool> is_experiment_active,
                                            const std::vector<ExperimentGroupView>& groups);

struct ParsedUserAgent {
  std::optional<std::string> os_name, os_version, browser_name, browser_version;
};
// The four keys, each a string or null.
Outcome<napi_value> parsed_user_agent_to_js(napi_env env, const ParsedUserAgent& parsed);

}  // namespace tavrilo::napi
