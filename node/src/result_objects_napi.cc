/*
 * Turns evaluation results into JavaScript objects. A result function first asks `template_for`
 * for a compiled function that makes this very outcome: one callback describes the outcome as a
 * key, another spells out its object literal. When there is no such function, the members are
 * gathered in `Fields` instead, so both descriptions must agree in members and order. Filled
 * secondary exposures and a layer's exposure object vary by call and are passed as arguments.
 * Layer exposure records live in a registry of the environment, which also decides whether an
 * object handed back is one of them.
 */
#include "result_objects_napi.h"

#include <unordered_map>
#include <utility>

#include "js_values.h"
#include "tavrilo/json.h"
#include "module_data.h"
#include "object_factories.h"
#include "result_templates.h"
#include "tavrilo/output_logger.h"

namespace tavrilo::napi {

namespace {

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
  // JavaScript numbers are doubles, so a 64-bit value above 2^53 may be rounded.
  NAPI_TRY(check(napi_create_double(env, static_cast<double>(*value), &out)));
  return out;
}

Outcome<napi_value> interned_to_js(napi_env env, const InternedString& s) { return js_string(env, s.as_str()); }

Outcome<napi_value> optional_interned_to_js(napi_env env, const eval::SpecRef<InternedString>* s) {
  // A null pointer (no result) and an empty reference (a result without this field) both become
  // null.
  if (s == nullptr || !*s) return js_null(env);
  return interned_to_js(env, **s);
}

Status set(napi_env env, napi_value object, const char* key, Outcome<napi_value> value) {
  // A failed conversion returns its error here, so callers can nest the conversion in the
  // argument.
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
    // Values are matched to keys by position, so a missing or extra one would shift the rest under
    // wrong names. The check sees the count and not the order, which the `add` calls must keep.
    if (count_ != shape_size(shape)) return BindingError::invalid_arg("A result object's values do not fit its shape");
    return make_object(env_, shape, values_);
  }

 private:
  // Fits the largest result, a layer: name, value, ruleID, idType and details (5), groupName and
  // isExperimentActive (7), the delegate (8), secondary exposures (9) and the exposure (10).
  static constexpr size_t kMax = 10;
  napi_env env_;
  napi_value values_[kMax] = {};
  size_t count_ = 0;
};

