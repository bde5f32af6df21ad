// The process runtime handed to the binding at start-up: asynchronous methods run on it.
#ifndef TAVRILO_NODE_BINDING_RUNTIME_H_
#define TAVRILO_NODE_BINDING_RUNTIME_H_

#include <memory>

#include "tavrilo/runtime.h"

namespace tavrilo::napi {

// Null only before the module registered or after its last environment went away.
std::shared_ptr<AsyncRuntime> binding_runtime();

}  // namespace tavrilo::napi

#endif  // TAVRILO_NODE_BINDING_RUNTIME_H_
