/*
 * Builds the `__fastCalls` object and sets it on the module's exports as the last step. Two
 * one-element Int32Arrays in it share their memory with the module data, so a number can pass
 * between script and native code without being converted as an argument or result. Beside them are
 * the callbacks, and a nested object of getters that find the user by number.
 */
#include "fast_calls_napi.h"

#include <cstdint>
#include <utility>

#include "client_method_args.h"
#include "client_methods.h"
#include "user_napi.h"

namespace tavrilo::napi {

// Stores raw pointers and references in data, and passes data itself to one callback, so data must
// outlive the functions made here.
Status define_fast_calls(napi_env env, napi_value exports, ModuleData* data) {
  constexpr const char* kFailure = "Failed to export `__fastCalls`";
  void* memory = nullptr;
  napi_value buffer = nullptr, slot = nullptr, check_gate_at = nullptr, calls = nullptr;
  NAPI_TRY(check(napi_create_arraybuffer(env, sizeof(int32_t), &memory, &buffer), kFailure));
  NAPI_TRY(check(napi_create_typedarray(env, napi_int32_array, 1, buffer, 0, &slot), kFailure));
  // The pointer kept below points into this buffer, which the engine owns. The count of 1 makes
  // the reference strong, so the memory stays even if scripts drop the array.
  NAPI_TRY(check(napi_create_reference(env, buffer, 1, &data->user_slot_buffer), kFailure));
  // Saved now because memory is reused for the second buffer further down. The -1 is in place
  // before any script can reach the array.
  data->user_slot = static_cast<int32_t*>(memory);
  *data->user_slot = -1;
  NAPI_TRY(check(napi_create_function(env, "checkGateAt", NAPI_AUTO_LENGTH, client_methods::check_gate_at, nullptr,
                                      &check_gate_at),
                 kFailure));
  NAPI_TRY(check(napi_create_object(env, &calls), kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "userSlot", slot), kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "checkGateAt", check_gate_at), kFailure));
  napi_value number = nullptr;
  NAPI_TRY(check(napi_create_function(env, "clientNumber", NAPI_AUTO_LENGTH, client_methods::client_number, nullptr,
                                      &number),
                 kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "clientNumber", number), kFailure));
  napi_value name_number = nullptr;
  NAPI_TRY(check(napi_create_function(env, "nameNumber", NAPI_AUTO_LENGTH, client_methods::name_number, nullptr,
                                      &name_number),
                 kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "nameNumber", name_number), kFailure));
  napi_value record_buffer = nullptr, record_slot = nullptr;
  NAPI_TRY(check(napi_create_arraybuffer(env, sizeof(int32_t), &memory, &record_buffer), kFailure));
  NAPI_TRY(check(napi_create_typedarray(env, napi_int32_array, 1, record_buffer, 0, &record_slot), kFailure));
  // Holds the second buffer for the same reason as the first.
  NAPI_TRY(check(napi_create_reference(env, record_buffer, 1, &data->layer_record_slot_buffer), kFailure));
  data->layer_record_slot = static_cast<int32_t*>(memory);
  *data->layer_record_slot = -1;
  NAPI_TRY(check(napi_set_named_property(env, calls, "layerRecordSlot", record_slot), kFailure));
  // Its data is the module's, so the usual call needs no look-up of it.
  napi_value coded = nullptr;
  NAPI_TRY(check(napi_create_function(env, "checkGateCoded", NAPI_AUTO_LENGTH, client_methods::check_gate_coded, data,
                                      &coded),
                 kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "checkGateCoded", coded), kFailure));
  // The first entry spells out its pair type so that the list's element type can be deduced; the
  // bare braces after it rely on that.
  for (const auto& [name, callback] : {std::pair<const char*, napi_callback>{"logLayerParamExposureAt",
                                                                            client_methods::log_layer_param_exposure_at},
                                       {"releaseLayerExposure", client_methods::release_layer_exposure},
                                       {"liveLayerExposures", client_methods::live_layer_exposures}}) {
    napi_value fn = nullptr;
    NAPI_TRY(check(napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &fn), kFailure));
    NAPI_TRY(check(napi_set_named_property(env, calls, name, fn), kFailure));
  }
  // The getters as they are, but for the user given by its box number.
  namespace m = client_methods;
  const std::pair<const char*, napi_callback> getters[] = {
      {"__INTERNAL_getFeatureGate", m::internal_get_feature_gate},
      {"__INTERNAL_getDynamicConfig", m::internal_get_dynamic_config},
      {"__INTERNAL_getExperiment", m::internal_get_experiment},
      {"__INTERNAL_getLayer", m::internal_get_layer},
  };
  napi_value by_number = nullptr;
  NAPI_TRY(check(napi_create_object(env, &by_number), kFailure));
  for (const auto& [name, callback] : getters) {
    napi_value fn = nullptr;
    // The callbacks are the same functions as the ordinary getters; the address passed as their
    // data is what marks the user argument as a number.
    NAPI_TRY(check(napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, &user_by_number, &fn), kFailure));
    NAPI_TRY(check(napi_set_named_property(env, by_number, name, fn), kFailure));
  }
  NAPI_TRY(check(napi_set_named_property(env, calls, "byUserNumber", by_number), kFailure));
  // Gets the same object, so whatever it adds is in place before the export.
  NAPI_TRY(define_user_fast_calls(env, calls));
  return check(napi_set_named_property(env, exports, "__fastCalls", calls), kFailure);
}

}  // namespace tavrilo::napi
