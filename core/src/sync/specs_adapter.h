// The interface of a specs source and the listener it delivers to.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/err.h"
#include "eval/spec_store.h"
#include "runtime/runtime.h"
#include "specs/response_data.h"

namespace tavrilo::sync {

using Status = Result<void>;

using eval::SpecsInfo;

class SpecsUpdateListener {
 public:
  virtual ~SpecsUpdateListener() = default;
  virtual Status did_receive_specs_update(specs::SpecsUpdate update) = 0;
  virtual SpecsInfo get_current_specs_info() = 0;
};

// The spec store seen through the listener interface.
class SpecStoreListener final : public SpecsUpdateListener {
 public:
  explicit SpecStoreListener(std::shared_ptr<eval::SpecStore> store) : store_(std::move(store)) {}
  Status did_receive_specs_update(specs::SpecsUpdate update) override {
    return store_->did_receive_specs_update(std::move(update));
  }
  SpecsInfo get_current_specs_info() override { return store_->get_current_specs_info(); }

 private:
  std::shared_ptr<eval::SpecStore> store_;
};

class SpecsAdapter {
 public:
  virtual ~SpecsAdapter() = default;
  // Stores the listener (replacing any earlier one); never fails outward.
  virtual void initialize(std::shared_ptr<SpecsUpdateListener> listener) = 0;
  // First load; ok once specs reached the listener.
  virtual asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime> runtime) = 0;
  virtual asio::awaitable<Status> shutdown(std::chrono::nanoseconds timeout) = 0;
  virtual asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                           std::shared_ptr<TavriloRuntime> runtime) = 0;
  virtual asio::awaitable<Status> reschedule_background_sync(std::shared_ptr<SpecsAdapter> self,
                                                             std::shared_ptr<TavriloRuntime> runtime) {
    co_return co_await schedule_background_sync(std::move(self), std::move(runtime));
  }
  virtual std::string get_type_name() const = 0;
};

}  // namespace tavrilo::sync
