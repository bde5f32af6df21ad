// The application's key-value store as the core sees it, and the keys under
// which specs and ID lists live in it.
//
// Every process that shares a store must compute the same keys: the key text
// is part of the contract with other servers, not an implementation detail.
//
//   std::string key = specs_data_store_key(sdk_key, cut_key_for(options.data_store_key_schema_version));
//   Result<DataStoreResponse> r = co_await store->get(key);
//
// Components never hold the application's store directly: they go through
// ManagedDataStore (sync/data_store_lifecycle.h), which owns its lifecycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/err.h"
#include "values/options.h"

namespace tavrilo {

struct DataStoreResponse {
  std::optional<std::string> result;
  std::optional<uint64_t> time;
};

// `result` holds raw bytes.
struct DataStoreBytesResponse {
  std::optional<std::string> result;
  std::optional<uint64_t> time;
};

// The request a stored value stands for.
enum class RequestPath : uint8_t { RulesetsV2 = 0, RulesetsV1 = 1, IdListsV1 = 2, IdList = 3 };
// "/v2/download_config_specs", "/v1/download_config_specs", "/v1/get_id_lists", "id_list".
[[nodiscard]] std::string_view request_path_text(RequestPath path);
// Exact match of one of the texts above.
[[nodiscard]] std::optional<RequestPath> request_path_from_text(std::string_view text);

// Features a store is asked about; the texts are what the application sees.
enum class DataStoreKind : uint8_t { ConfigSpecs = 0, IdListSnapshot = 1, IdListSnapshotWrite = 2 };
// "config_specs", "id_list_snapshot", "id_list_snapshot_write".
[[nodiscard]] std::string_view data_store_kind_text(DataStoreKind kind);

enum class DataStoreEncoding : uint8_t { PlainText = 0, Gzip = 1, TavriloBr = 2 };
// "plain_text", "gzip", "tavrilo-br".
[[nodiscard]] std::string_view data_store_encoding_text(DataStoreEncoding encoding);

// Implementations may be called from any runtime thread, concurrently.
class DataStoreTrait {
 public:
  virtual ~DataStoreTrait() = default;
  virtual asio::awaitable<Result<void>> initialize() = 0;
  virtual asio::awaitable<Result<void>> shutdown() = 0;
  // An absent `result` means nothing is stored under the key.
  virtual asio::awaitable<Result<DataStoreResponse>> get(std::string key) = 0;
  virtual asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t> time) = 0;
  // A store without a byte form answers both with BytesNotImplemented.
  virtual asio::awaitable<Result<void>> set_bytes(std::string key, std::string bytes,
                                                  std::optional<uint64_t> time) = 0;
  virtual asio::awaitable<Result<DataStoreBytesResponse>> get_bytes(std::string key) = 0;
  // The three queries never fail; they answer from their defaults instead.
  virtual asio::awaitable<bool> support_polling_updates_for(RequestPath path) = 0;
  virtual asio::awaitable<bool> supports_feature(DataStoreKind kind) = 0;
  virtual asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind kind) = 0;
};

// V3 keeps (a prefix of) the SDK key in the key; V2 and an absent option hash it.
[[nodiscard]] inline bool cut_key_for(std::optional<DataStoreKeySchemaVersion> v) {
  return v == DataStoreKeySchemaVersion::V3;
}

// "tavrilo|{path}|plain_text|{key part}". The key part is the SDK key cut to
// 20 bytes (at the last character boundary at or below 20) when `cut_key`,
// else the base64 SHA-256 of the whole SDK key.
[[nodiscard]] std::string data_store_key(std::string_view path_text, std::string_view sdk_key, bool cut_key);
[[nodiscard]] std::string specs_data_store_key(std::string_view sdk_key, bool cut_key);
[[nodiscard]] std::string id_lists_data_store_key(std::string_view sdk_key, bool cut_key);
// One list's snapshot: path text "id_list::{name}".
[[nodiscard]] std::string id_list_data_store_key(std::string_view sdk_key, std::string_view list_name, bool cut_key);

// Replaces every "|plain_text|", else every "|gzip|", else every
// "|tavrilo-br|" by the given encoding's segment; other keys come back unchanged.
[[nodiscard]] std::string with_encoding(std::string_view key, DataStoreEncoding encoding);

}  // namespace tavrilo
