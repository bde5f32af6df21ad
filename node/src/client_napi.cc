/*
 * Ties a JavaScript object to a native client record and describes the class to the runtime. The
 * constructor converts its arguments, creates the core client, moves it into a record and then
 * wraps and tags the object with it. unwrap_client is the way back from `this` to the record and
 * needs both the tag and the wrap. When the object is collected, finalize_client frees the record
 * and takes back the memory reported for it. Records come from the module's registry if there is
 * module data and from the heap if not, and must be freed the same way.
 */
#include "client_napi.h"

#include <optional>
#include <string>
#include <utility>

#include "binding_runtime.h"
#include "module_data.h"
#include "client_methods.h"
#include "client_promise_methods.h"
#include "js_adapters_napi.h"
#include "js_values.h"
#include "tavrilo/output_logger.h"
#include "sdk_metadata_napi.h"
#include "tavrilo/options.h"
#include "options_mapping.h"
#include "options_napi.h"
#include "parameter_store_napi.h"

namespace tavrilo::napi {

namespace {

// Distinguishes client objects from every other wrapped object.
constexpr napi_type_tag kClientTypeTag = {0x3f9b2e6c51d0a847ULL, 0x8c14e7a2b95d3f60ULL};

// About what a client holds natively once its background work runs, told to the garbage
// collector: unseen, dropped clients piled up by the thousand (gigabytes) before any was
// collected.
constexpr int64_t kClientNativeBytes = int64_t{4} << 20;

// `registry` is null for a record made without the module's data.
void finalize_client(napi_env env, void *data, void *registry) {
  auto *record = static_cast<TavriloNapi *>(data);
  // The hint given to napi_wrap tells how the record was allocated: one from the registry's
  // emplace has to go back through remove, one from plain `new` through delete.
  if (registry != nullptr) {
    static_cast<ClientRegistry *>(registry)->remove(record);
  } else {
    delete record;
  }
  // Takes back exactly what construct reported after its wrap succeeded; unequal amounts would
  // make the collector's figure drift with every client. `total` is there because the call needs
  // somewhere to write its result.
  int64_t total = 0;
  napi_adjust_external_memory(env, -kClientNativeBytes, &total);
}

napi_value construct(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> Outcome<napi_value> {
    NAPI_ASSIGN(CallArgs args, call_args(env, info, 2));
    // new_target is null when the function is called without `new`; `this` would then not be a
    // fresh instance to wrap.
    if (args.new_target == nullptr) {
      return BindingError::invalid_arg(
          "Class constructor TavriloNapiInternal "
          "cannot be invoked without 'new'");
    }
    // The key is converted before the options are looked at, so when both are bad the key's error
    // is the one reported.
    NAPI_ASSIGN(std::string sdk_key, string_from_js(env, args.argv[0]));
    // Undefined and null both count as no options; core_options then stays null all the way into
    // Tavrilo::create.
    NAPI_ASSIGN(bool no_options, is_nullish(env, args.argv[1]));
    std::optional<TavriloOptionsNapi> options;
    if (!no_options) {
      NAPI_ASSIGN(options, read_options(env, args.argv[1]));
    }

    // The core client spawns its background work on the process runtime; hold
    // it for the whole construction so that it cannot go away underneath.
    std::shared_ptr<AsyncRuntime> runtime = binding_runtime();
    // napi_fatal_error ends the process and does not return, so the code below can count on a
    // runtime.
    if (!runtime)
      napi_fatal_error("TavriloNapi", NAPI_AUTO_LENGTH, "No async runtime in the binding", NAPI_AUTO_LENGTH);

    if (log_level_enabled(LogLevel::Debug)) log_message("TavriloNapi", LogLevel::Debug, "TavriloNapi new");
    update_metadata(env);

    // A local record gathers the parts first, so an early return before the box exists releases
    // them by itself. Only its three pointers are moved to the box later; the box has its own
    // mutex.
    TavriloNapi record;
    std::shared_ptr<TavriloOptions> core_options;
    if (options) {
      core_options = to_core_options(*options);
      // The JavaScript client's only strong handle stays with the object; shutdown takes it.
      if (options->observability_client) {
        record.observability_client =
            std::make_shared<ObservabilityClientNapi>(std::move(*options->observability_client));
        core_options->observability_client = record.observability_client;
      }
      if (options->data_store) {
        // The record keeps no handle to the data store or the persistent storage, so the core
        // options are their owner; the observability client and the output logger are also kept in
        // the record because shutdown has to reach them.
        core_options->data_store = std::make_shared<DataStoreNapi>(std::move(*options->data_store));
      }
      if (options->persistent_storage) {
        core_options->persistent_storage =
            std::make_shared<PersistentStorageNapi>(std::move(*options->persistent_storage));
      }
      if (options->output_logger_provider) {
        record.output_logger = std::make_shared<OutputLoggerNapi>(std::move(*options->output_logger_provider));
        core_options->output_logger_provider = record.output_logger;
      }
    }
    std::shared_ptr<events::ExposureAdapter> exposure_adapter;
    if (options && options->exposure_adapter) {
      // Travels beside the core options, as an argument of its own to Tavrilo::create; null means
      // that the script gave none.
      exposure_adapter = std::make_shared<ExposureAdapterNapi>(std::move(*options->exposure_adapter));
    }
    record.inner = Tavrilo::create(std::move(sdk_key), std::move(core_options), std::move(exposure_adapter));
    runtime.reset();

    ModuleData *module = module_data(env);
    ClientRegistry *registry = nullptr;
    TavriloNapi *boxed = nullptr;
    if (module != nullptr) {
      // The first client made with this module data creates the registry, and later ones reuse it.
      if (module->clients == nullptr) module->clients = ClientRegistry::create();
      registry = module->clients;
      boxed = registry->emplace();
    } else {
      boxed = new TavriloNapi();
    }
    boxed->inner = std::move(record.inner);
    boxed->observability_client = std::move(record.observability_client);
    boxed->output_logger = std::move(record.output_logger);
    // A failed wrap attaches no finalizer, so the box has to be freed here, by the same
    // registry-or-heap choice as in finalize_client.
    if (napi_status st = napi_wrap(env, args.this_arg, boxed, finalize_client, registry, nullptr); st != napi_ok) {
      if (registry != nullptr) {
        registry->remove(boxed);
      } else {
        delete boxed;
      }
      return BindingError(st, "Failed to initialize class `constructor`");
    }
    int64_t total = 0;
    // Reported only once the finalizer is attached, so each addition has its matching subtraction.
    // One client counts as 4 << 20 = 4,194,304 bytes, ten as about 40 MiB.
    napi_adjust_external_memory(env, kClientNativeBytes, &total);
    // On failure the box is not freed here: the wrap already stands, so the finalizer will free
    // it, and doing both would free it twice.
    if (napi_status st = napi_type_tag_object(env, args.this_arg, &kClientTypeTag); st != napi_ok) {
      return BindingError(st, "Failed to initialize class `constructor`");
    }
    return args.this_arg;
  });
}

}  // namespace

