// The environment a client's evaluations and events use: the options' tier,
// else the specs' default environment once an initialize saw one.
//
// Evaluations read it on every call from any thread, so a read is one atomic
// load of a pointer and writes nothing. Every state ever published lives as
// long as the holder, so a pointer a reader holds never dangles; a new state
// is made only when the tier's text changes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "values/dynamic_value.h"
#include "values/ordered_dynamic_value_map.h"

namespace tavrilo {

struct EnvironmentTier {
  explicit EnvironmentTier(std::string tier);
  std::string text;
  DynamicValue value;                                      // the "tier" field evaluations read
  std::shared_ptr<const OrderedDynamicValueMap> loggable;  // {"tier": text}, as events carry it
};

class ClientEnvironment {
 public:
  explicit ClientEnvironment(const std::optional<std::string>& options_tier);
  ClientEnvironment(const ClientEnvironment&) = delete;
  ClientEnvironment& operator=(const ClientEnvironment&) = delete;

  // None while neither the options nor the specs name a tier.
  [[nodiscard]] const EnvironmentTier* current() const { return current_.load(std::memory_order_acquire); }
  // The specs' default environment; the options' tier, when they name one, stays.
  void set_specs_default(const std::string& tier);

 private:
  const bool from_options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<const EnvironmentTier>> states_;  // under mu_; only grows
  std::atomic<const EnvironmentTier*> current_{nullptr};
};

}  // namespace tavrilo
