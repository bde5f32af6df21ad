/*
 * Decides whether an exposure is logged, dropped as a duplicate or sampled out. An exposure is
 * first reduced to a key of spec, rule, user and value hashes; decide() then checks that key
 * against a bounded set of recent keys, the configured sampling mode, a set of spec and rule pairs
 * already let through, and finally a rate. The two sets have separate locks and reset times, and
 * try_reset() empties them by age or, for the pairs, also by size. Modes, rates and lifetimes are
 * read through the config lookup at each use.
 */
#include "event_logging/exposure_sampling.h"

#include <cmath>
#include <random>

#include "output_logger.h"

namespace tavrilo::events {

namespace {

constexpr std::string_view kTag = "ExposureSampling";
constexpr uint64_t kDefaultTtlMs = 60000;
constexpr size_t kSpecSetMax = 100000;

// Each step is reversible, so different inputs give different outputs; 0 maps to 0.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

struct ProcessKeys {
  uint64_t k0, k1;
  ProcessKeys() {
    std::random_device rd;
    k0 = (uint64_t{rd()} << 32) | rd();
    k1 = (uint64_t{rd()} << 32) | rd();
  }
};
// Drawn once per process: hashes built with these keys agree within one run but not between runs,
// so they must not be stored or compared elsewhere.
const ProcessKeys& process_keys() {
  static const ProcessKeys keys;
  return keys;
}

// Clamps before the cast, because converting an out-of-range double is undefined. NaN and
// negatives give 0, and 2.9 gives 2.
uint64_t to_u64(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

}  // namespace

uint64_t text_hash(std::string_view s) { return mix(std::hash<std::string_view>{}(s)); }

uint64_t hash_words(const uint64_t* words, size_t n) {
  const ProcessKeys& k = process_keys();
  uint64_t h = k.k0;
  for (size_t i = 0; i < n; ++i) h = mix(h ^ (words[i] + k.k1 + (h << 6) + (h >> 2)));
  return h;
}

SdkConfigLookup global_configs_lookup(std::shared_ptr<GlobalConfigs> configs) {
  // The captured shared pointer keeps the configs alive as long as the lookup exists.
  return [configs = std::move(configs)](std::string_view key) -> std::optional<SdkConfigValue> {
    if (!configs) return std::nullopt;
    std::optional<DynamicValue> v = configs->get_sdk_config_value(key);
    if (!v) return std::nullopt;
    SdkConfigValue out;
    if (v->float_value) {
      out.number = *v->float_value;
    } else if (v->int_value) {
      out.number = static_cast<double>(*v->int_value);
    }
    if (auto s = v->string_view()) out.text = std::string(*s);
    return out;
  };
}

size_t ExposureSamplingKeyHash::operator()(const ExposureSamplingKey& k) const {
  // Nesting makes position count, so swapping the rule and user hashes normally changes the
  // result, which a plain XOR would not.
  return static_cast<size_t>(mix(k.spec ^ mix(k.rule ^ mix(k.user ^ mix(k.value)))));
}

uint64_t user_hash(const TavriloUserLoggable& user, std::optional<std::string_view> id_type) {
  uint64_t w[4] = {0, 0, 0, 0};
  if (const UserData* d = user.data()) {
    if (d->user_id) w[0] = d->user_id->hash_value;
    if (d->custom_ids) {
      if (const DynamicValue* s = d->custom_ids->get("stableID")) w[1] = s->hash_value;
      // A sum does not depend on order, so the same custom IDs listed differently give the same
      // user hash.
      for (const auto& e : *d->custom_ids) w[3] += e.value.hash_value;
    }
    if (id_type) {
      if (const DynamicValue* u = user.user()->get_unit_id(*id_type)) w[2] = u->hash_value;
    }
  }
  return hash_words(w, 4);
}

ExposureSamplingKey exposure_key(const QueuedExposure& e) {
  ExposureSamplingKey k;
  k.spec = e.spec_name.hash();
  k.rule = e.rule_id ? e.rule_id->hash() : 0;
  std::optional<std::string_view> id_type;
  switch (e.kind) {
    case ExposureKind::Gate:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = e.gate_value.value_or(false);
      break;
    case ExposureKind::Config:
    case ExposureKind::Experiment:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = e.rule_passed.value_or(false);
      break;
    case ExposureKind::Layer:
      if (e.id_type) id_type = e.id_type->as_str();
      k.value = text_hash(e.parameter_name.value_or(std::string()));
      break;
    case ExposureKind::Secondary:
      k.value = e.gate_value.value_or(false);
      break;
    case ExposureKind::Raw:
    case ExposureKind::RawNoRule:
    case ExposureKind::Ready:
      // Presence decides, not truth: a gate value of false is still used and the later fields are
      // ignored.
      if (e.gate_value) {
        k.value = *e.gate_value;
      } else if (e.rule_passed) {
        k.value = *e.rule_passed;
      } else if (e.third_flag) {
        k.value = *e.third_flag;
      } else if (e.parameter_name) {
        k.value = text_hash(*e.parameter_name);
      }
      break;
  }
  // An empty ID type counts as absent, leaving its word in the user hash at 0.
  if (id_type && id_type->empty()) id_type.reset();
  k.user = user_hash(e.user, id_type);
  return k;
}

ExposureSampling::ExposureSampling(size_t dedupe_capacity, SdkConfigLookup configs)
    : capacity_(dedupe_capacity == 0 ? 1 : dedupe_capacity),
      configs_(std::move(configs)),
      dedupe_reset_ms_(unix_now_ms()),
      spec_reset_ms_(unix_now_ms()) {}

bool ExposureSampling::seen_recently(const ExposureSamplingKey& key) {
  auto guard = write_lock_with_timeout(dedupe_mu_);
  if (!guard) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock");
    // Without the lock the key counts as new, so an exposure may be logged twice rather than lost.
    return false;
  }
  auto it = index_.find(key);
  if (it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return true;
  }
  if (index_.size() >= capacity_) {
    // The index entry must go first, while the last node still holds the old key. With capacity 2
    // and A, then B seen, adding C drops A and leaves C, B.
    index_.erase(lru_.back());
    lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));  // reuse the evicted node
    lru_.front() = key;
  } else {
    lru_.push_front(key);
  }
  index_.emplace(key, lru_.begin());
  return false;
}

