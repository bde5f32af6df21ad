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
  SpecRef(const SpecRef& o) : word_(o.owns() ? own_word(new T(*o.get())) : o.word_) {}
  SpecRef(SpecRef&& o) noexcept : word_(std::exchange(o.word_, 0)) {}
  SpecRef& operator=(const SpecRef& o) {
    if (this != &o) *this = SpecRef(o);
    return *this;
  }
  SpecRef& operator=(SpecRef&& o) noexcept {
    if (this != &o) {
      reset();
      word_ = std::exchange(o.word_, 0);
    }
    return *this;
  }
  ~SpecRef() {
    if (owns()) [[unlikely]] drop();
  }

  void borrow(const T& v) {
    reset();
    word_ = reinterpret_cast<uintptr_t>(&v);
  }
  void own(T v) {
    T* mine = new T(std::move(v));
    reset();
    word_ = own_word(mine);
  }
  void reset() {
    if (owns()) [[unlikely]] drop();
    word_ = 0;
  }
  const T* get() const { return reinterpret_cast<const T*>(word_ & ~kOwned); }
  explicit operator bool() const { return word_ != 0; }
  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  // A copy that outlives the specs snapshot.
  std::optional<T> to_owned() const { return get() ? std::optional<T>(*get()) : std::nullopt; }

 private:
  // One word: the value's address, its low bit set when this reference owns
  // it (a heap copy). A result is zeroed and moved on every evaluation, so a
  // word here is cheaper than an inline optional; owned values are rare
  // (overrides, sticky values, merged layers).
  static constexpr uintptr_t kOwned = 1;
  static_assert(alignof(T) > 1, "the low bit of the address is the owned mark");
  static uintptr_t own_word(const T* p) { return reinterpret_cast<uintptr_t>(p) | kOwned; }
  bool owns() const { return (word_ & kOwned) != 0; }
  // Out of line: the evaluation path only borrows.
  [[gnu::noinline]] void drop() noexcept { delete get(); }

  uintptr_t word_ = 0;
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
