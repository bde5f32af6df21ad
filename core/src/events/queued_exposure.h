// An exposure as it waits to become an event: cheap to build on the caller's
// thread, turned into its event only when it survives de-duplication and
// sampling and is drained or delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/evaluation_types.h"
#include "eval/evaluator_result.h"
#include "events/event_internal.h"
#include "events/secondary_list.h"
#include "values/interned_string.h"

namespace tavrilo::events {

// Payload tags; 0/1 are raw exposures without/with a rule ID.
enum class ExposureKind : uint8_t {
  RawNoRule = 0,
  Raw = 1,
  Ready = 2,
  Gate = 3,
  Config = 4,
  Experiment = 5,
  Layer = 6,
  Secondary = 7,
};

inline constexpr std::string_view kGateExposureName = "tavrilo::gate_exposure";
inline constexpr std::string_view kConfigExposureName = "tavrilo::config_exposure";
inline constexpr std::string_view kLayerExposureName = "tavrilo::layer_exposure";

// Sampling facts copied from an evaluation result.
struct ExposureInfo {
  std::optional<uint64_t> sampling_rate;
  std::optional<bool> forward_all_exposures;
  std::optional<bool> has_seen_analytical_gates;
};

struct QueuedExposure {
  ExposureKind kind = ExposureKind::Gate;
  std::optional<InternedString> rule_id;
  eval::EvaluationDetails details;
  std::optional<InternedString> override_config_name;
  std::optional<std::string> parameter_name;
  std::optional<InternedString> allocated_experiment;
  std::optional<ExposureInfo> exposure_info;
  std::optional<SecondaryList> secondary_exposures;
  std::optional<SecondaryExposures> undelegated_secondary_exposures;
  std::optional<uint32_t> version;
  std::string_view event_name = kGateExposureName;  // static text
  InternedString spec_name;
  uint64_t time = 0;
  std::shared_ptr<const specs::InternedList> explicit_parameters;
  bool is_manual = false;
  std::optional<bool> gate_value;
  std::optional<bool> rule_passed;
  std::optional<bool> third_flag;  // is-user-in-experiment for experiments
  // Texts passed to an application's exposure adapter; the ID type also
  // selects the unit ID of the de-duplication key.
  std::optional<InternedString> group_name;
  std::optional<InternedString> id_type;
  TavriloUserLoggable user;
  // Kind Ready carries its finished event here.
  std::unique_ptr<TavriloEventInternal> ready;

  [[nodiscard]] static QueuedExposure from_event(TavriloEventInternal e) {
    QueuedExposure q;
    q.kind = ExposureKind::Ready;
    q.ready = std::make_unique<TavriloEventInternal>(std::move(e));
    return q;
  }
};

// The common builder of exposures from an evaluation: rule ID (with its
// suffix), details, exposure info, secondary exposures, version; time now.
[[nodiscard]] QueuedExposure build_exposure_event(std::string_view event_name, TavriloUserLoggable user,
                                                  InternedString name, bool is_manual,
                                                  eval::EvaluationDetails details,
                                                  const eval::EvaluatorResult* result);
// "tavrilo::gate_exposure"; the gate value is the result's boolean (false without one).
[[nodiscard]] QueuedExposure new_gate_exposure(TavriloUserLoggable user, InternedString name, bool is_manual,
                                               eval::EvaluationDetails details, const eval::EvaluatorResult* result);
// "tavrilo::config_exposure"; rule-passed is the result's boolean (false without one).
[[nodiscard]] QueuedExposure new_config_exposure(TavriloUserLoggable user, InternedString name, bool is_manual,
                                                 eval::EvaluationDetails details, const eval::EvaluatorResult* result);

enum class SamplingDecision : uint64_t { NoRate = 0, Sampled = 1, Duplicate = 2, SampledOut = 3, Exempt = 4 };

struct SamplingVerdict {
  SamplingDecision decision = SamplingDecision::Exempt;
  uint64_t rate = 0;
  uint8_t shadow = 0;
  uint8_t logged = 0;
  [[nodiscard]] bool dropped() const {
    return decision == SamplingDecision::Duplicate || decision == SamplingDecision::SampledOut;
  }
};

// De-duplication key of an exposure: hashes of its spec, rule, user and value.
struct ExposureSamplingKey {
  uint64_t spec = 0;
  uint64_t rule = 0;
  uint64_t user = 0;
  uint64_t value = 0;
  bool operator==(const ExposureSamplingKey&) const = default;
};

// All that de-duplication and sampling read of an exposure, so that one they
// drop need never be built.
struct ExposureFacts {
  ExposureSamplingKey key;
  // The rule ID is absent, empty, "default" or "disabled" (the special-case rate applies).
  bool special_rule = true;
  std::optional<ExposureInfo> info;
};

struct SampledExposure {
  QueuedExposure exposure;
  SamplingDecision decision = SamplingDecision::Exempt;
  uint64_t rate = 0;
  uint8_t shadow = 0;
  uint8_t logged = 0;