bool has_object_value(const eval::EvaluatorResult* r) {
  // A value that is not an object counts as absent. Shape, key and members all depend on this one
  // test, which keeps them in step.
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

// ---- Results made by a compiled outcome (result_templates.h)

// Walks a shape's keys while its members are written.
class ShapeWriter {
 public:
  // The constructor opens the literal, and `done` must close it. Between them, `next` writes one
  // key and returns the writer, and the caller writes exactly one value to it.
  ShapeWriter(LiteralWriter& w, Shape shape) : w_(w), keys_(shape_keys(shape)) { w_.open(); }
  LiteralWriter& next() {
    // Too many members fail the literal instead of reading past the keys; `done` does the same for
    // too few.
    if (i_ == keys_.size()) {
      w_.fail();
      return w_;
    }
    w_.key(keys_[i_++]);
    return w_;
  }
  void done() {
    if (i_ != keys_.size()) w_.fail();
    w_.close();
  }

 private:
  LiteralWriter& w_;
  const std::vector<const char*>& keys_;
  size_t i_ = 0;
};

void key_interned(OutcomeKey& k, const eval::SpecRef<InternedString>* s) {
  const bool present = s != nullptr && *s;
  // The flag goes in first so that an absent string (0) differs from a present empty one (1, then
  // the text) and the entries after it cannot be misread.
  k.add(present ? uint64_t{1} : uint64_t{0});
  if (present) k.add_text((*s)->as_str(), (*s)->hash());
}

void write_interned(LiteralWriter& w, const eval::SpecRef<InternedString>* s) {
  if (s == nullptr || !*s) return w.null();
  w.text((*s)->as_str());
}

void write_optional_number(LiteralWriter& w, const std::optional<uint64_t>& n) {
  if (!n) return w.null();
  w.number(static_cast<double>(*n));
}

void write_details(LiteralWriter& w, const eval::EvaluationDetails& d) {
  ShapeWriter s(w, Shape::Details);
  // The order is that of `details_to_js`: reason, lcut, received_at, version; missing numbers are
  // written as null.
  s.next().text(d.reason);
  write_optional_number(s.next(), d.lcut);
  write_optional_number(s.next(), d.received_at);
  write_optional_number(s.next(), d.version ? std::optional<uint64_t>(*d.version) : std::nullopt);
  s.done();
}

std::optional<uint64_t> optional_u64(const std::optional<uint32_t>& n) {
  return n ? std::optional<uint64_t>(*n) : std::nullopt;
}

// The shape, the name, the rule (its ID and value), the ID type and the details.
void key_common(OutcomeKey& k, Shape shape, std::string_view name, const eval::EvaluationDetails& d,
                const eval::EvaluatorResult* r) {
  // Whatever the literal spells out must also be in the key. A field written but not keyed would
  // let one outcome get the object of another.
  k.add(static_cast<uint64_t>(shape));
  k.add_text(name);
  k.add(r != nullptr ? uint64_t{1} : uint64_t{0});
  if (r != nullptr) {
    k.add(r->bool_value ? uint64_t{1} : uint64_t{0});
    // The object is keyed by its address and not by its content, so equal objects at two addresses
    // count as two outcomes.
    k.add(has_object_value(r) ? reinterpret_cast<uintptr_t>(r->json_value->object()) : uint64_t{0});
    key_interned(k, &r->rule_id);
    k.add(r->rule_id_suffix != nullptr ? uint64_t{1} : uint64_t{0});
    if (r->rule_id_suffix != nullptr) k.add_text(r->rule_id_suffix);
    key_interned(k, &r->id_type);
  }
  // A fixed reason text is hashed by where it lies; its text is still compared.
  const std::string_view reason = d.reason.view();
  if (d.reason.is_static()) {
    k.add_text(reason, reinterpret_cast<uintptr_t>(reason.data()));
  } else {
    k.add_text(reason);
  }
  k.add_optional(d.lcut);
  k.add_optional(d.received_at);
  k.add_optional(optional_u64(d.version));
}

// name, value (object values only), ruleID, idType, details: add_common_keys's members.
void write_common(ShapeWriter& s, std::string_view name, const eval::EvaluationDetails& d,
                  const eval::EvaluatorResult* r) {
  s.next().text(name);
  // Written under the same test that chose the shape; otherwise the object would land under
  // `ruleID`.
  if (has_object_value(r)) s.next().json(*r->json_value->object());
  s.next().text(rule_id_text(r));
  write_interned(s.next(), r ? &r->id_type : nullptr);
  write_details(s.next(), d);
}

void key_experiment(OutcomeKey& k, const eval::EvaluatorResult* r) {
  // Nothing to add without a result: `key_common` has already recorded that with a 0.
  if (r == nullptr) return;
  key_interned(k, &r->group_name);
  k.add(r->is_experiment_active ? uint64_t{1} : uint64_t{0});
  // Only emptiness is keyed. An empty list is part of the literal and a filled one is an argument,
  // so these need two functions, but two filled lists can share one.
  k.add(r->secondary_exposures.empty() ? uint64_t{0} : uint64_t{1});
}

// groupName, isExperimentActive: add_experiment_keys's members.
void write_experiment(ShapeWriter& s, const eval::EvaluatorResult* r) {
  write_interned(s.next(), r ? &r->group_name : nullptr);
  if (r != nullptr) {
    s.next().boolean(r->is_experiment_active);
  } else {
    s.next().null();
  }
}

// Secondary exposures vary by user: an empty list is written, others are an argument.
void write_secondary(LiteralWriter& w, const eval::EvaluatorResult& r) {
  if (r.secondary_exposures.empty()) return w.empty_array();
  w.argument();
}

// The compiled function of this outcome, or null (then the object is built member by member).
template <class Key, class Write>
Outcome<napi_value> template_for(napi_env env, const eval::EvaluatorResult* r, Key&& key, Write&& write) {
  ResultTemplates* t = result_templates(env);
  // A null function is not an error: callers then build the object through `Fields`.
  if (t == nullptr) return static_cast<napi_value>(nullptr);
  // The key object belongs to the templates and is filled here for one lookup, so `key` must not
  // start another lookup itself.
  OutcomeKey& k = t->scratch_key();
  key(k);
  return t->find(env, k, has_object_value(r) ? &*r->json_value : nullptr, write);
}

// Runs when the JavaScript object goes away. `registry` is the hint given to `napi_wrap`, so the
// record is removed from the registry it was added to.
void finalize_layer_exposure(napi_env, void* data, void* registry) {
  static_cast<LayerRecords*>(registry)->remove(static_cast<LayerExposureRecord*>(data));
}

napi_value construct_layer_exposure(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    // JavaScript's `new` reaches this same callback; the flag is what tells the two apart.
    if (constructing_from_native) return args.this_arg;
    return BindingError::from_reason("Class contains no `constructor`, can not new it!");
  });
}

}  // namespace

