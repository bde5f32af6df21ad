// A condition's target value with every typed view an operator may need,
// worked out once and shared through the evaluator-value store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "values/interned_store.h"
#include "specs/model_types.h"

namespace tavrilo::specs {

// A pattern compiled once (PCRE2, JIT when available) with a match limit and
// a depth limit, so that no pattern from the network can stall a check.
class CompiledRegex {
 public:
  enum class MatchResult : uint8_t { Match, NoMatch, Error };

  // None when the pattern does not compile.
  static std::shared_ptr<const CompiledRegex> compile(std::string_view pattern);
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  // Searches anywhere in `subject`. Error covers hitting a limit.
  MatchResult search(std::string_view subject) const;
  bool is_match(std::string_view subject) const { return search(subject) == MatchResult::Match; }
  bool jit_compiled() const { return jit_; }
  const std::string& pattern() const { return pattern_; }

  static constexpr uint32_t kMatchLimit = 1'000'000;  // backtracking steps per attempt
  static constexpr uint32_t kDepthLimit = 250'000;    // backtracking depth
  static constexpr uint32_t kNestLimit = 250;         // parenthesis nesting at compile

 private:
  CompiledRegex() = default;
  void* code_ = nullptr;   // pcre2_code_8
  void* mctx_ = nullptr;   // pcre2_match_context_8
  bool jit_ = false;
  std::string pattern_;
};

struct MemoizedEvaluatorValue : InternEntry {
  enum class ValueType : uint8_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };
  // Lower-cased element text -> (position in the array, text as written).
  using ArraySet = InternedMap<std::pair<uint64_t, InternedString>>;
  using ObjectMap = InternedMap<DynamicString>;

  ValueType value_type = ValueType::Null;
  std::optional<bool> bool_value;
  std::optional<double> float_value;
  std::optional<int64_t> timestamp_value;
  std::optional<DynamicString> string_value;
  std::shared_ptr<const CompiledRegex> regex_value;  // null when none
  std::optional<ArraySet> array_value;
  std::optional<ObjectMap> object_value;

  // The raw JSON text this value was built from; confirms a hash hit.
  std::string raw;
  std::string_view intern_text() const { return raw; }

  // Builds (or finds) the shared value of one raw JSON text. Never fails: a
  // text that does not parse gives an empty value and an error line.
  static class EvaluatorValue from_raw_json(std::string_view raw);
  // from_raw_json() for a caller that has hash_str(raw) already.
  static class EvaluatorValue from_raw_json(std::string_view raw, uint64_t hash);
};

// A three-word handle: the form, the shared memoized value and the hash of
// its raw text (the value's identity in the store).
class EvaluatorValue {
 public:
  enum class Form : uint8_t { Shared, Static };

  // The process-wide empty value (null type, no views, hash 0).
  static const EvaluatorValue& empty_static();

  const MemoizedEvaluatorValue& operator*() const { return *value_; }
  const MemoizedEvaluatorValue* operator->() const { return value_.get(); }
  const MemoizedEvaluatorValue& value() const { return *value_; }
  Form form() const { return form_; }
  uint64_t hash() const { return hash_; }
  // Two handles of one stored value.
  bool same_entry(const EvaluatorValue& other) const { return value_.get() == other.value_.get(); }

  // Fills regex_value from string_value (the text as written) on a private
  // copy, then makes that copy the store's entry for this raw text, so later
  // conditions with the same target receive the compiled pattern.
  void compile_regex();

 private:
  friend struct MemoizedEvaluatorValue;
  EvaluatorValue(Form form, InternRef<MemoizedEvaluatorValue> v, uint64_t hash)
      : form_(form), value_(std::move(v)), hash_(hash) {}
  Form form_ = Form::Shared;
  InternRef<MemoizedEvaluatorValue> value_;
  uint64_t hash_ = 0;
};

}  // namespace tavrilo::specs
