// Answers one question for one user from the specs held by the store: what
// does the named gate, dynamic config, experiment, layer or parameter store
// give? Recursive through gate and experiment conditions, delegation and
// config mappings, bounded by kMaxEvaluationDepth.
#pragma once

#include <string_view>

#include "eval/evaluator_context.h"
#include "base/err.h"

namespace tavrilo::eval {

class SpecNameMemo;

class Evaluator {
 public:
  // Fills ctx.result. True when the spec exists (the result is meaningful),
  // false for an unknown name; an error only for the depth limit and the
  // failures of conditions (parsers not loaded).
  [[nodiscard]] static Result<bool> evaluate(EvaluatorContext& ctx, std::string_view name, SpecKind kind);
  // The same, keeping what the text found in `names`: the memo of the snapshot
  // whose specs ctx reads (null: none), so the next call by this text skips the probe.
  [[nodiscard]] static Result<bool> evaluate(EvaluatorContext& ctx, std::string_view name, SpecKind kind,
                                             SpecNameMemo* names);
  // The result borrows `name` (as it borrows from the specs): the handle must
  // outlive the result.
  [[nodiscard]] static Result<bool> evaluate(EvaluatorContext& ctx, const InternedString& name, SpecKind kind);

  // Evaluates every condition of the rule; ctx.result.bool_value tells
  // whether all passed and ctx.result.unsupported whether one could not be
  // evaluated.
  [[nodiscard]] static Result<void> evaluate_rule(EvaluatorContext& ctx, const specs::Rule& rule);

  // Runs `fn` (returning Result<bool>) as a nested evaluation: the current
  // result is set aside and the counters raised; the nested result is
  // handed to `take` before the caller's result is restored.
  template <class Fn, class Take>
  static Result<bool> nested(EvaluatorContext& ctx, Fn&& fn, Take&& take) {
    if (ctx.depth >= kMaxEvaluationDepth) return TavriloErr::StackOverflowError();
    EvaluatorResult outer = std::move(ctx.result);
    ctx.result = EvaluatorResult();
    const uint16_t saved_count = ctx.nested_count;
    ctx.nested_count++;
    ctx.depth++;
    Result<bool> r = fn();
    ctx.depth--;
    ctx.nested_count = saved_count;
    EvaluatorResult inner = std::move(ctx.result);
    ctx.result = std::move(outer);
    if (r.ok()) take(r.value(), inner);
    return r;
  }
};

// Unix milliseconds of the context (its fixed time, else the clock).
[[nodiscard]] int64_t context_now_ms(const EvaluatorContext& ctx);

}  // namespace tavrilo::eval
