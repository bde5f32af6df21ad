#include "result_objects_napi.h"

#include <unordered_map>
#include <utility>

#include "js_values.h"
#include "tavrilo/json.h"
#include "module_data.h"
#include "object_factories.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi {

namespace {

constexpr napi_type_tag kLayerExposureTypeTag = {0x2b7e1f04c39a58d6ULL, 0x9f13a7c2e05b48e1ULL};
constexpr const char* kLayerExposureClass = "LayerParamExposureData";

// Set while the binding itself instantiates the class.
thread_local bool constructing_from_native = false;

Outcome<napi_value> new_object(napi_env env) {
  napi_value out = nullptr;
  NAPI_TRY(check(napi_create_object(env, &out)));
  return out;
}

Outcome<napi_value> js_bool(napi_env env, bool value) {
  napi_value out = nullptr;
  NAPI_TRY(check(napi_get_boolean(env, value, &out)));
  return out;
}

template <class T>
Outcome<napi_value> optional_number_to_js(napi_env env, const std::optional<T>& value) {
  if (!value) return js_null(env);
  napi_value out = nullptr;
  NAPI_TRY(check(napi_create_double(env, static_cast<double>(*value), &out)));
  return out;
}

Outcome<napi_value> interned_to_js(napi_env env, const InternedString& s) { return js_string(env, s.as_str()); }

Outcome<napi_value> optional_interned_to_js(napi_env env, const eval::SpecRef<InternedString>* s) {
  if (s == nullptr || !*s) return js_null(env);
  return interned_to_js(env, **s);
}

Status set(napi_env env, napi_value object, const char* key, Outcome<napi_value> value) {
  NAPI_ASSIGN(napi_value v, std::move(value));
  return set_named_value(env, object, key, v);
}

// A result object's values, gathered in key order; the shape names the keys.
class Fields {
 public:
  explicit Fields(napi_env env) : env_(env) {}
  Status add(Outcome<napi_value> value) {
    NAPI_ASSIGN(napi_value v, std::move(value));
    if (count_ == kMax) return BindingError::invalid_arg("Too many values for one result object");
    values_[count_++] = v;
    return ok_status();
  }
  Outcome<napi_value> object(Shape shape) const {
    if (count_ != shape_size(shape)) return BindingError::invalid_arg("A result object's values do not fit its shape");
    return make_object(env_, shape, values_);
  }

 private:
  static constexpr size_t kMax = 10;
  napi_env env_;
  napi_value values_[kMax] = {};
  size_t count_ = 0;
};

bool has_object_value(const eval::EvaluatorResult* r) {
  return r != nullptr && r->json_value && r->json_value->object() != nullptr;
}

// name, value (object values only), ruleID, idType, details.
Status add_common_keys(napi_env env, Fields& f, std::string_view name, const eval::EvaluationDetails& details,
                       const eval::EvaluatorResult* r) {
  NAPI_TRY(f.add(js_string(env, name)));
  if (has_object_value(r)) NAPI_TRY(f.add(returnable_to_js(env, *r->json_value)));
  NAPI_TRY(f.add(js_string(env, rule_id_text(r))));
  NAPI_TRY(f.add(optional_interned_to_js(env, r ? &r->id_type : nullptr)));
  return f.add(details_to_js(env, details));
}

// groupName, isExperimentActive.
Status add_experiment_keys(napi_env env, Fields& f, const eval::EvaluatorResult* r) {
  NAPI_TRY(f.add(optional_interned_to_js(env, r ? &r->group_name : nullptr)));
  return f.add(r ? js_bool(env, r->is_experiment_active) : js_null(env));
}

void finalize_layer_exposure(napi_env, void* data, void*) { delete static_cast<LayerExposureRecord*>(data); }

napi_value construct_layer_exposure(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    if (constructing_from_native) return args.this_arg;
    return BindingError::from_reason("Class contains no `constructor`, can not new it!");
  });
}

