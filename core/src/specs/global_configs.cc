/*
 * Keeps sampling rates, configs and flags behind one lock and decides which events are sampled.
 * Setters merge into the maps under the write lock, while getters go through read_entry, which
 * copies the answer out under the read lock. A missed lock is logged and becomes false, no value
 * or the default rate. The "api_call" rate lives both in the map and in an atomic, so the per-call
 * check can skip the lock; both rate setters must update the two together. That check also counts
 * in a thread-local sampler, which the instances used on one thread share.
 */
#include "specs/global_configs.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "base/keyed_registry.h"
#include "base/logging_utils.h"

namespace tavrilo {
namespace {

constexpr std::string_view kTag = "GlobalConfigs";
constexpr std::string_view kApiCallContext = "api_call";
constexpr std::string_view kReadFailed = "Failed to get read guard: Failed to lock configs";
constexpr std::string_view kWriteFailed = "Failed to get write guard: Failed to lock configs";

// The function-local static is built once, on first use, even when several threads arrive
// together. Leaving it on the heap keeps it usable by code that runs during static destruction.
KeyedRegistry<std::shared_ptr<GlobalConfigs>>& instances() {
  static auto* s = new KeyedRegistry<std::shared_ptr<GlobalConfigs>>(  // never destroyed
      {kTag, "Failed to get read guard: Failed to lock GLOBAL_CONFIG_INSTANCES",
       "Failed to get write guard: Failed to lock GLOBAL_CONFIG_INSTANCES"});
  return *s;
}

template <class Map>
auto find_key(Map& map, std::string_view key) {
  // The maps hash std::string keys without transparent lookup, so the view has to be copied into a
  // string first.
  return map.find(std::string(key));
}

}  // namespace

double thread_random_unit() {
  // SplitMix64: a handful of instructions per draw on every API call, and no 2.5 KB
  // generator state per thread; a sampling decision needs no more.
  thread_local uint64_t state = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is 1 - 2^-53
  // and 1.0 never comes out. calls_to_pass relies on this to keep log() away from zero.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);  // 2^-53
}

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Calls passed over before the next sampled one: geometric with success chance rate / 10000.
uint64_t calls_to_pass(double rate) {
  if (!(rate > 0)) return kNever;  // 0, negative or NaN: never, as `draw < rate` never holds
  if (rate >= 10000) return 0;
  const double u = 1.0 - thread_random_unit();  // in (0, 1]
  // Inverts the geometric distribution. At rate 100 and u = 0.5 this is floor(-0.6931 / -0.01005)
  // = 68, so 68 calls pass and the 69th is sampled.
  const double n = std::floor(std::log(u) / std::log1p(-rate / 10000.0));
  // Converting a double of 2^64 (about 1.845e19) or more to uint64_t is undefined, so the bound
  // sits just below it.
  return n >= 1.8e19 ? kNever : static_cast<uint64_t>(n);
}

struct RateSampler {
  double rate = -1;  // no rate seen yet
  uint64_t pass = 0;
};
thread_local RateSampler t_sampler;

}  // namespace

bool sample_at_rate(double rate) {
  RateSampler& s = t_sampler;
  // NaN differs even from itself, so it redraws on every call and gets kNever each time.
  if (rate != s.rate) {
    s.rate = rate;
    s.pass = calls_to_pass(rate);
  }
  if (s.pass > 0) {
    // kNever is a marker and not a count; leaving it untouched keeps a zero rate from ever running
    // down to a sample.
    if (s.pass != kNever) --s.pass;
    return false;
  }
  s.pass = calls_to_pass(rate);
  return true;
}

GlobalConfigs::GlobalConfigs()
    : sampling_rates_{{"initialize", 10000}, {"dcs", 1000}, {"get_id_list", 100}} {}

std::shared_ptr<GlobalConfigs> GlobalConfigs::get_instance(std::string_view sdk_key) {
  return instances().get_or_create(sdk_key, [] { return std::make_shared<GlobalConfigs>(); });
}