SamplingMode ExposureSampling::get_sampling_mode() const {
  auto v = config("sampling_mode");
  if (!v || !v->text) return SamplingMode::None;
  // The match is exact, so "On" or any unknown text means no sampling.
  if (*v->text == "on") return SamplingMode::On;
  if (*v->text == "shadow") return SamplingMode::Shadow;
  return SamplingMode::None;
}

bool ExposureSampling::check_spec_sampling_set(uint64_t spec, uint64_t rule) {
  const std::pair<uint64_t, uint64_t> p(spec, rule);
  // The read lock ends with this block, before the write lock is requested. Another thread may add
  // the pair in between, so the insert result below decides who was first.
  if (auto r = read_lock_with_timeout(spec_mu_)) {
    if (spec_set_.count(p)) return false;
  }
  auto w = write_lock_with_timeout(spec_mu_);
  if (!w) {
    log_message(kTag, LogLevel::Error, "Failed to acquire write lock for spec sampling set");
    return true;
  }
  return spec_set_.insert(p).second;
}

std::optional<uint64_t> ExposureSampling::get_special_case_sampling_rate() const {
  auto v = config("special_case_sampling_rate");
  if (!v || !v->number) return std::nullopt;
  return to_u64(*v->number);
}

ExposureSampling::Decision ExposureSampling::decide(const QueuedExposure& e, const ExposureSamplingKey& key,
                                                    bool expand, bool delivery_configured) {
  Decision d;
  if (delivery_configured) {
    d.decision = seen_recently(key) ? SamplingDecision::Duplicate : SamplingDecision::Exempt;
    return d;
  }
  // The key is recorded by this check, so a repeat is a duplicate even if the first exposure was
  // then sampled out.
  if (seen_recently(key)) {
    d.decision = SamplingDecision::Duplicate;
    return d;
  }
  const SamplingMode mode = get_sampling_mode();
  if (mode == SamplingMode::None) return d;
  if (e.exposure_info && (e.exposure_info->forward_all_exposures.value_or(false) ||
                          (!expand && e.exposure_info->has_seen_analytical_gates.value_or(false)))) {
    return d;
  }
  // The first exposure of a spec and rule pair since the last reset skips the rate.
  if (check_spec_sampling_set(key.spec, key.rule)) return d;

  std::optional<uint64_t> rate;
  const std::string_view rule = e.rule_id ? e.rule_id->as_str() : std::string_view();
  // For these rules the configured rate wins over the exposure's own, which is used only when none
  // is configured.
  if (rule == "default" || rule == "disabled" || rule.empty()) rate = get_special_case_sampling_rate();
  if (!rate && e.exposure_info) rate = e.exposure_info->sampling_rate;

  if (!rate) {
    d.decision = SamplingDecision::NoRate;
    d.logged = 1;
    d.shadow = mode == SamplingMode::Shadow;
    return d;
  }
  uint64_t h = key.value ^ key.user ^ key.spec ^ key.rule;
  // At rate 10 a hash of 1230 leaves 0 and passes, while 1234 leaves 4 and does not. Rate 1 passes
  // everything; rate 0 skips the division and passes only a hash of 0.
  if (*rate != 0) h %= *rate;
  const bool passes = h == 0;
  d.rate = *rate;
  // Shadow mode reports every exposure here as sampled and keeps the real verdict in logged.
  if (mode == SamplingMode::Shadow) {
    d.decision = SamplingDecision::Sampled;
    d.shadow = 1;
    d.logged = passes;
  } else if (passes) {
    d.decision = SamplingDecision::Sampled;
    d.logged = 1;
  } else {
    d.decision = SamplingDecision::SampledOut;
  }
  return d;
}