Outcome<napi_value> layer_exposure_to_instance(napi_env env, LayerExposureRecord data) {
  ModuleData* md = module_data(env);
  if (md == nullptr || md->layer_param_exposure_data_constructor == nullptr) {
    return BindingError::invalid_arg(std::string("No constructor available for converting native value into class `") +
                                     kLayerExposureClass + "`");
  }
  napi_value constructor = nullptr;
  if (napi_status st = napi_get_reference_value(env, md->layer_param_exposure_data_constructor, &constructor);
      st != napi_ok || constructor == nullptr) {
    return BindingError(st == napi_ok ? napi_generic_failure : st,
                        std::string("Failed to get constructor reference of class `") + kLayerExposureClass + "`");
  }
  napi_value instance = nullptr;
  constructing_from_native = true;
  napi_status st = napi_new_instance(env, constructor, 0, nullptr, &instance);
  constructing_from_native = false;
  if (st != napi_ok) return BindingError(st, std::string("Failed to construct class `") + kLayerExposureClass + "`");
  const std::string wrap_failure = std::string("Failed to wrap native object of class `") + kLayerExposureClass + "`";
  auto owned = std::make_unique<LayerExposureRecord>(std::move(data));
  if ((st = napi_wrap(env, instance, owned.get(), finalize_layer_exposure, nullptr, nullptr)) != napi_ok) {
    return BindingError(st, wrap_failure);
  }
  owned.release();
  NAPI_TRY(check(napi_type_tag_object(env, instance, &kLayerExposureTypeTag), wrap_failure));
  return instance;
}

}  // namespace

std::string rule_id_text(const eval::EvaluatorResult* r) {
  if (r == nullptr || !r->rule_id) return {};
  std::string out(r->rule_id->as_str());
  if (r->rule_id_suffix != nullptr) {
    out += ':';
    out += r->rule_id_suffix;
  }
  return out;
}

Outcome<napi_value> details_to_js(napi_env env, const eval::EvaluationDetails& details) {
  Fields f(env);
  NAPI_TRY(f.add(js_string(env, details.reason)));
  NAPI_TRY(f.add(optional_number_to_js(env, details.lcut)));
  NAPI_TRY(f.add(optional_number_to_js(env, details.received_at)));
  NAPI_TRY(f.add(optional_number_to_js(env, details.version)));
  return f.object(Shape::Details);
}

Outcome<napi_value> secondary_exposure_to_js(napi_env env, const eval::SecondaryExposure& e) {
  Fields f(env);
  NAPI_TRY(f.add(interned_to_js(env, e.gate)));
  NAPI_TRY(f.add(interned_to_js(env, e.gate_value)));
  NAPI_TRY(f.add(interned_to_js(env, e.rule_id)));
  return f.object(Shape::SecondaryExposure);
}

Outcome<napi_value> secondary_exposures_to_js(napi_env env, const std::vector<eval::SecondaryExposure>& list) {
  ArrayWriter array;
  NAPI_TRY(check(napi_create_array_with_length(env, list.size(), &array.array)));
  for (size_t i = 0; i < list.size(); ++i) {
    NAPI_ASSIGN(napi_value e, secondary_exposure_to_js(env, list[i]));
    NAPI_TRY(set_array_element(env, array, static_cast<uint32_t>(i), e));
  }
  return array.array;
}

Outcome<napi_value> returnable_to_js(napi_env env, const specs::DynamicReturnable& value) {
  const ordered_json* object = value.object();
  if (object == nullptr) return new_object(env);
  return json_to_js(env, *object);
}

Outcome<napi_value> gate_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                      const eval::EvaluatorResult* r) {
  Fields f(env);
  NAPI_TRY(f.add(js_string(env, name)));
  NAPI_TRY(f.add(js_bool(env, r != nullptr && r->bool_value)));
  NAPI_TRY(f.add(js_string(env, rule_id_text(r))));
  NAPI_TRY(f.add(optional_interned_to_js(env, r ? &r->id_type : nullptr)));
  NAPI_TRY(f.add(details_to_js(env, details)));
  return f.object(Shape::Gate);
}

Outcome<napi_value> dynamic_config_result_to_js(napi_env env, std::string_view name,
                                                const eval::EvaluationDetails& details,
                                                const eval::EvaluatorResult* r) {
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  return f.object(has_object_value(r) ? Shape::ConfigWithValue : Shape::Config);
}

Outcome<napi_value> experiment_result_to_js(napi_env env, std::string_view name,
                                            const eval::EvaluationDetails& details,
                                            const eval::EvaluatorResult* r) {
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  NAPI_TRY(add_experiment_keys(env, f, r));
  if (r != nullptr) NAPI_TRY(f.add(secondary_exposures_to_js(env, r->secondary_exposures)));
  const bool value = has_object_value(r);
  if (r == nullptr) return f.object(value ? Shape::ExperimentWithValue : Shape::Experiment);
  return f.object(value ? Shape::ExperimentWithValueAndSecondary : Shape::ExperimentWithSecondary);
}

