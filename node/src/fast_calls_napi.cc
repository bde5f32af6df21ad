#include "fast_calls_napi.h"

#include <cstdint>

#include "client_methods.h"

namespace tavrilo::napi {

Status define_fast_calls(napi_env env, napi_value exports, ModuleData* data) {
  constexpr const char* kFailure = "Failed to export `__fastCalls`";
  void* memory = nullptr;
  napi_value buffer = nullptr, slot = nullptr, check_gate_at = nullptr, calls = nullptr;
  NAPI_TRY(check(napi_create_arraybuffer(env, sizeof(int32_t), &memory, &buffer), kFailure));
  NAPI_TRY(check(napi_create_typedarray(env, napi_int32_array, 1, buffer, 0, &slot), kFailure));
  NAPI_TRY(check(napi_create_reference(env, buffer, 1, &data->user_slot_buffer), kFailure));
  data->user_slot = static_cast<int32_t*>(memory);
  *data->user_slot = -1;
  NAPI_TRY(check(napi_create_function(env, "checkGateAt", NAPI_AUTO_LENGTH, client_methods::check_gate_at, nullptr,
                                      &check_gate_at),
                 kFailure));
  NAPI_TRY(check(napi_create_object(env, &calls), kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "userSlot", slot), kFailure));
  NAPI_TRY(check(napi_set_named_property(env, calls, "checkGateAt", check_gate_at), kFailure));
  return check(napi_set_named_property(env, exports, "__fastCalls", calls), kFailure);
}

}  // namespace tavrilo::napi
