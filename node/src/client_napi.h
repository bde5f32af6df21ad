// The client class `TavriloNapiInternal` and the native record behind each instance.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "binding_error.h"
#include "napi_class.h"
#include "tavrilo/client.h"
#include "tavrilo/timed_lock.h"

namespace tavrilo::napi {

class ObservabilityClientNapi;
class OutputLoggerNapi;

struct TavriloNapi;

// The live clients of one environment by number, so that node/hot_paths.js can name a client it
// knows by a number instead of the object. Held by the module's data and by every client record,
// so a record finalized after the module's data still finds it.
class ClientNumbers {
 public:
  uint32_t add(TavriloNapi* client);
  void remove(uint32_t number);
  // Null unless `number` names a live client.
  [[nodiscard]] TavriloNapi* at(uint32_t number) const {
    return number < clients_.size() ? clients_[number] : nullptr;
  }

 private:
  std::vector<TavriloNapi*> clients_;
  std::vector<uint32_t> free_;
};

// Attached to every `TavriloNapiInternal` object; released when the object is collected.
struct TavriloNapi {
  // The core client. Asynchronous members take their own share, so it outlives the object
  // while their work runs.
  std::shared_ptr<Tavrilo> inner;
  // The only strong handle of the JavaScript observability client (the core options hold a
  // weak one). Taken out by `shutdown`, under `observability_mu` with the usual deadline.
  TimedMutex observability_mu;
  std::shared_ptr<ObservabilityClientNapi> observability_client;
  // The JavaScript output logger of this client's options, released once it has shut down.
  std::shared_ptr<OutputLoggerNapi> output_logger;
  // This client's entry in its environment's numbers, taken out when the record goes.
  std::shared_ptr<ClientNumbers> numbers;
  uint32_t number = 0;
};

// The record behind `this`; fails with the unwrap error for anything but a client object.
Outcome<TavriloNapi*> unwrap_client(napi_env env, napi_value this_arg);

// The class with its constructor and every member, in prototype order.
ClassEntry client_class_entry();

}  // namespace tavrilo::napi
