// Per-environment state of the module: one per main thread or worker that loads it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>

#include "client_receiver.h"
#include "layer_outcomes.h"
#include "name_numbers.h"
#include "object_factories.h"
#include "property_keys.h"
#include "user_registry.h"
#include "result_templates.h"

namespace tavrilo::napi {

struct ModuleData {
  napi_env env = nullptr;
  napi_ref tavrilo_user_constructor = nullptr;
  napi_ref client_constructor = nullptr;
  napi_ref layer_param_exposure_data_constructor = nullptr;
  napi_ref forward_proxy_provider_constructor = nullptr;
  napi_ref parameter_store_constructor = nullptr;
  UserRegistry* users = nullptr;  // made on the first user
  ClientRegistry* clients = nullptr;  // made on the first client
  LayerRecords* layer_records = nullptr;  // made on the first layer result
  // The number of the user box the last construction filled, in memory JavaScript reads too
  // (an Int32Array kept alive by `user_slot_buffer`).
  int32_t* user_slot = nullptr;
  napi_ref user_slot_buffer = nullptr;
  // The number of the layer record node/hot_paths.js last had for the user of the layer call it
  // makes next, or -1 (an Int32Array kept alive by `layer_record_slot_buffer`).
  int32_t* layer_record_slot = nullptr;
  napi_ref layer_record_slot_buffer = nullptr;
  // Set by node/hot_paths.js: gives the box number it stamped on a user, or -1. It finds the
  // users newUser held for it, which are not wrapped; it frees their boxes when they are collected.
  napi_ref user_slot_of = nullptr;
  PropertyKeys keys{};
  ObjectFactories factories{};
  ResultTemplates templates{};
  LayerOutcomes layer_outcomes{};
  NumberedLayerRecords numbered_layer_records{};  // freed with the environment at the latest
  ClientReceiver receiver{};
  NameNumbers names{};
};

// Null before the module registered in `env`.
ModuleData* module_data(napi_env env);

}  // namespace tavrilo::napi
