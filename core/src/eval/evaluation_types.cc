#include "eval/evaluation_types.h"

#include <chrono>
#include <iterator>
#include <ostream>

namespace tavrilo::eval {

namespace {

// The reason of a source other than an adapter, as a process-lifetime text; empty for an
// adapter, whose name makes the text.
std::string_view static_source_reason(specs::SpecsSource::Kind kind, std::string_view second) {
  using Kind = specs::SpecsSource::Kind;
  constexpr std::string_view kSeconds[] = {"Recognized", "Unrecognized", "Unsupported"};
  // Rows follow Kind, columns kSeconds.
  constexpr std::string_view kTexts[][3] = {
      {"Uninitialized:Recognized", "Uninitialized:Unrecognized", "Uninitialized:Unsupported"},
      {"NoValues:Recognized", "NoValues:Unrecognized", "NoValues:Unsupported"},
      {"Error:Recognized", "Error:Unrecognized", "Error:Unsupported"},
      {"Loading:Recognized", "Loading:Unrecognized", "Loading:Unsupported"},
      {"Bootstrap:Recognized", "Bootstrap:Unrecognized", "Bootstrap:Unsupported"},
      {"", "", ""},
      {"Network:Recognized", "Network:Unrecognized", "Network:Unsupported"},
  };
  const auto row = static_cast<size_t>(kind);
  if (kind == Kind::Adapter || row >= std::size(kTexts)) return {};
  for (size_t col = 0; col < std::size(kSeconds); ++col) {
    if (kSeconds[col] == second) return kTexts[row][col];
  }
  return {};
}

ReasonText source_reason(const specs::SpecsSource& source, std::string_view second, std::string_view sub) {
  if (sub.empty()) {
    const std::string_view fixed = static_source_reason(source.kind(), second);
    if (!fixed.empty()) return ReasonText::from_static(fixed);
  }
  std::string reason = source.to_string();
  reason += ':';
  reason += second;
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
  return EvaluationDetails{source_reason(source, "Recognized", sub_reason), lcut, received_at, version};
}

EvaluationDetails EvaluationDetails::unrecognized(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                  std::optional<uint64_t> received_at) {
  return EvaluationDetails{source_reason(source, "Unrecognized", {}), lcut, received_at, std::nullopt};
}

EvaluationDetails EvaluationDetails::unsupported(const specs::SpecsSource& source, std::optional<uint64_t> lcut,
                                                 std::optional<uint64_t> received_at,
                                                 std::optional<uint32_t> version) {
  return EvaluationDetails{source_reason(source, "Unsupported", {}), lcut, received_at, version};
}

EvaluationDetails EvaluationDetails::overridden(std::string_view override_reason, std::optional<uint64_t> lcut,
                                                std::optional<uint64_t> received_at,
                                                std::optional<uint32_t> version) {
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
  return EvaluationDetails{ReasonText::from_static("Persisted"), lcut, unix_now_ms(), version};
}

}  // namespace tavrilo::eval
