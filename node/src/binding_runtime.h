// The process runtime handed to the binding at start-up: asynchronous methods run on it.
#pragma once

#include <memory>

#include "tavrilo/runtime.h"

namespace tavrilo::napi {

// Null only before the module registered or after its last environment went away.
std::shared_ptr<AsyncRuntime> binding_runtime();

}  // namespace tavrilo::napi
