// The spec store's write-back of downloaded specs, into the application's data store.
#pragma once

#include <memory>

#include "eval/spec_store.h"
#include "sync/data_store.h"

namespace tavrilo::sync {

class DataStoreSpecsWriteBack final : public eval::SpecsWriteBackStore {
 public:
  explicit DataStoreSpecsWriteBack(std::shared_ptr<DataStoreTrait> store) : store_(std::move(store)) {}
  asio::awaitable<Result<void>> set_bytes(std::string key, std::string bytes) override {
    co_return co_await store_->set_bytes(std::move(key), std::move(bytes), std::nullopt);
  }
  asio::awaitable<Result<void>> set(std::string key, std::string text) override {
    co_return co_await store_->set(std::move(key), std::move(text), std::nullopt);
  }

 private:
  std::shared_ptr<DataStoreTrait> store_;
};

}  // namespace tavrilo::sync
