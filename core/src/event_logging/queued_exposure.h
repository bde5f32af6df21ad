// An exposure as it waits to become an event: cheap to build on the caller's
// thread, turned into its event only when it survives de-duplication and
// sampling and is drained or delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "event_logging/tavrilo_event_internal.h"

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

struct ExposureDetails {
  std::string reason;
  std::optional<uint64_t> lcut;
  std::optional<uint64_t> received_at;
};

struct QueuedExposure {
  ExposureKind kind = ExposureKind::Gate;
  std::optional<std::string> rule_id;
  ExposureDetails details;
  std::optional<std::string> override_config_name;
  std::optional<std::string> parameter_name;
  std::optional<std::string> allocated_experiment;
  std::optional<ExposureInfo> exposure_info;
  std::optional<std::vector<SecondaryExposureText>> secondary_exposures;
  std::optional<std::vector<SecondaryExposureText>> undelegated_secondary_exposures;
  std::optional<uint32_t> version;
  std::string_view event_name = kGateExposureName;
  std::string spec_name;
  uint64_t time = 0;
  std::shared_ptr<const std::vector<std::string>> explicit_parameters;
  bool is_manual = false;
  std::optional<bool> gate_value;
  std::optional<bool> rule_passed;
  std::optional<bool> third_flag;  // is-user-in-experiment for experiments
  // Texts passed to an application's exposure adapter.
  std::optional<std::string> group_name;
  std::optional<std::string> id_type;
  TavriloUserLoggable user;
  // Kind Ready carries its finished event here.
  std::optional<TavriloEventInternal> ready;

  [[nodiscard]] static QueuedExposure from_event(TavriloEventInternal e) {
    QueuedExposure q;
    q.kind = ExposureKind::Ready;
    q.ready = std::move(e);
    return q;
  }
};

enum class SamplingDecision : uint64_t { NoRate = 0, Sampled = 1, Duplicate = 2, SampledOut = 3, Exempt = 4 };

struct SampledExposure {
  QueuedExposure exposure;
  SamplingDecision decision = SamplingDecision::Exempt;
  uint64_t rate = 0;
  uint8_t shadow = 0;
  uint8_t logged = 0;

  // Estimated JSON bytes of the event this becomes (never below the truth by
  // more than the give-back at drain).
  [[nodiscard]] uint64_t estimate_size() const;
  [[nodiscard]] TavriloEventInternal into_event() &&;
};

// What the event queue holds: a finished event or an exposure still to build.
struct QueuedEvent {
  std::variant<TavriloEventInternal, SampledExposure> item;

  explicit QueuedEvent(TavriloEventInternal e) : item(std::move(e)) {}
  explicit QueuedEvent(SampledExposure e) : item(std::move(e)) {}

  [[nodiscard]] bool is_exposure() const { return item.index() == 1; }
  [[nodiscard]] uint64_t estimate_size() const;
  [[nodiscard]] TavriloEventInternal into_event() &&;
};

}  // namespace tavrilo::events
