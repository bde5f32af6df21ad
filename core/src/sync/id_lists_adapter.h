// The interface of an ID-list source and the listener it delivers to. The
// client holds one adapter when ID lists are enabled.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "eval/id_lists.h"
#include "eval/spec_store.h"
#include "base/err.h"
#include "runtime/runtime.h"

namespace tavrilo::sync {

// Where an ID-list adapter delivers; the spec store in a client.
class IdListsUpdateListener {
 public:
  virtual ~IdListsUpdateListener() = default;
  // Name to the held list's metadata, its size the bytes applied so far. Never fails.
  [[nodiscard]] virtual eval::IdListMetadataMap get_current_id_list_metadata() = 0;
  [[nodiscard]] virtual Result<eval::IdListSnapshot> get_id_lists_snapshot() = 0;
  // Held lists the map does not name are deleted.
  [[nodiscard]] virtual Result<void> did_receive_id_list_updates(eval::IdListChangeMap changes) = 0;
  [[nodiscard]] virtual Result<void> replace_id_lists_snapshot(eval::IdListSnapshot lists) = 0;
};

// The spec store seen through the listener interface.
class SpecStoreIdListsListener final : public IdListsUpdateListener {
 public:
  explicit SpecStoreIdListsListener(std::shared_ptr<eval::SpecStore> store) : store_(std::move(store)) {}
  eval::IdListMetadataMap get_current_id_list_metadata() override { return store_->get_current_id_list_metadata(); }
  Result<eval::IdListSnapshot> get_id_lists_snapshot() override { return store_->get_id_lists_snapshot(); }
  Result<void> did_receive_id_list_updates(eval::IdListChangeMap changes) override {
    return store_->did_receive_id_list_updates(std::move(changes));
  }
  Result<void> replace_id_lists_snapshot(eval::IdListSnapshot lists) override {
    return store_->replace_id_lists_snapshot(std::move(lists));
  }

 private:
  std::shared_ptr<eval::SpecStore> store_;
};

class IdListsAdapter {
 public:
  virtual ~IdListsAdapter() = default;
  // First sync; ShutdownFailure stops initialize, any other error only marks the lists not ready.
  virtual asio::awaitable<Result<void>> start(std::shared_ptr<TavriloRuntime> runtime,
                                              std::shared_ptr<IdListsUpdateListener> listener) = 0;
  virtual asio::awaitable<Result<void>> shutdown(std::chrono::nanoseconds timeout) = 0;
  virtual asio::awaitable<Result<void>> schedule_background_sync(std::shared_ptr<TavriloRuntime> runtime) = 0;
  virtual asio::awaitable<Result<void>> reschedule_background_sync(std::shared_ptr<TavriloRuntime> runtime) {
    co_return co_await schedule_background_sync(std::move(runtime));
  }
  virtual std::string get_type_name() const = 0;
};

}  // namespace tavrilo::sync