Outcome<napi_value> layer_exposure_to_js(napi_env env, LayerExposureRecord data) {
  ModuleData* md = module_data(env);
  if (md == nullptr || md->layer_param_exposure_data_constructor == nullptr) {
    return BindingError::invalid_arg(std::string("No constructor available for converting native value into class `") +
                                     kLayerExposureClass + "`");
  }
  napi_value constructor = nullptr;
  if (napi_status st = napi_get_reference_value(env, md->layer_param_exposure_data_constructor, &constructor);
      st != napi_ok || constructor == nullptr) {
    // A null handle can come with an ok status, so that case gets a generic failure and the error
    // does not say ok.
    return BindingError(st == napi_ok ? napi_generic_failure : st,
                        std::string("Failed to get constructor reference of class `") + kLayerExposureClass + "`");
  }
  napi_value instance = nullptr;
  // `napi_new_instance` runs the constructor before it returns, so the flag is needed for that
  // call alone. It is cleared before the status is checked, so a failed construction does not
  // leave `new` allowed for scripts.
  constructing_from_native = true;
  napi_status st = napi_new_instance(env, constructor, 0, nullptr, &instance);
  constructing_from_native = false;
  if (st != napi_ok) return BindingError(st, std::string("Failed to construct class `") + kLayerExposureClass + "`");
  if (md->layer_records == nullptr) md->layer_records = LayerRecords::create();
  // The registry holds the record from here on; the JavaScript object carries just its address.
  LayerExposureRecord* boxed = md->layer_records->add(std::move(data));
  if ((st = napi_wrap(env, instance, boxed, finalize_layer_exposure, md->layer_records, nullptr)) != napi_ok) {
    // With the wrap failed, no finalizer will run for this record, so it is removed by hand.
    md->layer_records->remove(boxed);
    return BindingError(st, std::string("Failed to wrap native object of class `") + kLayerExposureClass + "`");
  }
  return instance;
}

std::string rule_id_text(const eval::EvaluatorResult* r) {
  // Rule `abc` with suffix `10` gives `abc:10`, without a suffix `abc`; no result or no rule gives
  // an empty text.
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
  // A value that is not an object becomes an empty object, not null.
  if (object == nullptr) return new_object(env);
  return json_to_js(env, *object);
}

// With `maker` set the caller gets the compiled function itself, which makes the object when
// called. If there is no compiled function it gets the finished object, so a caller that sets
// `maker` must be ready for both.
Outcome<napi_value> gate_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                      const eval::EvaluatorResult* r, bool maker) {
  NAPI_ASSIGN(napi_value fn, template_for(
                                 env, r, [&](OutcomeKey& k) { key_common(k, Shape::Gate, name, details, r); },
                                 [&](LiteralWriter& w) {
                                   ShapeWriter s(w, Shape::Gate);
                                   s.next().text(name);
                                   // No result counts as a gate that is off.
                                   s.next().boolean(r != nullptr && r->bool_value);
                                   s.next().text(rule_id_text(r));
                                   write_interned(s.next(), r ? &r->id_type : nullptr);
                                   write_details(s.next(), details);
                                   s.done();
                                 }));
  if (fn != nullptr) return maker ? fn : ResultTemplates::make(env, fn, nullptr, 0);
  // Same members in the same order as the literal above; a change to one needs the same change in
  // the other.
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
                                                const eval::EvaluatorResult* r, bool maker) {
  // With an object value the shape has a `value` key; otherwise the property is missing altogether
  // rather than null.
  const Shape shape = has_object_value(r) ? Shape::ConfigWithValue : Shape::Config;
  NAPI_ASSIGN(napi_value fn, template_for(
                                 env, r, [&](OutcomeKey& k) { key_common(k, shape, name, details, r); },
                                 [&](LiteralWriter& w) {
                                   ShapeWriter s(w, shape);
                                   write_common(s, name, details, r);
                                   s.done();
                                 }));
  if (fn != nullptr) return maker ? fn : ResultTemplates::make(env, fn, nullptr, 0);
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  return f.object(shape);
}

