#include "parameter_store_napi.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client_method_args.h"
#include "client_napi.h"
#include "js_values.h"
#include "module_data.h"
#include "tavrilo/value_tree_writer.h"
#include "tavrilo/client.h"
#include "tavrilo/results.h"
#include "user_napi.h"

namespace tavrilo::napi {

namespace {

constexpr napi_type_tag kParameterStoreTypeTag = {0x71c4e2a9b05d3f18ULL, 0xd2a6094be17c5f33ULL};
constexpr const char* kClass = "ParameterStore";

// Set while the binding itself instantiates the class.
thread_local bool constructing_from_native = false;

using Record = tavrilo::ParameterStore;

void finalize_record(napi_env, void* data, void*) { delete static_cast<Record*>(data); }

Outcome<Record*> unwrap_record(napi_env env, napi_value value) {
  const std::string failure = std::string("Failed to recover `") + kClass + "` type from napi value";
  napi_valuetype type = napi_undefined;
  NAPI_TRY(check(napi_typeof(env, value, &type), failure));
  if (type != napi_object) return BindingError::invalid_arg(failure);
  bool tagged = false;
  NAPI_TRY(check(napi_check_object_type_tag(env, value, &kParameterStoreTypeTag, &tagged), failure));
  if (!tagged) return BindingError::invalid_arg(failure);
  void* native = nullptr;
  NAPI_TRY(check(napi_unwrap(env, value, &native), failure));
  return static_cast<Record*>(native);
}

template <size_t N>
Outcome<std::pair<MethodArgs<N>, Record*>> receiver(napi_env env, napi_callback_info info) {
  NAPI_ASSIGN(MethodArgs<N> args, method_args<N>(env, info));
  NAPI_ASSIGN(Record* record, unwrap_record(env, args.this_arg));
  return std::make_pair(args, record);
}

napi_value construct(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 0));
    if (constructing_from_native) return args.this_arg;
    return BindingError::from_reason("Class contains no `constructor`, can not new it!");
  });
}

Outcome<napi_value> to_instance(napi_env env, Record record) {
  ModuleData* md = module_data(env);
  if (md == nullptr || md->parameter_store_constructor == nullptr) {
    return BindingError::invalid_arg(std::string("No constructor available for converting native value into class `") +
                                     kClass + "`");
  }
  napi_value constructor = nullptr;
  if (napi_status st = napi_get_reference_value(env, md->parameter_store_constructor, &constructor);
      st != napi_ok || constructor == nullptr) {
    return BindingError(st == napi_ok ? napi_generic_failure : st,
                        std::string("Failed to get constructor reference of class `") + kClass + "`");
  }
  napi_value instance = nullptr;
  constructing_from_native = true;
  napi_status st = napi_new_instance(env, constructor, 0, nullptr, &instance);
  constructing_from_native = false;
  if (st != napi_ok) return BindingError(st, std::string("Failed to construct class `") + kClass + "`");
  const std::string wrap_failure = std::string("Failed to wrap native object of class `") + kClass + "`";
  auto owned = std::make_unique<Record>(std::move(record));
  if ((st = napi_wrap(env, instance, owned.get(), finalize_record, nullptr, nullptr)) != napi_ok) {
    return BindingError(st, wrap_failure);
  }
  owned.release();
  NAPI_TRY(check(napi_type_tag_object(env, instance, &kParameterStoreTypeTag), wrap_failure));
  return instance;
}

Outcome<ParameterStoreOptions> read_options(napi_env env, napi_value value) {
  constexpr const char* kRecord = "ParameterStoreEvaluationOptionsNapi";
  ParameterStoreOptions out;
  NAPI_ASSIGN(bool absent, is_nullish(env, value));
  if (absent) return out;
  NAPI_ASSIGN_ON(std::optional<bool> flag, read_optional_bool_property(env, value, "disableExposureLogging"),
                 kRecord, "disableExposureLogging");
  out.disable_exposure_logging = flag.value_or(false);
  return out;
}

