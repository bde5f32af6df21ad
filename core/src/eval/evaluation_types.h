// Records every result of the system carries: the kind of entity asked
// for, the secondary exposures a result depended on, and the details that
// explain where an answer came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "specs/model_types.h"
#include "specs/response_data.h"

namespace tavrilo::eval {

using tavrilo::InternedString;

// Which map a name is looked up in.
enum class SpecKind : uint8_t { Gate = 0, DynamicConfig = 1, Experiment = 2, Layer = 3, ParameterStore = 4 };

// A gate that a result depended on.
struct SecondaryExposure {
  InternedString gate;
  InternedString gate_value;  // "true" or "false"
  InternedString rule_id;     // the gate's deciding rule, or empty

  friend bool operator==(const SecondaryExposure& a, const SecondaryExposure& b) {
    return a.gate == b.gate && a.gate_value == b.gate_value && a.rule_id == b.rule_id;
  }
};

// Where an answer came from.
struct EvaluationDetails {
  std::string reason;
  std::optional<uint64_t> lcut;
  std::optional<uint64_t> received_at;
  std::optional<uint32_t> version;

  // "<source>:Recognized[:<sub_reason>]".
  static EvaluationDetails recognized(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                      std::optional<uint64_t> received_at, std::optional<uint32_t> version,
                                      std::string_view sub_reason = {});
  // "<source>:Unrecognized".
  static EvaluationDetails unrecognized(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                        std::optional<uint64_t> received_at);
  // "<source>:Unsupported".
  static EvaluationDetails unsupported(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                       std::optional<uint64_t> received_at, std::optional<uint32_t> version);
  // "<override reason>:Recognized" for a locally overridden answer.
  static EvaluationDetails overridden(std::string_view override_reason, std::optional<uint64_t> lcut,
                                      std::optional<uint64_t> received_at, std::optional<uint32_t> version);
  // Recognized details with no result behind them (raw experiment getters).
  static EvaluationDetails recognized_without_result(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                     std::optional<uint64_t> received_at) {
    return recognized(source, lcut, received_at, std::nullopt);
  }
  // The store has no values (or could not be read): "NoValues", nothing else.
  static EvaluationDetails no_values() { return EvaluationDetails{"NoValues", {}, {}, {}}; }
  // "Error:<message>", nothing else.
  static EvaluationDetails error(std::string_view message);
  // A sticky value answered: "Persisted", received now.
  static EvaluationDetails persisted(std::optional<uint64_t> lcut, std::optional<uint32_t> version);

  friend bool operator==(const EvaluationDetails&, const EvaluationDetails&) = default;
};

}  // namespace tavrilo::eval
