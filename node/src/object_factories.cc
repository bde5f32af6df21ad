#include "object_factories.h"

#include <string>
#include <vector>

#include "module_data.h"

namespace tavrilo::napi {

namespace {

using Keys = std::vector<const char*>;

// Keys are plain identifiers: they are written into the factory's source as they are.
const Keys& keys_of(Shape shape) {
  static const Keys kShapes[] = {
      {"reason", "lcut", "received_at", "version"},
      {"gate", "gateValue", "ruleID"},
      {"name", "value", "ruleID", "idType", "details"},
      {"name", "ruleID", "idType", "details"},
      {"name", "value", "ruleID", "idType", "details"},
      {"name", "ruleID", "idType", "details", "groupName", "isExperimentActive"},
      {"name", "value", "ruleID", "idType", "details", "groupName", "isExperimentActive"},
      {"name", "ruleID", "idType", "details", "groupName", "isExperimentActive", "secondaryExposures"},
      {"name", "value", "ruleID", "idType", "details", "groupName", "isExperimentActive", "secondaryExposures"},
      {"name", "ruleID", "idType", "details", "groupName", "isExperimentActive", "allocatedExperimentName",
       "__exposure"},
      {"name", "value", "ruleID", "idType", "details", "groupName", "isExperimentActive", "allocatedExperimentName",
       "__exposure"},
      {"name", "ruleID", "idType", "details", "groupName", "isExperimentActive", "allocatedExperimentName",
       "secondaryExposures", "__exposure"},
      {"name", "value", "ruleID", "idType", "details", "groupName", "isExperimentActive", "allocatedExperimentName",
       "secondaryExposures", "__exposure"},
  };
  static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == static_cast<size_t>(Shape::kCount));
  return kShapes[static_cast<size_t>(shape)];
}

constexpr size_t kMaxValues = 10;

// "(function (v0, v1) { return { name: v0, value: v1 }; })"
std::string factory_source(const Keys& keys) {
  std::string params, body;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string v = "v" + std::to_string(i);
    params += (i ? ", " : "") + v;
    body += std::string(i ? ", " : "") + keys[i] + ": " + v;
  }
  return "(function (" + params + ") { return { " + body + " }; })";
}

}  // namespace

size_t shape_size(Shape shape) { return keys_of(shape).size(); }

const std::vector<const char*>& shape_keys(Shape shape) { return keys_of(shape); }

Outcome<napi_value> ObjectFactories::compiled(napi_env env, napi_ref& ref, const std::string& source) {
  napi_value fn = nullptr;
  if (ref != nullptr && napi_get_reference_value(env, ref, &fn) == napi_ok && fn != nullptr) return fn;
  constexpr const char* kFailure = "Failed to compile a binding function";
  if (source.empty()) return BindingError(napi_generic_failure, kFailure);
  napi_value script = nullptr;
  NAPI_TRY(check(napi_create_string_utf8(env, source.data(), source.size(), &script), kFailure));
  NAPI_TRY(check(napi_run_script(env, script, &fn), kFailure));
  if (ref == nullptr) NAPI_TRY(check(napi_create_reference(env, fn, 1, &ref), kFailure));
  return fn;
}

Outcome<napi_value> ObjectFactories::get(napi_env env, Shape shape) {
  napi_ref& ref = refs_[static_cast<size_t>(shape)];
  if (ref == nullptr) return compiled(env, ref, factory_source(keys_of(shape)));
  return compiled(env, ref, std::string());
}

Outcome<napi_value> ObjectFactories::reader(napi_env env, const Key* keys, size_t count) {
  if (reader_ != nullptr) return compiled(env, reader_, std::string());
  std::string body;
  for (size_t i = 0; i < count; ++i) body += std::string(i ? ", " : "") + "o." + key_text(keys[i]);
  return compiled(env, reader_, "(function (o) { return [" + body + "]; })");
}

void ObjectFactories::release(napi_env env) {
  for (napi_ref& ref : refs_) {
    if (ref != nullptr) napi_delete_reference(env, ref);
    ref = nullptr;
  }
  if (reader_ != nullptr) napi_delete_reference(env, reader_);
  reader_ = nullptr;
}

Outcome<napi_value> make_object(napi_env env, Shape shape, const napi_value* values) {
  ModuleData* data = module_data(env);
  if (data == nullptr) return BindingError::invalid_arg("The module is not registered in this environment");
  NAPI_ASSIGN(napi_value fn, data->factories.get(env, shape));
  napi_value receiver = nullptr;
  NAPI_TRY(check(napi_get_undefined(env, &receiver)));
  const size_t n = shape_size(shape);
  if (n > kMaxValues) return BindingError::invalid_arg("Too many values for one result object");
  napi_value out = nullptr;
  NAPI_TRY(check(napi_call_function(env, receiver, fn, n, values, &out), "Failed to create a result object"));
  return out;
}

}  // namespace tavrilo::napi
