// The result record one evaluation context fills.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eval/evaluation_types.h"
#include "specs/dynamic_returnable.h"

namespace tavrilo::eval {

using specs::DynamicReturnable;

// A value borrowed from the specs being evaluated, or owned when it came
// from elsewhere (overrides, merged layer values). Borrowing keeps the hot
// path free of reference-count traffic on shared entries; a borrowed value
// lives as long as the specs snapshot the evaluation read.
template <class T>
class SpecRef {
 public:
  SpecRef() = default;
  void borrow(const T& v) {
    owned_.reset();
    ptr_ = &v;
  }
  void own(T v) {
    owned_.emplace(std::move(v));
    ptr_ = nullptr;
  }
  void reset() {
    owned_.reset();
    ptr_ = nullptr;
  }
  const T* get() const { return owned_ ? &*owned_ : ptr_; }
  explicit operator bool() const { return get() != nullptr; }
  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  // A copy that outlives the specs snapshot.
  std::optional<T> to_owned() const { return get() ? std::optional<T>(*get()) : std::nullopt; }

 private:
  const T* ptr_ = nullptr;
  std::optional<T> owned_;
};

using InternedList = specs::InternedList;

struct EvaluatorResult {
  SpecRef<InternedString> name;
  SpecRef<InternedString> id_type;
  SpecRef<InternedString> rule_id;
  SpecRef<InternedString> group_name;
  SpecRef<InternedString> config_delegate;
  std::optional<uint64_t> sampling_rate;
  SpecRef<InternedString> override_config_name;
  std::vector<SecondaryExposure> secondary_exposures;
  std::optional<std::vector<SecondaryExposure>> undelegated_secondary_exposures;
  std::optional<uint32_t> version;
  SpecRef<DynamicReturnable> json_value;
  const char* rule_id_suffix = nullptr;  // static text, e.g. "explore"
  std::shared_ptr<const InternedList> explicit_parameters;
  // New layer evaluation: which rule gave each key of the value.
  std::optional<std::unordered_map<std::string, InternedString>> parameter_rule_ids;
  // Set by a local override ("LocalOverride"); the details then name it.
  const char* override_reason = nullptr;
  // Appended to the details' reason when set.
  const char* sub_reason = nullptr;

  bool bool_value = false;
  bool unsupported = false;
  bool is_experiment_group = false;
  bool is_experiment_active = false;
  bool is_in_layer = false;
  std::optional<bool> forward_all_exposures;
  std::optional<bool> has_seen_analytical_gates;

  // The rule id with its suffix joined by ":" (what results and exposures report).
  [[nodiscard]] std::string reported_rule_id() const;
  // Whether the user was allocated to a group of an active experiment.
  [[nodiscard]] bool is_user_in_experiment() const { return is_experiment_group && is_experiment_active; }
};

}  // namespace tavrilo::eval
