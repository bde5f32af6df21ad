// The spec names node/hot_paths.js names by number, so a per-request call passes a small
// integer instead of text to convert. A number names one text for the environment's whole
// life: it is never reused, and the table only grows, up to a bound past which names go as
// text again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tavrilo::napi {

class NameNumbers {
 public:
  static constexpr size_t kMax = 4096;

  // The new number of `name`, or none once the table is full.
  std::optional<uint32_t> add(std::string name) {
    if (names_.size() >= kMax) return std::nullopt;
    names_.push_back(std::move(name));
    return static_cast<uint32_t>(names_.size() - 1);
  }
  // The text of number `n`, or null. Stays valid while names are added (a deque's elements
  // do not move), so a call may hold it across code that runs JavaScript.
  const std::string* at(uint32_t n) const { return n < names_.size() ? &names_[n] : nullptr; }

 private:
  std::deque<std::string> names_;
};

}  // namespace tavrilo::napi