  // Estimated JSON bytes of the event this becomes (never below the truth by
  // more than the give-back at drain).
  [[nodiscard]] uint64_t estimate_size() const { return estimate_size_of(exposure); }
  [[nodiscard]] static uint64_t estimate_size_of(const QueuedExposure& e);
  [[nodiscard]] TavriloEventInternal into_event() &&;

  [[nodiscard]] static SampledExposure decided(QueuedExposure&& e, const SamplingVerdict& v) {
    return SampledExposure{std::move(e), v.decision, v.rate, v.shadow, v.logged};
  }
};

// A borrowed builder of an exposure: one call through a pointer whose result
// is made straight into the caller's storage.
class ExposureBuilderRef {
 public:
  template <class Build>
  explicit ExposureBuilderRef(Build& build)
      : build_(&build), call_([](void* b) -> QueuedExposure { return (*static_cast<Build*>(b))(); }) {}
  QueuedExposure operator()() const { return call_(build_); }

 private:
  void* build_;
  QueuedExposure (*call_)(void*);
};

// What the event queue holds: a finished event or an exposure still to build.
// A tagged union rather than std::variant, so that an exposure can be built
// straight into its place from its builder's result, never moved.
class QueuedEvent {
 public:
  explicit QueuedEvent(TavriloEventInternal e) : is_exposure_(false) {
    ::new (&event_) TavriloEventInternal(std::move(e));
  }
  explicit QueuedEvent(SampledExposure&& e) : is_exposure_(true) { ::new (&exposure_) SampledExposure(std::move(e)); }
  QueuedEvent(QueuedExposure&& e, const SamplingVerdict& v) : is_exposure_(true) {
    ::new (&exposure_) SampledExposure{std::move(e), v.decision, v.rate, v.shadow, v.logged};
  }
  // The exposure `build()` gives, made in place.
  QueuedEvent(ExposureBuilderRef build, const SamplingVerdict& v, std::in_place_t) : is_exposure_(true) {
    ::new (&exposure_) SampledExposure{build(), v.decision, v.rate, v.shadow, v.logged};
  }
  QueuedEvent(QueuedEvent&& o) noexcept : is_exposure_(o.is_exposure_) {
    if (is_exposure_) {
      ::new (&exposure_) SampledExposure(std::move(o.exposure_));
    } else {
      ::new (&event_) TavriloEventInternal(std::move(o.event_));
    }
  }
  QueuedEvent& operator=(QueuedEvent&& o) noexcept {
    if (this != &o) {
      destroy();
      ::new (this) QueuedEvent(std::move(o));
    }
    return *this;
  }
  QueuedEvent(const QueuedEvent&) = delete;
  QueuedEvent& operator=(const QueuedEvent&) = delete;
  ~QueuedEvent() { destroy(); }

  [[nodiscard]] bool is_exposure() const { return is_exposure_; }
  [[nodiscard]] uint64_t estimate_size() const;
  [[nodiscard]] TavriloEventInternal into_event() &&;

 private:
  void destroy() noexcept {
    if (is_exposure_) {
      exposure_.~SampledExposure();
    } else {
      event_.~TavriloEventInternal();
    }
  }
  union {
    TavriloEventInternal event_;
    SampledExposure exposure_;
  };
  bool is_exposure_;
};

}  // namespace tavrilo::events