Outcome<napi_value> layer_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                       const eval::EvaluatorResult* r, LayerExposureRecord exposure) {
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  NAPI_TRY(add_experiment_keys(env, f, r));
  NAPI_TRY(f.add(optional_interned_to_js(env, r ? &r->config_delegate : nullptr)));
  if (r != nullptr) NAPI_TRY(f.add(secondary_exposures_to_js(env, r->secondary_exposures)));
  NAPI_TRY(f.add(layer_exposure_to_instance(env, std::move(exposure))));
  const bool value = has_object_value(r);
  if (r == nullptr) return f.object(value ? Shape::LayerWithValue : Shape::Layer);
  return f.object(value ? Shape::LayerWithValueAndSecondary : Shape::LayerWithSecondary);
}

Outcome<const LayerExposureRecord*> unwrap_layer_param_exposure_data(napi_env env, napi_value value) {
  const std::string failure = "Failed to recover `LayerParamExposureData` type from napi value";
  napi_valuetype type;
  NAPI_TRY(check(napi_typeof(env, value, &type), failure));
  if (type != napi_object) return BindingError::invalid_arg(failure);
  bool tagged = false;
  NAPI_TRY(check(napi_check_object_type_tag(env, value, &kLayerExposureTypeTag, &tagged), failure));
  if (!tagged) return BindingError::invalid_arg(failure);
  void* native = nullptr;
  NAPI_TRY(check(napi_unwrap(env, value, &native), failure));
  return static_cast<const LayerExposureRecord*>(native);
}

ClassEntry layer_param_exposure_data_class_entry() {
  ClassEntry e{kLayerExposureClass, "", {}};
  e.records.push_back({"constructor", construct_layer_exposure, nullptr, nullptr, napi_default, true});
  return e;
}

Outcome<napi_value> raw_evaluation_to_js(napi_env env, std::string_view text) {
  ordered_json parsed;
  json::JsonStatus st = json::parse_json_tree(text, &parsed);
  if (!st.ok()) {
    if (log_level_enabled(LogLevel::Error)) {
      log_message("RawEvaluationCompatNapi", LogLevel::Error, "Failed to parse raw evaluation JSON: " + st.to_string());
    }
    return new_object(env);
  }
  if (!parsed.is_object()) return new_object(env);
  return json_to_js(env, parsed);
}

Outcome<napi_value> experiment_groups_to_js(napi_env env, std::optional<bool> is_experiment_active,
                                            const std::vector<ExperimentGroupView>& groups) {
  NAPI_ASSIGN(napi_value o, new_object(env));
  if (is_experiment_active) NAPI_TRY(set(env, o, "isExperimentActive", js_bool(env, *is_experiment_active)));
  ArrayWriter array;
  NAPI_TRY(check(napi_create_array_with_length(env, groups.size(), &array.array)));
  for (size_t i = 0; i < groups.size(); ++i) {
    const ExperimentGroupView& g = groups[i];
    NAPI_ASSIGN(napi_value group, new_object(env));
    NAPI_TRY(set(env, group, "groupName", js_string(env, g.group_name)));
    NAPI_TRY(set(env, group, "ruleId", js_string(env, g.rule_id)));
    NAPI_TRY(set(env, group, "idType", js_string(env, g.id_type)));
    NAPI_TRY(set(env, group, "returnValue",
                 g.return_value != nullptr && g.return_value->is_object() ? json_to_js(env, *g.return_value)
                                                                          : new_object(env)));
    NAPI_TRY(set_array_element(env, array, static_cast<uint32_t>(i), group));
  }
  NAPI_TRY(set(env, o, "groups", Outcome<napi_value>(array.array)));
  return o;
}

Outcome<napi_value> parsed_user_agent_to_js(napi_env env, const ParsedUserAgent& p) {
  // Gathered in a hash map first: the key order is not part of the contract.
  const std::unordered_map<std::string_view, const std::optional<std::string>*> fields = {
      {"os_name", &p.os_name},
      {"os_version", &p.os_version},
      {"browser_name", &p.browser_name},
      {"browser_version", &p.browser_version}};
  NAPI_ASSIGN(napi_value o, new_object(env));
  for (const auto& [key, value] : fields) {
    NAPI_TRY(set(env, o, std::string(key).c_str(), option_string_to_napi(env, *value)));
  }
  return o;
}

}  // namespace tavrilo::napi
