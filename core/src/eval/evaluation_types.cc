/*
 * Builds the reason text and metadata that accompany an evaluation result. Recognized,
 * unrecognized and unsupported outcomes share one helper, which returns a ready static text where
 * the table has one and otherwise joins source, outcome and sub-reason into an owned string.
 * Overrides, errors and persisted results make their texts directly. No mutable state is kept, and
 * just the persisted form reads the clock; the others pass on the times they are given or, for
 * errors, leave them unset.
 */
#include "eval/evaluation_types.h"

#include <chrono>
#include <iterator>
#include <ostream>

namespace tavrilo::eval {

namespace {

// The values index kOutcomeWords and the columns of kSourceReasons, so their order must match
// both.
enum class Outcome : uint8_t { Recognized, Unrecognized, Unsupported };

constexpr std::string_view kOutcomeWords[] = {"Recognized", "Unrecognized", "Unsupported"};

// "<source>:<outcome>" for each source kind but an adapter (whose name makes the text), as
// process-lifetime texts. Rows follow SpecsSource::Kind, columns Outcome.
constexpr std::string_view kSourceReasons[][3] = {
    {"Uninitialized:Recognized", "Uninitialized:Unrecognized", "Uninitialized:Unsupported"},
    {"NoValues:Recognized", "NoValues:Unrecognized", "NoValues:Unsupported"},
    {"Error:Recognized", "Error:Unrecognized", "Error:Unsupported"},
    {"Loading:Recognized", "Loading:Unrecognized", "Loading:Unsupported"},
    {"Bootstrap:Recognized", "Bootstrap:Unrecognized", "Bootstrap:Unsupported"},
    {"", "", ""},
    {"Network:Recognized", "Network:Unrecognized", "Network:Unsupported"},
};
// Pins the blank adapter row and the last row, so adding or moving a kind around them fails to
// compile instead of picking another source's text.
static_assert(static_cast<size_t>(specs::SpecsSource::Kind::Adapter) == 5 &&
                  static_cast<size_t>(specs::SpecsSource::Kind::Network) == std::size(kSourceReasons) - 1,
              "rows follow SpecsSource::Kind");

ReasonText source_reason(const specs::SpecsSource& source, Outcome outcome, std::string_view sub) {
  const auto row = static_cast<size_t>(source.kind());
  const auto col = static_cast<size_t>(outcome);
  // Network with Recognized and no sub-reason reads row 6, column 0 and allocates nothing. A blank
  // cell, a row past the table or a sub-reason takes the joining path.
  if (sub.empty() && row < std::size(kSourceReasons) && !kSourceReasons[row][col].empty()) {
    return ReasonText::from_static(kSourceReasons[row][col]);
  }
  // A source printing as "S" with Unsupported and sub-reason "x" gives "S:Unsupported:x".
  std::string reason = source.to_string();
  reason += ':';
  reason += kOutcomeWords[col];
  if (!sub.empty()) {
    reason += ':';
    reason += sub;
  }
  return ReasonText(std::move(reason));
}

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ReasonText& r) { return os << r.view(); }

EvaluationDetails EvaluationDetails::recognized(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                std::optional<uint64_t> received_at, std::optional<uint32_t> version,
                                                std::string_view sub_reason) {
  return EvaluationDetails{source_reason(source, Outcome::Recognized, sub_reason), lcut, received_at, version};
}

EvaluationDetails EvaluationDetails::unrecognized(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                  std::optional<uint64_t> received_at) {
  return EvaluationDetails{source_reason(source, Outcome::Unrecognized, {}), lcut, received_at, std::nullopt};
}

EvaluationDetails EvaluationDetails::unsupported(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                 std::optional<uint64_t> received_at,
                                                 std::optional<uint32_t> version) {
  return EvaluationDetails{source_reason(source, Outcome::Unsupported, {}), lcut, received_at, version};
}

EvaluationDetails EvaluationDetails::overridden(std::string_view override_reason, std::optional<uint64_t> lcut,
                                                std::optional<uint64_t> received_at,
                                                std::optional<uint32_t> version) {
  // This override has a fixed text, which spares building a string; another reason "X" becomes
  // "X:Recognized".
  if (override_reason == "LocalOverride") {
    return EvaluationDetails{ReasonText::from_static("LocalOverride:Recognized"), lcut, received_at, version};
  }
  std::string reason(override_reason);
  reason += ":Recognized";
  return EvaluationDetails{std::move(reason), lcut, received_at, version};
}

EvaluationDetails EvaluationDetails::error(std::string_view message) {
  std::string reason = "Error:";
  reason += message;
  return EvaluationDetails{std::move(reason), {}, {}, {}};
}

EvaluationDetails EvaluationDetails::persisted(std::optional<uint64_t> lcut, std::optional<uint32_t> version) {
  // The receive time is the moment of this call, as the caller supplies none.
  return EvaluationDetails{ReasonText::from_static("Persisted"), lcut, unix_now_ms(), version};
}

}  // namespace tavrilo::eval
