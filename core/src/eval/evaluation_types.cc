#include "eval/evaluation_types.h"

#include <chrono>

namespace tavrilo::eval {

namespace {

std::string source_reason(const specs::SpecsSource& source, std::string_view second, std::string_view sub) {
  std::string reason = source.to_string();
  reason += ':';
  reason += second;
  if (!sub.empty()) {
    reason += ':';
    reason += sub;
  }
  return reason;
}

uint64_t unix_now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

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
  return EvaluationDetails{"Persisted", lcut, unix_now_ms(), version};
}

}  // namespace tavrilo::eval
