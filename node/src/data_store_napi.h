// The application's JavaScript data store (the `dataStore` option) as the core's data store:
// one threadsafe function per member, each operation an awaited call onto the JavaScript
// thread. Every member is optional: a missing read or write member fails its operation
// ("No 'get' function provided"; the byte members give BytesNotImplemented), a missing query
// member gives its default answer. Log tag "DataStoreNapi".
#pragma once

#include <node_api.h>

#include <optional>

#include "binding_error.h"
#include "tavrilo/data_store.h"
#include "threadsafe_function.h"

namespace tavrilo::napi {

class DataStoreNapi final : public DataStoreTrait {
 public:
  // Members are read in this order; the first that is present but no function fails the
  // read with " on DataStore.<member>".
  static Outcome<DataStoreNapi> from_js(napi_env env, napi_value value);

  asio::awaitable<Result<void>> initialize() override;
  asio::awaitable<Result<void>> shutdown() override;
  asio::awaitable<Result<DataStoreResponse>> get(std::string key) override;
  asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t> time) override;
  asio::awaitable<Result<void>> set_bytes(std::string key, std::string bytes, std::optional<uint64_t> time) override;
  asio::awaitable<Result<DataStoreBytesResponse>> get_bytes(std::string key) override;
  // Failures are logged at error level and give false (or none).
  asio::awaitable<bool> support_polling_updates_for(RequestPath path) override;
  asio::awaitable<bool> supports_feature(DataStoreKind kind) override;
  asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind kind) override;

 private:
  using OptionalTsfn = std::optional<ThreadsafeFunction>;
  asio::awaitable<std::optional<bool>> ask(const OptionalTsfn& fn, std::string_view arg, const char* what);

  OptionalTsfn initialize_, shutdown_, get_, get_bytes_, set_, set_bytes_, support_polling_updates_for_,
      supports_feature_;
};

// __internal__testDataStore(dataStore, path, value) and __internal__testDataStoreFeature(dataStore).
napi_value test_data_store(napi_env env, napi_callback_info info);
napi_value test_data_store_feature(napi_env env, napi_callback_info info);

}  // namespace tavrilo::napi
