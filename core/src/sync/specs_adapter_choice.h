// Which specs source a client uses, from its options, first rule that applies:
//   1. `spec_adapter`: the application's own adapter;
//   2. `spec_adapters_config`: a customized adapter over the entries in order (an HTTP
//      adapter per HTTP entry, a data-store adapter per data-store entry when a data store
//      is set, a gRPC streaming adapter with an HTTP fallback per gRPC entry); an empty list gives an empty customized adapter;
//   3. `data_store`: a customized adapter over [data store, HTTP];
//   4. otherwise the HTTP adapter alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sync/data_store_lifecycle.h"
#include "sync/specs_adapter.h"
#include "values/options.h"

namespace tavrilo::sync {

struct SpecsAdapterInputs {
  std::string sdk_key;
  // The client's options; `data_store` already holds the managed store.
  std::shared_ptr<TavriloOptions> options;
  std::string specs_key;  // specs_data_store_key of the SDK key and the key schema
  std::shared_ptr<DataStoreLifecycle> lifecycle;
  // Builds the adapter of a gRPC entry in place of the streaming adapter (tests).
  std::function<std::shared_ptr<SpecsAdapter>(const SpecAdapterConfig&)> grpc;
};

[[nodiscard]] std::shared_ptr<SpecsAdapter> choose_specs_adapter(const SpecsAdapterInputs& in);

}  // namespace tavrilo::sync