Outcome<napi_value> experiment_result_to_js(napi_env env, std::string_view name,
                                            const eval::EvaluationDetails& details,
                                            const eval::EvaluatorResult* r, bool maker) {
  const bool value = has_object_value(r);
  // The key for secondary exposures exists whenever there is a result, even with an empty list,
  // and is missing without one.
  const Shape shape = r == nullptr ? (value ? Shape::ExperimentWithValue : Shape::Experiment)
                                   : (value ? Shape::ExperimentWithValueAndSecondary : Shape::ExperimentWithSecondary);
  NAPI_ASSIGN(napi_value fn, template_for(
                                 env, r,
                                 [&](OutcomeKey& k) {
                                   key_common(k, shape, name, details, r);
                                   key_experiment(k, r);
                                 },
                                 [&](LiteralWriter& w) {
                                   ShapeWriter s(w, shape);
                                   write_common(s, name, details, r);
                                   write_experiment(s, r);
                                   if (r != nullptr) write_secondary(s.next(), *r);
                                   s.done();
                                 }));
  if (fn != nullptr) {
    // With an empty list the literal is complete and the function takes no arguments. With a
    // filled one the function needs this user's list, so it is called here and even a `maker`
    // caller gets the finished object.
    if (r == nullptr || r->secondary_exposures.empty()) return maker ? fn : ResultTemplates::make(env, fn, nullptr, 0);
    NAPI_ASSIGN(napi_value secondary, secondary_exposures_to_js(env, r->secondary_exposures));
    return ResultTemplates::make(env, fn, &secondary, 1);
  }
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  NAPI_TRY(add_experiment_keys(env, f, r));
  if (r != nullptr) NAPI_TRY(f.add(secondary_exposures_to_js(env, r->secondary_exposures)));
  return f.object(shape);
}

Outcome<napi_value> layer_result_to_js(napi_env env, std::string_view name, const eval::EvaluationDetails& details,
                                       const eval::EvaluatorResult* r, napi_value exposure,
                                       bool maker) {
  const bool value = has_object_value(r);
  const Shape shape = r == nullptr ? (value ? Shape::LayerWithValue : Shape::Layer)
                                   : (value ? Shape::LayerWithValueAndSecondary : Shape::LayerWithSecondary);
  NAPI_ASSIGN(napi_value fn, template_for(
                                 env, r,
                                 [&](OutcomeKey& k) {
                                   key_common(k, shape, name, details, r);
                                   key_experiment(k, r);
                                   // The delegate is written into the literal, so it must be part
                                   // of the key, beyond what an experiment needs.
                                   key_interned(k, r ? &r->config_delegate : nullptr);
                                 },
                                 [&](LiteralWriter& w) {
                                   ShapeWriter s(w, shape);
                                   write_common(s, name, details, r);
                                   write_experiment(s, r);
                                   write_interned(s.next(), r ? &r->config_delegate : nullptr);
                                   if (r != nullptr) write_secondary(s.next(), *r);
                                   // The exposure object is handed in with the call, so it is an
                                   // argument and is not keyed.
                                   s.next().argument();
                                   s.done();
                                 }));
  if (fn != nullptr) {
    // The arguments in the order the literal names them: secondary exposures, then `__exposure`.
    napi_value args[2] = {};
    size_t count = 0;
    if (r != nullptr && !r->secondary_exposures.empty()) {
      NAPI_ASSIGN(args[count++], secondary_exposures_to_js(env, r->secondary_exposures));
    }
    // No secondary exposures: the function's one parameter is the exposure, which the caller then
    // passes itself, so `exposure` is not used here.
    if (maker && count == 0) return fn;
    // With secondary exposures `args` is {secondary, exposure} and the count is 2; without them it
    // is {exposure} and 1.
    args[count++] = exposure;
    return ResultTemplates::make(env, fn, args, count);
  }
  Fields f(env);
  NAPI_TRY(add_common_keys(env, f, name, details, r));
  NAPI_TRY(add_experiment_keys(env, f, r));
  NAPI_TRY(f.add(optional_interned_to_js(env, r ? &r->config_delegate : nullptr)));
  if (r != nullptr) NAPI_TRY(f.add(secondary_exposures_to_js(env, r->secondary_exposures)));
  NAPI_TRY(f.add(Outcome<napi_value>(exposure)));
  return f.object(shape);
}

