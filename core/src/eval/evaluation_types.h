// Records every result of the system carries: the kind of entity asked
// for, the secondary exposures a result depended on, and the details that
// explain where an answer came from.
#pragma once

#include <cstdint>
#include <iosfwd>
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

// The reason text of details. The usual reasons are texts that live for the
// process, so copying details per call allocates nothing; others (an adapter's
// name, an error's message) are held as an owned copy. Compares as its text.
class ReasonText {
 public:
  ReasonText() = default;
  ReasonText(std::string text) : owned_(std::move(text)) {}  // NOLINT: implicit, as the text was
  ReasonText(std::string_view text) : owned_(text) {}        // NOLINT
  ReasonText(const char* text) : owned_(text) {}             // NOLINT
  // `text` must live for the whole process (a literal).
  static ReasonText from_static(std::string_view text) noexcept {
    ReasonText r;
    r.static_ = text.data();
    r.static_size_ = text.size();
    return r;
  }

  [[nodiscard]] std::string_view view() const noexcept {
    return static_ ? std::string_view(static_, static_size_) : std::string_view(owned_);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] const char* data() const noexcept { return view().data(); }
  [[nodiscard]] size_t size() const noexcept { return view().size(); }
  [[nodiscard]] bool empty() const noexcept { return view().empty(); }
  [[nodiscard]] size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  // True when the text is a process-lifetime one (nothing was copied).
  [[nodiscard]] bool is_static() const noexcept { return static_ != nullptr; }

  friend bool operator==(const ReasonText& a, const ReasonText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const ReasonText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ReasonText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const ReasonText& a, const char* b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const ReasonText& r);

 private:
  const char* static_ = nullptr;
  size_t static_size_ = 0;
  std::string owned_;
};

// Where an answer came from.
struct EvaluationDetails {
  ReasonText reason;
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
  static EvaluationDetails no_values() {
    return EvaluationDetails{ReasonText::from_static("NoValues"), {}, {}, {}};
  }
  // "Error:<message>", nothing else.
  static EvaluationDetails error(std::string_view message);
  // A sticky value answered: "Persisted", received now.
  static EvaluationDetails persisted(std::optional<uint64_t> lcut, std::optional<uint32_t> version);

  friend bool operator==(const EvaluationDetails&, const EvaluationDetails&) = default;
};

}  // namespace tavrilo::eval
