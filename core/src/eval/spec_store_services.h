// Wires a spec store to its client's registries, ops stats and runtime.
#pragma once

#include <memory>

#include "eval/spec_store.h"

namespace tavrilo {
class GlobalConfigs;
class OpsStatsForInstance;
class TavriloRuntime;
}  // namespace tavrilo

namespace tavrilo::eval {

// Any argument may be null; its service is then left out. The emitter of the
// specs-updated event is the caller's to set.
[[nodiscard]] SpecStoreServices client_spec_store_services(std::shared_ptr<GlobalConfigs> configs,
                                                           std::shared_ptr<OpsStatsForInstance> ops,
                                                           std::shared_ptr<TavriloRuntime> runtime,
                                                           std::shared_ptr<SpecsWriteBackStore> data_store);

}  // namespace tavrilo::eval