bool GlobalConfigs::should_sample(std::string_view context) {
  double rate = kDefaultSamplingRate;
  if (auto guard = read_lock_with_timeout(lock_)) {
    auto it = find_key(sampling_rates_, context);
    if (it != sampling_rates_.end()) rate = it->second;
  } else {
    log_e(kTag, kReadFailed);
  }
  // The scaled draw lies in [0, 10000), so rate 10000 always passes and rate 0 never does; at rate
  // 100, draws below 0.01 pass.
  return thread_random_unit() * 10000.0 < rate;
}

bool GlobalConfigs::should_sample_api_call() const {
  // Relaxed order is enough because the rate stands alone: no other data is read on the strength
  // of it.
  return sample_at_rate(api_call_rate_.load(std::memory_order_relaxed));
}

bool GlobalConfigs::set_diagnostics_sampling_rate(std::string key, double rate) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  // The comparison has to come before the next line, which moves the key away.
  if (key == kApiCallContext) api_call_rate_.store(rate, std::memory_order_relaxed);
  sampling_rates_[std::move(key)] = rate;
  return true;
}

bool GlobalConfigs::set_diagnostics_sampling_rates(
    const std::unordered_map<std::string, double>& rates) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  // Merges: names missing from `rates` keep their old rate. One lock spans the loop, so readers
  // that take the lock see the whole batch or none of it.
  for (const auto& [k, v] : rates) {
    if (k == kApiCallContext) api_call_rate_.store(v, std::memory_order_relaxed);
    sampling_rates_[k] = v;
  }
  return true;
}

bool GlobalConfigs::set_sdk_config(std::string key, DynamicValue value) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  sdk_configs_.insert_or_assign(std::move(key), std::move(value));
  return true;
}

bool GlobalConfigs::set_sdk_configs(const std::unordered_map<std::string, DynamicValue>& configs) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  for (const auto& [k, v] : configs) sdk_configs_.insert_or_assign(k, v);
  return true;
}

bool GlobalConfigs::set_sdk_flag(std::string key, bool value) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  sdk_flags_[std::move(key)] = value;
  return true;
}

bool GlobalConfigs::set_sdk_flags(const std::unordered_map<std::string, bool>& flags) {
  auto guard = write_lock_with_timeout(lock_);
  if (!guard) {
    log_e(kTag, kWriteFailed);
    return false;
  }
  for (const auto& [k, v] : flags) sdk_flags_[k] = v;
  return true;
}

namespace {

// One entry read under the read lock; `pick` maps the entry to the answer.
template <class Map, class Pick>
auto read_entry(TimedRwLock& lock, const Map& map, std::string_view key, Pick&& pick)
    -> decltype(pick(map.begin()->second)) {
  // The guard lives until the function returns, so `pick` runs under the lock. It must return an
  // optional by value, since a reference into the map could dangle once a writer gets in.
  auto guard = read_lock_with_timeout(lock);
  if (!guard) {
    log_e(kTag, kReadFailed);
    return std::nullopt;
  }
  auto it = find_key(map, key);
  if (it == map.end()) return std::nullopt;
  return pick(it->second);
}

}  // namespace

std::optional<double> GlobalConfigs::get_diagnostics_sampling_rate(std::string_view key) {
  return read_entry(lock_, sampling_rates_, key, [](double v) -> std::optional<double> { return v; });
}

std::optional<DynamicValue> GlobalConfigs::get_sdk_config_value(std::string_view key) {
  return read_entry(lock_, sdk_configs_, key,
                    [](const DynamicValue& v) -> std::optional<DynamicValue> { return v; });
}

std::optional<double> GlobalConfigs::get_sdk_config_number(std::string_view key) {
  return read_entry(lock_, sdk_configs_, key,
                    [](const DynamicValue& v) -> std::optional<double> { return v.float_value(); });
}

std::optional<std::string> GlobalConfigs::get_sdk_config_str(std::string_view key) {
  return read_entry(lock_, sdk_configs_, key, [](const DynamicValue& v) -> std::optional<std::string> {
    auto view = v.string_view();
    // An entry without string text gives none, which the caller cannot tell from an absent key.
    if (!view) return std::nullopt;
    return std::string(*view);
  });
}

std::optional<bool> GlobalConfigs::get_sdk_flag(std::string_view key) {
  return read_entry(lock_, sdk_flags_, key, [](bool v) -> std::optional<bool> { return v; });
}

}  // namespace tavrilo
