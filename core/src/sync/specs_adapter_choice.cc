/*
 * Turns a client's options into the one specs adapter that the client will run. Each branch of
 * choose_specs_adapter returns at once, so a later rule is not looked at when an earlier one
 * applies. The two helpers each build a single source, and where several sources are needed the
 * branches pass them, in order, to a customized adapter. The options pointer must not be null,
 * since it is dereferenced first thing.
 */
#include "sync/specs_adapter_choice.h"

#include "base/output_logger.h"
#include "sync/customized_specs_adapter.h"
#include "sync/data_store_specs_adapter.h"
#include "sync/grpc_specs_adapter.h"
#include "sync/http_specs_adapter.h"

namespace tavrilo::sync {

namespace {

// An HTTP adapter with the entry's URL and first-load time-out. It reads the options only
// while it is built, so the client's own are used rather than a copy per entry.
std::shared_ptr<SpecsAdapter> http_entry(const std::string& sdk_key, const TavriloOptions& o,
                                         const SpecAdapterConfig& entry) {
  auto http = std::make_shared<TavriloHttpSpecsAdapter>(sdk_key, &o, entry.specs_url);
  // A time-out of 0 counts as unset and takes the default; 500 stays 500 ms.
  http->set_init_timeout_ms(entry.init_timeout_ms == 0 ? option_defaults::kSpecAdapterInitTimeoutMs
                                                       : entry.init_timeout_ms);
  return http;
}

std::shared_ptr<SpecsAdapter> data_store_entry(const SpecsAdapterInputs& in) {
  const TavriloOptions& o = *in.options;
  // The start limit comes from the client-wide option, not from an entry: 5000 gives 5 s, unset
  // gives 3 s.
  const auto start_timeout = std::chrono::milliseconds(o.init_timeout_ms.value_or(3000));
  return std::make_shared<TavriloDataStoreSpecsAdapter>(in.sdk_key, in.specs_key, o.data_store,
                                                        o.specs_sync_interval_ms, in.lifecycle, start_timeout);
}

}  // namespace

std::shared_ptr<SpecsAdapter> choose_specs_adapter(const SpecsAdapterInputs& in) {
  const TavriloOptions& o = *in.options;
  if (o.spec_adapter) {
    if (log_level_enabled(LogLevel::Debug)) {
      log_message("Tavrilo", LogLevel::Debug, "Using provided SpecsAdapter: " + in.sdk_key);
    }
    return o.spec_adapter;
  }
  if (o.spec_adapters_config) {
    std::vector<std::shared_ptr<SpecsAdapter>> list;
    for (const SpecAdapterConfig& entry : *o.spec_adapters_config) {
      switch (entry.adapter_type) {
        case SpecsAdapterType::NetworkHttp:
          list.push_back(http_entry(in.sdk_key, o, entry));
          break;
        case SpecsAdapterType::DataStore:
          // Without a data store the entry is skipped, so the list can end up shorter than the
          // configuration; the entries after it keep their order.
          if (o.data_store) {
            list.push_back(data_store_entry(in));
          } else if (log_level_enabled(LogLevel::Warn)) {
            log_message("TavriloCustomizedSpecsAdapter", LogLevel::Warn, "Datastore is not present for syncing spec");
          }
          break;
        case SpecsAdapterType::NetworkGrpcWebsocket:
          if (in.grpc) {
            list.push_back(in.grpc(entry));
          } else {
            // The HTTP fallback gets only the SDK key and the options, not the entry's own URL.
            list.push_back(std::make_shared<TavriloGrpcSpecsAdapter>(
                in.sdk_key, entry, std::make_shared<TavriloHttpSpecsAdapter>(in.sdk_key, in.options.get())));
          }
          break;
      }
    }
    return std::make_shared<TavriloCustomizedSpecsAdapter>(std::move(list));
  }
  if (o.data_store) {
    return std::make_shared<TavriloCustomizedSpecsAdapter>(std::vector<std::shared_ptr<SpecsAdapter>>{
        data_store_entry(in), std::make_shared<TavriloHttpSpecsAdapter>(in.sdk_key, in.options.get())});
  }
  return std::make_shared<TavriloHttpSpecsAdapter>(in.sdk_key, in.options.get());
}

}  // namespace tavrilo::sync