uint64_t ExposureSampling::ttl(std::string_view key) const {
  auto v = config(key);
  // Infinity must be refused here, or it would clamp to the largest integer and the set would
  // never expire.
  if (!v || !v->number || !std::isfinite(*v->number)) return kDefaultTtlMs;
  return to_u64(*v->number);
}

void ExposureSampling::try_reset(uint64_t now_ms) {
  const uint64_t dedupe_ttl = ttl("exposure_dedupe_ttl_ms");
  // The age must exceed the lifetime: with 60000 ms, the set survives at 60000 and is cleared at
  // 60001. If the lock fails, the reset time stays put and the next call tries again.
  if (now_ms - dedupe_reset_ms_.load() > dedupe_ttl) {
    auto w = write_lock_with_timeout(dedupe_mu_);
    if (!w) {
      log_message(kTag, LogLevel::Error, "Failed to acquire write lock for exposure dedupe set");
    } else {
      log_message(kTag, LogLevel::Debug, "Resetting exposure dedupe set (ttl expired)");
      lru_.clear();
      index_.clear();
      dedupe_reset_ms_.store(now_ms);
    }
  }
  const uint64_t spec_ttl = ttl("exposure_spec_sampling_ttl_ms");
  bool expired = now_ms - spec_reset_ms_.load() > spec_ttl;
  bool full;
  {
    // The inner scope releases the read lock before the write lock below is requested; holding
    // both would make this thread wait on itself. A failed read lock counts as not full.
    auto r = read_lock_with_timeout(spec_mu_);
    full = r && spec_set_.size() > kSpecSetMax;
  }
  if (expired || full) {
    if (auto w = write_lock_with_timeout(spec_mu_)) {
      log_message(kTag, LogLevel::Debug,
                  std::string("Resetting spec sampling set. has_expired: ") + (expired ? "true" : "false") +
                      ", is_full: " + (full ? "true" : "false"));
      spec_set_.clear();
      spec_reset_ms_.store(now_ms);
    }
  }
}

}  // namespace tavrilo::events
