#include "napi_class.h"

namespace tavrilo::napi {

Outcome<napi_ref> define_class(napi_env env, napi_value exports, const ClassEntry& entry) {
  napi_callback constructor = nullptr;
  std::vector<napi_property_descriptor> descriptors;
  for (const PropertyRecord& r : entry.records) {
    if (r.is_constructor) {
      constructor = r.method;
      continue;
    }
    napi_property_descriptor d{};
    d.utf8name = r.name.c_str();
    d.method = r.method;
    d.getter = r.getter;
    d.setter = r.setter;
    d.attributes = r.attributes;
    descriptors.push_back(d);
  }
  if (constructor == nullptr) return BindingError::invalid_arg("Class `" + entry.js_name + "` has no constructor");
  napi_value cls = nullptr;
  napi_status st = napi_define_class(env, entry.js_name.data(), entry.js_name.size(), constructor, nullptr,
                                     descriptors.size(), descriptors.data(), &cls);
  if (st != napi_ok) return BindingError(st, "Failed to define class `" + entry.js_name + "`");
  napi_ref ref = nullptr;
  if ((st = napi_create_reference(env, cls, 1, &ref)) != napi_ok) {
    return BindingError(st, "Failed to create constructor reference of class `" + entry.js_name + "`");
  }
  napi_value target = exports;
  if (!entry.ns.empty()) {
    bool has = false;
    if ((st = napi_has_named_property(env, exports, entry.ns.c_str(), &has)) != napi_ok) return BindingError(st, "");
    if (has) {
      st = napi_get_named_property(env, exports, entry.ns.c_str(), &target);
    } else if ((st = napi_create_object(env, &target)) == napi_ok) {
      st = napi_set_named_property(env, exports, entry.ns.c_str(), target);
    }
    if (st != napi_ok) return BindingError(st, "Failed to create namespace `" + entry.ns + "`");
  }
  if ((st = napi_set_named_property(env, target, entry.js_name.c_str(), cls)) != napi_ok) {
    return BindingError(st, "Failed to export class `" + entry.js_name + "`");
  }
  return ref;
}

Outcome<CallArgs> call_args(napi_env env, napi_callback_info info, size_t count) {
  CallArgs args;
  args.argv.resize(count);
  size_t argc = count;
  napi_status st = napi_get_cb_info(env, info, &argc, args.argv.data(), &args.this_arg, &args.data);
  if (st != napi_ok) return BindingError(st, "Failed to read the call's arguments");
  if ((st = napi_get_new_target(env, info, &args.new_target)) != napi_ok) return BindingError(st, "");
  return args;
}

Outcome<napi_value> js_undefined(napi_env env) {
  napi_value out = nullptr;
  if (napi_status st = napi_get_undefined(env, &out); st != napi_ok) return BindingError(st, "");
  return out;
}

}  // namespace tavrilo::napi
