#pragma once

// Per-SDK-key registry of server-sent settings: diagnostics sampling rates (events kept per
// 10,000), SDK configs (dynamic values) and SDK flags. One instance per key, shared by every
// component of the clients of that key.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "values/dynamic_value.h"
#include "base/timed_lock.h"

namespace tavrilo {

class GlobalConfigs {
 public:
  static constexpr double kDefaultSamplingRate = 100;

  GlobalConfigs();

  // The key's instance, created on first use ("GLOBAL_CONFIG_INSTANCES"). A registry lock miss
  // gives a fresh, unregistered instance.
  static std::shared_ptr<GlobalConfigs> get_instance(std::string_view sdk_key);

  // True when a uniform draw in [0, 1) times 10000 is below the context's rate (100 when the
  // context has none, or when the lock is missed).
  bool should_sample(std::string_view context);
  // should_sample("api_call") without the lock, drawn by sample_at_rate(): asked on every
  // public call.
  [[nodiscard]] bool should_sample_api_call() const;

  // Writers insert entry by entry; false (logged) when the write lock is missed.
  bool set_diagnostics_sampling_rate(std::string key, double rate);
  bool set_diagnostics_sampling_rates(const std::unordered_map<std::string, double>& rates);
  bool set_sdk_config(std::string key, DynamicValue value);
  bool set_sdk_configs(const std::unordered_map<std::string, DynamicValue>& configs);
  bool set_sdk_flag(std::string key, bool value);
  bool set_sdk_flags(const std::unordered_map<std::string, bool>& flags);

  // Readers: none when the key is absent or the read lock is missed (logged).
  std::optional<double> get_diagnostics_sampling_rate(std::string_view key);
  std::optional<DynamicValue> get_sdk_config_value(std::string_view key);
  std::optional<double> get_sdk_config_number(std::string_view key);
  std::optional<std::string> get_sdk_config_str(std::string_view key);
  std::optional<bool> get_sdk_flag(std::string_view key);

 private:
  TimedRwLock lock_;
  std::unordered_map<std::string, double> sampling_rates_;  // guarded by lock_
  // The "api_call" entry of sampling_rates_, stored by its writers under lock_.
  std::atomic<double> api_call_rate_{kDefaultSamplingRate};
  std::unordered_map<std::string, DynamicValue> sdk_configs_;  // guarded by lock_
  std::unordered_map<std::string, bool> sdk_flags_;  // guarded by lock_
};

// A uniform double in [0, 1): 53 random bits of the calling thread's generator times 2^-53.
double thread_random_unit();

// Whether this call is sampled at `rate` per 10,000. Each call is drawn with that chance, as
// independent draws would give, but the thread draws only how many calls to pass over until the
// next sampled one; a rate other than the last one seen on this thread draws afresh.
[[nodiscard]] bool sample_at_rate(double rate);

}  // namespace tavrilo