Status set_number(napi_env env, napi_value object, const char* key, double value) {
  napi_value v = nullptr;
  NAPI_TRY(check(napi_create_double(env, value, &v)));
  return set_named_value(env, object, key, v);
}

napi_value get_name(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(auto call, receiver<0>(env, info));
    return js_string(env, call.second->name);
  });
}

napi_value set_name(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(auto call, receiver<1>(env, info));
    NAPI_ASSIGN(std::string name, string_from_js(env, call.first.argv[0]));
    call.second->name = std::move(name);
    return js_undefined(env);
  });
}

// Absent numbers are left out, unlike the details of the result objects.
napi_value get_evaluation_details(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(auto call, receiver<0>(env, info));
    const eval::EvaluationDetails& d = call.second->details;
    napi_value o = nullptr;
    NAPI_TRY(check(napi_create_object(env, &o)));
    NAPI_TRY(set_named_string(env, o, "reason", d.reason));
    if (d.lcut) NAPI_TRY(set_number(env, o, "lcut", static_cast<double>(static_cast<int64_t>(*d.lcut))));
    if (d.received_at) {
      NAPI_TRY(set_number(env, o, "receivedAt", static_cast<double>(static_cast<int64_t>(*d.received_at))));
    }
    if (d.version) {
      napi_value v = nullptr;
      NAPI_TRY(check(napi_create_uint32(env, *d.version, &v)));
      NAPI_TRY(set_named_value(env, o, "version", v));
    }
    return o;
  });
}

napi_value get_value(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(auto call, receiver<2>(env, info));
    NAPI_ASSIGN(std::string parameter, string_from_js(env, call.first.argv[0]));
    NAPI_ASSIGN(std::optional<Json> fallback, option_json_value_from_napi(env, call.first.argv[1]));
    return json_to_js(env, call.second->get_value(parameter, fallback));
  });
}

Json optional_number(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(); }

napi_value to_json(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(auto call, receiver<0>(env, info));
    const Record& r = *call.second;
    Json out = Json::object();
    out["name"] = r.name;
    out["details"] = Json{{"reason", r.details.reason.str()},
                          {"lcut", optional_number(r.details.lcut)},
                          {"received_at", optional_number(r.details.received_at)},
                          {"version", r.details.version ? Json(*r.details.version) : Json()}};
    // Names are unique in the store; appending skips the tree's linear search for each.
    JsonMap parameters;
    if (r.store) {
      parameters.reserve(r.store->parameters.size());
      for (const auto& [name, parameter] : r.store->parameters) {
        parameters.emplace_back(name, specs::parameter_value_tree(parameter));
      }
    }
    out["parameters"] = Json(std::move(parameters));
    out["options"] = Json{{"disable_exposure_logging", r.options.disable_exposure_logging}};
    return json_to_js(env, out);
  });
}

}  // namespace

napi_value get_parameter_store(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(MethodArgs<3> args, method_args<3>(env, info));
    NAPI_ASSIGN(TavriloNapi* client, unwrap_client(env, args.this_arg));
    NAPI_ASSIGN(TavriloUser* user, recover_tavrilo_user(env, args.argv[0]));
    NAPI_ASSIGN(std::string name, string_from_js(env, args.argv[1]));
    NAPI_ASSIGN(ParameterStoreOptions options, read_options(env, args.argv[2]));
    return to_instance(env, client->inner->get_parameter_store(*user, name, options));
  });
}

ClassEntry parameter_store_class_entry() {
  constexpr auto kAttributes = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  constexpr auto kAccessor = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
  ClassEntry e{kClass, "", {}};
  e.records.push_back({"constructor", construct, nullptr, nullptr, napi_default, true});
  e.records.push_back({"name", nullptr, get_name, set_name, kAccessor, false});
  e.records.push_back({"getEvaluationDetails", get_evaluation_details, nullptr, nullptr, kAttributes, false});
  e.records.push_back({"getValue", get_value, nullptr, nullptr, kAttributes, false});
  e.records.push_back({"toJSON", to_json, nullptr, nullptr, kAttributes, false});
  return e;
}

}  // namespace tavrilo::napi