Outcome<TavriloNapi *> unwrap_client(napi_env env, napi_value this_arg) {
  constexpr const char *kFailure =
      "Failed to unwrap exclusive reference of "
      "`TavriloNapiInternal` type from napi value";
  napi_valuetype type = napi_undefined;
  if (napi_status st = napi_typeof(env, this_arg, &type); st != napi_ok) return BindingError(st, kFailure);
  // Ruled out first, so that a primitive or a function gets the same message as a foreign object.
  if (type != napi_object) return BindingError(napi_invalid_arg, kFailure);
  bool tagged = false;
  if (napi_status st = napi_check_object_type_tag(env, this_arg, &kClientTypeTag, &tagged); st != napi_ok) {
    return BindingError(st, kFailure);
  }
  if (!tagged) return BindingError(napi_invalid_arg, kFailure);
  // Comes after the tag check, since napi_unwrap returns whatever pointer was wrapped and the cast
  // below would take another class's data for a client. The caller gets a borrowed pointer, good
  // only while the object is alive.
  void *native = nullptr;
  if (napi_status st = napi_unwrap(env, this_arg, &native); st != napi_ok) return BindingError(st, kFailure);
  return static_cast<TavriloNapi *>(native);
}

ClassEntry client_class_entry() {
  namespace m = client_methods;
  struct Member {
    const char *name;
    napi_callback method;
  };
  // Sorted by code point, `constructor` among them; the subscription members
  // follow.
  const Member members[] = {
      {"__INTERNAL_getDynamicConfig", m::internal_get_dynamic_config},
      {"__INTERNAL_getExperiment", m::internal_get_experiment},
      {"__INTERNAL_getExperimentByGroupIdAdvanced", m::internal_get_experiment_by_group_id_advanced},
      {"__INTERNAL_getExperimentByGroupName", m::internal_get_experiment_by_group_name},
      {"__INTERNAL_getFeatureGate", m::internal_get_feature_gate},
      {"__INTERNAL_getLayer", m::internal_get_layer},
      {"__INTERNAL_logLayerParamExposure", m::internal_log_layer_param_exposure},
      {"checkGate", m::check_gate},
      {"constructor", construct},
      {"flushDiagnostics", promise_methods::flush_diagnostics},
      {"flushEvents", promise_methods::flush_events},
      {"flushExposures", promise_methods::flush_exposures},
      {"forwardLogLineEvent", m::forward_log_line_event},
      {"getAutotuneList", m::get_autotune_list},
      {"getClientInitializeResponse", m::get_client_initialize_response},
      {"getDeliveryQueueStats", m::get_delivery_queue_stats},
      {"getDynamicConfigList", m::get_dynamic_config_list},
      {"getExperimentGroups", m::get_experiment_groups},
      {"getExperimentList", m::get_experiment_list},
      {"getExposureDeliveryStats", m::get_exposure_delivery_stats},
      {"getFeatureGateList", m::get_feature_gate_list},
      {"getFieldsNeededForDynamicConfig", m::get_fields_needed_for_dynamic_config},
      {"getFieldsNeededForExperiment", m::get_fields_needed_for_experiment},
      {"getFieldsNeededForGate", m::get_fields_needed_for_gate},
      {"getFieldsNeededForLayer", m::get_fields_needed_for_layer},
      {"getLayerList", m::get_layer_list},
      {"getParameterStore", get_parameter_store},
      {"getParameterStoreList", m::get_parameter_store_list},
      {"getParsedUserAgentValueForUser", m::get_parsed_user_agent_value_for_user},
      {"identify", m::identify},
      {"initialize", promise_methods::initialize},
      {"logEvent", m::log_event},
      {"manuallyLogDynamicConfigExposure", m::manually_log_dynamic_config_exposure},
      {"manuallyLogExperimentExposure", m::manually_log_experiment_exposure},
      {"manuallyLogFeatureGateExposure", m::manually_log_feature_gate_exposure},
      {"manuallyLogLayerParamExposure", m::manually_log_layer_param_exposure},
      {"overrideDynamicConfig", m::override_dynamic_config},
      {"overrideExperiment", m::override_experiment},
      {"overrideExperimentByGroupName", m::override_experiment_by_group_name},
      {"overrideGate", m::override_gate},
      {"overrideLayer", m::override_layer},
      {"overrideParameterStore", m::override_parameter_store},
      {"removeAllOverrides", m::remove_all_overrides},
      {"removeDynamicConfigOverride", m::remove_dynamic_config_override},
      {"removeExperimentOverride", m::remove_experiment_override},
      {"removeGateOverride", m::remove_gate_override},
      {"removeLayerOverride", m::remove_layer_override},
      {"removeParameterStoreOverride", m::remove_parameter_store_override},
      {"shutdown", promise_methods::shutdown},
      {"__INTERNAL_subscribe", m::internal_subscribe},
      {"unsubscribe", m::unsubscribe},
      {"unsubscribeAll", m::unsubscribe_all},
      {"unsubscribeById", m::unsubscribe_by_id},
  };
  ClassEntry e{"TavriloNapiInternal", "", {}};
  for (const Member &member : members) {
    // Compared as a string_view because == on two character pointers would compare addresses, not
    // text. The flag is true for the one entry that carries `construct`.
    const bool ctor = std::string_view(member.name) == "constructor";
    // napi_default_jsproperty makes a property writable, enumerable and configurable, so scripts
    // can replace a member or see it when listing properties.
    e.records.push_back({member.name, member.method, nullptr, nullptr, napi_default_jsproperty, ctor});
  }
  return e;
}

}  // namespace tavrilo::napi
