// Module registration: what `napi_register_module_v1` puts on `exports`, in a fixed order.
// Registration is explicit rather than from static initialisers, whose order across
// translation units is undefined.
#include <node_api.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding_error.h"
#include "binding_runtime.h"
#include "module_data.h"
#include "module_functions.h"
#include "napi_class.h"
#include "parameter_store_napi.h"
#include "result_objects_napi.h"
#include "sdk_metadata_napi.h"
#include "client_napi.h"
#include "fast_calls_napi.h"
#include "forward_proxy_napi.h"
#include "user_napi.h"

namespace tavrilo::napi {

namespace {

// Environments that have the module loaded; the last one to go releases the runtime.
std::atomic<int> live_environments{0};

std::mutex runtime_mu;
// Emptied when the last environment goes, so a later load in the same process fills it again.
std::shared_ptr<AsyncRuntime> runtime_slot;  // set once per load, guarded by runtime_mu

// Process-wide start-up: the SDK metadata and the runtime every asynchronous method runs on.
Status module_init() {
  update_metadata(nullptr);
  Result<std::shared_ptr<AsyncRuntime>> runtime = TavriloRuntime::get_shared_async_runtime();
  if (!runtime.ok()) return BindingError::from_reason(runtime.error().to_string());
  std::lock_guard<std::mutex> lock(runtime_mu);
  // A further environment loading while the slot is filled keeps the runtime already there, so all
  // of them share one.
  if (!runtime_slot) runtime_slot = std::move(runtime).value();
  return ok_status();
}

// Runs when Node drops the instance data. Any field may still be null here: registration fills the
// constructors one at a time and may stop early, and the registries are made on first use. Hence
// the check before each release.
void finalize_module_data(napi_env env, void* data, void*) {
  auto* d = static_cast<ModuleData*>(data);
  if (d->tavrilo_user_constructor != nullptr) napi_delete_reference(env, d->tavrilo_user_constructor);
  if (d->client_constructor != nullptr) napi_delete_reference(env, d->client_constructor);
  if (d->layer_param_exposure_data_constructor != nullptr) {
    napi_delete_reference(env, d->layer_param_exposure_data_constructor);
  }
  if (d->parameter_store_constructor != nullptr) napi_delete_reference(env, d->parameter_store_constructor);
  if (d->forward_proxy_provider_constructor != nullptr) napi_delete_reference(env, d->forward_proxy_provider_constructor);
  if (d->users != nullptr) d->users->release();
  if (d->clients != nullptr) d->clients->release();
  if (d->layer_records != nullptr) d->layer_records->release();
  // These members hold state tied to the environment, so they are released explicitly while `env`
  // is at hand; their destructors are not given it.
  d->keys.release(env);
  d->factories.release(env);
  d->templates.release(env);
  d->receiver.release(env);
  if (d->user_slot_buffer != nullptr) napi_delete_reference(env, d->user_slot_buffer);
  if (d->layer_record_slot_buffer != nullptr) napi_delete_reference(env, d->layer_record_slot_buffer);
  if (d->user_slot_of != nullptr) napi_delete_reference(env, d->user_slot_of);
  // Last, since every step above reads through `d`. It also destroys the members held by value,
  // such as the layer outcomes and the numbered records.
  delete d;
}

void cleanup_environment(void*) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last environment.
  // With two loaded, the first to go sees 2 and leaves the runtime alone; the second sees 1 and
  // drops it.
  if (live_environments.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard<std::mutex> lock(runtime_mu);
    // Gives up only the module's own share: a caller still holding a pointer from binding_runtime
    // keeps the runtime alive until it lets go.
    runtime_slot.reset();
  }
}

struct EnumMember {
  const char* name;
  int32_t value;
};

// Builds a plain object mapping names to numbers, with no reverse mapping from number to name.
// `enum_name` serves the error text only; the name on `exports` comes from the export table.
Outcome<napi_value> create_enum(napi_env env, const char* enum_name, const std::vector<EnumMember>& members) {
  napi_value object = nullptr;
  if (napi_status st = napi_create_object(env, &object); st != napi_ok) {
    return BindingError(st, "Failed to create napi object");
  }
  for (const EnumMember& m : members) {
    napi_value v = nullptr;
    napi_status st = napi_create_int32(env, m.value, &v);
    // Skipped when the number could not be created, so a null value is never passed on and the
    // first failing status is the one reported.
    if (st == napi_ok) st = napi_set_named_property(env, object, m.name, v);
    if (st != napi_ok) return BindingError(st, std::string("Failed to define enum `") + enum_name + "`");
  }
  return object;
}

// A module export: its JavaScript name and the callback that creates its value.
struct ModuleExport {
  const char* name;
  Outcome<napi_value> (*create)(napi_env);
};

Outcome<napi_value> create_gcir_response_format(napi_env env) {
  return create_enum(env, "GCIRResponseFormat",
                     {{"Initialize", 0}, {"InitializeWithSecondaryExposureMapping", 1}, {"InitializeV2", 2}});
}

Outcome<napi_value> create_override_adapter_type(napi_env env) {
  return create_enum(env, "OverrideAdapterType", {{"LocalOverride", 0}});
}

// The order matters: the runtime comes first, then the instance data, then the exports and
// classes, and the environment is counted last. A step that fails ends the registration with its
// error, leaving the count untouched.
Status register_module(napi_env env, napi_value exports) {
  NAPI_TRY(module_init());

  auto* data = new ModuleData{env, nullptr, nullptr};
  if (napi_status st = napi_set_instance_data(env, data, finalize_module_data, nullptr); st != napi_ok) {
    // Node takes over `data` only when the call succeeds. From then on the finalizer deletes it,
    // so the later error paths must not.
    delete data;
    return BindingError(st, "Failed to set the module's instance data");
  }

  const ModuleExport module_exports[] = {
      {"tavriloCaptureLogLine", create_capture_log_line_function},
      {"__internal__testDataStore", create_test_data_store_function},
      {"__internal__testDataStoreFeature", create_test_data_store_feature_function},
      {"GCIRResponseFormat", create_gcir_response_format},
      {"__internal__testOutputLogger", create_test_output_logger_function},
      {"OverrideAdapterType", create_override_adapter_type},
      {"__internal__testPersistentStorage", create_test_persistent_storage_function},
      {"__internal__testObservabilityClient", create_test_observability_client_function},
  };
  for (const ModuleExport& e : module_exports) {
    NAPI_ASSIGN(napi_value value, e.create(env));
    if (napi_status st = napi_set_named_property(env, exports, e.name, value); st != napi_ok) {
      return BindingError(st, std::string("Failed to export `") + e.name + "`");
    }
  }

  // The references kept from here on are owned by `data` and deleted in finalize_module_data; a
  // new constructor field needs a matching release there.
  NAPI_ASSIGN(data->client_constructor, define_class(env, exports, client_class_entry()));
  NAPI_ASSIGN(data->tavrilo_user_constructor, define_class(env, exports, tavrilo_user_class_entry()));
  NAPI_ASSIGN(data->parameter_store_constructor, define_class(env, exports, parameter_store_class_entry()));
  NAPI_TRY(define_forward_proxy_classes(env, exports, data));
  NAPI_ASSIGN(data->layer_param_exposure_data_constructor,
              define_class(env, exports, layer_param_exposure_data_class_entry()));

  NAPI_TRY(define_fast_calls(env, exports, data));

  // Node refuses a second hook with the same argument, and the module is loaded again in one
  // environment when a require cache is cleared: each load's own data keeps the pair unique.
  NAPI_TRY(check(napi_add_env_cleanup_hook(env, cleanup_environment, data), "Failed to add the clean-up hook"));
  // Counted only once the hook is in place, so each increment has exactly one cleanup_environment
  // to undo it. Counting earlier would let a failed registration keep the runtime for the rest of
  // the process.
  live_environments.fetch_add(1, std::memory_order_acq_rel);
  return ok_status();
}

}  // namespace

// Returns a copy taken under the lock, so the runtime cannot vanish while the caller uses it. Null
// before the first load and after the last environment has gone.
std::shared_ptr<AsyncRuntime> binding_runtime() {
  std::lock_guard<std::mutex> lock(runtime_mu);
  return runtime_slot;
}

ModuleData* module_data(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<ModuleData*>(data);
}

}  // namespace tavrilo::napi

NAPI_MODULE_INIT() {
  tavrilo::napi::Status st = tavrilo::napi::ok_status();
  // A C++ exception must not unwind into Node's C interface, so each one becomes a Status here and
  // leaves as a JavaScript exception.
  try {
    st = tavrilo::napi::register_module(env, exports);
  } catch (const std::exception& e) {
    st = tavrilo::napi::BindingError::from_reason(e.what());
  } catch (...) {
    st = tavrilo::napi::BindingError::from_reason("A native exception was thrown");
  }
  if (!st.ok()) {
    st.error().throw_js(env);
    return nullptr;
  }
  return exports;
}
