// An in-memory data store for tests: text and byte maps, call counts, and
// switches for a store that keeps no bytes or fails.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "runtime/runtime.h"
#include "sync/data_store.h"

namespace tavrilo::testing {

// The mutex guards the maps, and a test that edits them while an adapter polls must hold it. The
// counters are atomic because they are raised before or without the lock. Set the switches before
// the adapter runs.
class FakeDataStore : public DataStoreTrait {
 public:
  std::mutex mu;
  std::map<std::string, std::string> text, bytes;
  // When false, byte reads and writes both answer `BytesNotImplemented`, and this takes precedence
  // over `fail_reads`.
  bool has_bytes = true;
  bool polling = true;
  bool fail_reads = false;
  std::chrono::milliseconds shutdown_delay{0};
  // Stays in force for every initialize until a test resets it.
  std::optional<TavriloErr> init_error;
  std::atomic<int> initialize_calls{0}, shutdown_calls{0}, get_calls{0};

  asio::awaitable<Result<void>> initialize() override {
    ++initialize_calls;
    std::lock_guard lk(mu);
    if (init_error) co_return *init_error;
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> shutdown() override {
    ++shutdown_calls;
    if (shutdown_delay.count() > 0) co_await async_sleep(shutdown_delay);
    // Shutdown always ends in this error, so a test can tell whether a wrapper passes the inner
    // result on.
    co_return TavriloErr::DataStoreFailure("closed once");
  }
  asio::awaitable<Result<DataStoreResponse>> get(std::string key) override {
    ++get_calls;
    // Nothing is awaited while the lock is held, so the coroutine cannot be suspended and resumed
    // on another thread with the mutex locked.
    std::lock_guard lk(mu);
    if (fail_reads) co_return TavriloErr::DataStoreFailure("unreachable");
    auto it = text.find(key);
    // A missing key is a successful, empty response, not an error.
    if (it == text.end()) co_return DataStoreResponse{};
    // The second field stays 1 after an overwrite, so only the text itself shows a change.
    co_return DataStoreResponse{it->second, 1};
  }
  // The optional number is ignored: entries stay until they are overwritten.
  asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t>) override {
    std::lock_guard lk(mu);
    text[key] = std::move(value);
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> set_bytes(std::string key, std::string value, std::optional<uint64_t>) override {
    std::lock_guard lk(mu);
    if (!has_bytes) co_return TavriloErr::BytesNotImplemented();
    bytes[key] = std::move(value);
    co_return Result<void>{};
  }
  asio::awaitable<Result<DataStoreBytesResponse>> get_bytes(std::string key) override {
    std::lock_guard lk(mu);
    if (!has_bytes) co_return TavriloErr::BytesNotImplemented();
    if (fail_reads) co_return TavriloErr::DataStoreFailure("unreachable");
    auto it = bytes.find(key);
    if (it == bytes.end()) co_return DataStoreBytesResponse{};
    co_return DataStoreBytesResponse{it->second, 1};
  }
  asio::awaitable<bool> support_polling_updates_for(RequestPath) override { co_return polling; }
  asio::awaitable<bool> supports_feature(DataStoreKind kind) override { co_return kind == DataStoreKind::ConfigSpecs; }
  // No answer per kind, so the `polling` switch decides.
  asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind) override {
    co_return std::nullopt;
  }
};

}  // namespace tavrilo::testing
