// The per-call state of one evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eval/evaluator_result.h"
#include "eval/hash_cache.h"
#include "eval/user_values.h"
#include "specs/specs_response.h"

namespace tavrilo::eval {

class OverrideAdapter;
class IdLists;

// Nesting limit of gate, experiment and delegate evaluations.
inline constexpr uint16_t kMaxEvaluationDepth = 64;

// What a gate condition learned about a gate, kept so that a gate met twice
// in one evaluation is evaluated once.
struct NestedGateResult {
  bool value = false;
  SpecRef<InternedString> rule_id;
  std::vector<SecondaryExposure> secondary_exposures;
  std::optional<uint64_t> sampling_rate;
  bool has_id_type = false;
};

struct EvaluatorContext {
  EvaluatorContext(const EvaluationUser& user, const specs::SpecsResponseFull& specs_data,
                   EvaluatorHashCache& hashing)
      : user(user), specs_data(specs_data), hashing(hashing) {}

  EvaluatorResult result;
  const EvaluationUser& user;
  const specs::SpecsResponseFull& specs_data;
  EvaluatorHashCache& hashing;
  const IdLists* id_lists = nullptr;
  const DynamicValue* app_id = nullptr;
  OverrideAdapter* override_adapter = nullptr;
  // Interned gate name (by its text) -> outcome; made by the first gate condition,
  // so an evaluation without one builds and frees no table.
  std::optional<std::unordered_map<std::string_view, NestedGateResult>> nested_gate_results;
  std::vector<std::string_view> experiment_guard;
  uint16_t nested_count = 0;
  uint16_t depth = 0;
  bool only_targeting_rules = false;
  bool only_override_rules = false;
  // Passed on to the experiments that experiment_group conditions evaluate.
  bool disable_exposure_logging = false;
  // Parse user agents with the regular-expression parser instead of the first-party one.
  bool use_third_party_ua_parser = false;
  // Which kind of ID list the last segment condition consulted: "EnrichedIdList" or "InMemory".
  const char* id_list_source = nullptr;
  // Unix milliseconds used for time conditions and config-mapping start times; 0 reads the clock.
  int64_t now_ms = 0;

  // Drops the result and starts a fresh one.
  void reset_result() {
    result = EvaluatorResult();
    nested_count = 0;
  }
};

}  // namespace tavrilo::eval
