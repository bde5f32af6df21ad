// The interface of an ID-list source and the listener it delivers to. The
// client holds one adapter when ID lists are enabled; this build carries no
// HTTP or data-store implementation of it.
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

class IdListsUpdateListener {
 public:
  virtual ~IdListsUpdateListener() = default;
  // Replaces the lists segment conditions test against.
  [[nodiscard]] virtual Result<void> did_receive_id_lists(std::shared_ptr<const eval::IdLists> lists) = 0;
};

// The spec store seen through the listener interface.
class SpecStoreIdListsListener final : public IdListsUpdateListener {
 public:
  explicit SpecStoreIdListsListener(std::shared_ptr<eval::SpecStore> store) : store_(std::move(store)) {}
  Result<void> did_receive_id_lists(std::shared_ptr<const eval::IdLists> lists) override {
    return store_->replace_id_lists(std::move(lists));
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