Outcome<const LayerExposureRecord*> unwrap_layer_param_exposure_data(napi_env env, napi_value value) {
  static constexpr std::string_view failure = "Failed to recover `LayerParamExposureData` type from napi value";
  napi_valuetype type;
  NAPI_TRY(check(napi_typeof(env, value, &type), failure));
  if (type != napi_object) return BindingError::invalid_arg(std::string(failure));
  // Only a live box of this environment's records is one: another module's wrapped object,
  // a user or a forged object is refused without its memory being read.
  void* native = nullptr;
  if (napi_unwrap(env, value, &native) != napi_ok) return BindingError::invalid_arg(std::string(failure));
  ModuleData* md = module_data(env);
  // Looks the address up among the live records and gives back a borrowed pointer; it holds until
  // the JavaScript object is collected and the finalizer removes the record.
  const LayerExposureRecord* record =
      md != nullptr && md->layer_records != nullptr ? md->layer_records->find(native) : nullptr;
  if (record == nullptr) return BindingError::invalid_arg(std::string(failure));
  return record;
}

ClassEntry layer_param_exposure_data_class_entry() {
  ClassEntry e{kLayerExposureClass, "", {}};
  e.records.push_back({"constructor", construct_layer_exposure, nullptr, nullptr, napi_default, true});
  return e;
}

Outcome<napi_value> raw_evaluation_to_js(napi_env env, std::string_view text) {
  ordered_json parsed;
  json::JsonStatus st = json::parse_json_tree(text, &parsed);
  // Text that does not parse is logged and gives an empty object, so the caller sees no error.
  if (!st.ok()) {
    if (log_level_enabled(LogLevel::Error)) {
      log_message("RawEvaluationCompatNapi", LogLevel::Error, "Failed to parse raw evaluation JSON: " + st.to_string());
    }
    return new_object(env);
  }
  // Valid JSON of another kind, such as `[1]` or `5`, also gives an empty object, without a log
  // line.
  if (!parsed.is_object()) return new_object(env);
  return json_to_js(env, parsed);
}

Outcome<napi_value> experiment_groups_to_js(napi_env env, std::optional<bool> is_experiment_active,
                                            const std::vector<ExperimentGroupView>& groups) {
  NAPI_ASSIGN(napi_value o, new_object(env));
  // The property is left out when the state is unknown, not set to null.
  if (is_experiment_active) NAPI_TRY(set(env, o, "isExperimentActive", js_bool(env, *is_experiment_active)));
  ArrayWriter array;
  NAPI_TRY(check(napi_create_array_with_length(env, groups.size(), &array.array)));
  for (size_t i = 0; i < groups.size(); ++i) {
    const ExperimentGroupView& g = groups[i];
    NAPI_ASSIGN(napi_value group, new_object(env));
    NAPI_TRY(set(env, group, "groupName", js_string(env, g.group_name)));
    NAPI_TRY(set(env, group, "ruleId", js_string(env, g.rule_id)));
    NAPI_TRY(set(env, group, "idType", js_string(env, g.id_type)));
    // A missing or non-object return value is shown as an empty object.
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
    // `c_str` needs a terminated string, which a string_view does not promise, hence the copy.
    NAPI_TRY(set(env, o, std::string(key).c_str(), option_string_to_napi(env, *value)));
  }
  return o;
}

}  // namespace tavrilo::napi
