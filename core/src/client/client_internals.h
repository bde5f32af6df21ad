// The client's components, for tests that look inside a client. Not part of
// the public headers: applications and the binding use the client's operations.
#pragma once

#include <memory>

#include "client/client.h"

namespace tavrilo {

struct ClientInternals {
  static const std::shared_ptr<events::EventLogger>& event_logger(const Tavrilo& c) { return c.event_logger_; }
  static const std::shared_ptr<events::ExposureDelivery>& exposure_delivery(const Tavrilo& c) {
    return c.exposure_delivery_;
  }
  static const std::shared_ptr<sync::SpecsAdapter>& specs_adapter(const Tavrilo& c) { return c.specs_adapter_; }
  static const std::shared_ptr<ManagedDataStore>& data_store(const Tavrilo& c) { return c.data_store_; }
  static const std::shared_ptr<sync::IdListsAdapter>& id_lists_adapter(const Tavrilo& c) {
    return c.id_lists_adapter_;
  }
  static const std::shared_ptr<TavriloRuntime>& runtime(const Tavrilo& c) { return c.runtime_; }
  static const std::shared_ptr<eval::SpecStore>& spec_store(const Tavrilo& c) { return c.spec_store_; }
};

}  // namespace tavrilo
