// An output-log provider that keeps every line it is given, for tests that
// assert on what the system logged.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/output_logger.h"

namespace tavrilo::testing {

// Lines are kept as "<tag><separator><message>", whatever their level.
class CapturingLog final : public OutputLogProvider {
 public:
  explicit CapturingLog(std::string separator = ": ") : separator_(std::move(separator)) {}

  void initialize() override {}
  void debug(std::string_view tag, std::string m) override { add(tag, m); }
  void info(std::string_view tag, std::string m) override { add(tag, m); }
  void warn(std::string_view tag, std::string m) override { add(tag, m); }
  void error(std::string_view tag, std::string m) override { add(tag, m); }
  void shutdown() override {}

  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // A line equal to `line`.
  bool has(std::string_view line) {
    std::lock_guard lk(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // A line holding `text` anywhere.
  bool has_part(std::string_view text) {
    std::lock_guard lk(mu_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  void add(std::string_view tag, const std::string& m) {
    std::lock_guard lk(mu_);
    lines_.push_back(std::string(tag) + separator_ + m);
  }
  const std::string separator_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tavrilo::testing
