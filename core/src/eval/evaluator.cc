/*
 * Answers a named lookup for one user by filling the result held in the context, and returns
 * whether the name had an answer. The string_view entry points turn the text into a handle, taken
 * from the specs where possible, and then pass control to evaluate_found. That function tries a
 * local override, config mappings, a CMAB config and finally the spec's own rules, in that order.
 * Rules may recurse into further evaluations: a delegate usually writes straight into the current
 * result, while a nested evaluation gets a result of its own and the caller's is restored
 * afterwards. Results mostly borrow from the specs snapshot, so they are valid only as long as it
 * is, except for the values they own.
 */
#include "eval/evaluator.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "eval/operand.h"
#include "eval/spec_name_memo.h"
#include "eval/override_adapter.h"
#include "eval/eval_log.h"

namespace tavrilo::eval {

namespace {

constexpr uint16_t kMaxCmabTargetingNesting = 300;

// The result borrows this handle by address, so it has to be a static: a local or temporary would
// leave rule_id dangling. The same holds for the other fixed handles below.
const InternedString& interned_default() {
  static const InternedString s = InternedString::from_static("default");
  return s;
}
const InternedString& interned_disabled() {
  static const InternedString s = InternedString::from_static("disabled");
  return s;
}
const InternedString& interned_prestart() {
  static const InternedString s = InternedString::from_static("prestart");
  return s;
}
const InternedString& interned_inline_targeting() {
  static const InternedString s = InternedString::from_static("inlineTargetingRules");
  return s;
}
const InternedString& interned_bool_text(bool b) {
  static const InternedString t = InternedString::from_static("true");
  static const InternedString f = InternedString::from_static("false");
  return b ? t : f;
}

// Uniform in [0, 1): the shift keeps 53 random bits, which a double holds exactly, and the scale
// is 2^-53, so 1.0 itself is not produced. The generator is per thread, so no lock is needed.
double uniform_unit() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

// Dynamic configs and experiments share one map. Null means the kind has no spec map, so callers
// either test for it or deal with parameter stores first.
const specs::SpecsHashMap* map_for(const specs::SpecsResponseFull& data, SpecKind kind) {
  switch (kind) {
    case SpecKind::Gate:
      return &data.feature_gates;
    case SpecKind::DynamicConfig:
    case SpecKind::Experiment:
      return &data.dynamic_configs;
    case SpecKind::Layer:
      return &data.layer_configs;
    case SpecKind::ParameterStore:
      return nullptr;
  }
  return nullptr;
}

// With both flags set a rule qualifies by meeting either one. With neither set nothing qualifies,
// so callers consult this only while a filter is active.
bool passes_filter(const EvaluatorContext& ctx, const specs::Rule& rule) {
  const std::string_view id = rule.id.as_str();
  if (ctx.only_targeting_rules && (id == "targetingGate" || id == "inlineTargetingRules")) return true;
  if (ctx.only_override_rules && id.ends_with("override")) return true;
  return false;
}

HashPart interned_part(const InternedString& s) { return HashPart{s.as_str(), s.hash()}; }

// The value's own hash, made when the user was, serves as the slot hash: the
// cache confirms entries by their text, so no hash of the ID is made per call.
HashPart unit_id_part(const DynamicValue* unit) {
  // A missing or non-text unit ID hashes as empty text, so users without the ID all share one
  // bucket for a given rule instead of failing.
  if (const auto s = unit ? dv_text(*unit) : std::nullopt) return HashPart{*s, unit->hash_value()};
  return HashPart{std::string_view(), 0};
}

// The rule passes its pass percentage for this user.
bool passes_percentage(EvaluatorContext& ctx, const specs::Rule& rule, const InternedString* spec_salt) {
  // The two ends are settled without hashing, so fully open or closed rules never look up the unit
  // ID.
  if (rule.pass_percentage == 100.0) return true;
  if (rule.pass_percentage == 0.0) return false;
  // A rule without a salt uses its own ID, so different rules of one spec still split users
  // differently.
  const InternedString& rule_salt = rule.salt ? *rule.salt : rule.id;
  const HashPart salt = spec_salt ? interned_part(*spec_salt) : HashPart{std::string_view(), 0};
  const uint64_t h =
      ctx.hashing.hash3(salt, interned_part(rule_salt), unit_id_part(get_unit_id(ctx.user, rule.id_type)));
  // Buckets run from 0 to 9999, so the percentage has a resolution of 0.01. For example, 25.5
  // becomes 2550: buckets 0 to 2549 pass, 2550 and above do not.
  return rule.pass_percentage * 100.0 > static_cast<double>(h % 10000);
}

// Closes an evaluation. After a delegate it runs once for the delegate and again for the
// delegating spec, so the sampling rate and forwarding flag that remain are those of the
// delegating rule and spec.
void finish(EvaluatorContext& ctx, const specs::Rule* rule, const specs::Spec* spec) {
  EvaluatorResult& r = ctx.result;
  r.sampling_rate = rule ? rule->sampling_rate : std::nullopt;
  r.forward_all_exposures = spec ? spec->forward_all_exposures : std::nullopt;
  // Only the outermost evaluation copies its exposures into the undelegated list, and only if
  // delegation or layer merging has not already set it. Nested ones just lower the count; whoever
  // raised it restores its saved value afterwards.
  if (ctx.nested_count > 0) {
    ctx.nested_count--;
  } else if (!r.secondary_exposures.empty() && !r.undelegated_secondary_exposures) {
    r.undelegated_secondary_exposures = r.secondary_exposures;
  }
}

// Evaluates the rule's configDelegate into the current result. True when it delegated.
Result<bool> try_delegate(EvaluatorContext& ctx, const specs::Rule& rule) {
  if (!rule.config_delegate) return false;
  const specs::Spec* delegate = ctx.specs_data.dynamic_configs.find(*rule.config_delegate);
  if (!delegate) return false;
  // Delegates that point back at each other would otherwise recurse without end; the depth limit
  // turns that into an error.
  if (ctx.depth >= kMaxEvaluationDepth) return TavriloErr::StackOverflowError();
  // Must be taken before the delegate runs, because the delegate appends its exposures to the same
  // result and the two sets could no longer be told apart.
  ctx.result.undelegated_secondary_exposures = ctx.result.secondary_exposures;
  const uint16_t saved_count = ctx.nested_count;
  // A count above zero also switches off the rule filters inside the delegate, since
  // evaluate_found applies them only at nesting zero.
  ctx.nested_count++;
  ctx.depth++;
  Result<bool> r = Evaluator::evaluate(ctx, *rule.config_delegate, SpecKind::Experiment);
  ctx.depth--;
  // Restored from the saved copy and not decremented, because a delegate that ends in finish has
  // already lowered the count while a CMAB answer has not.
  ctx.nested_count = saved_count;
  if (!r.ok()) return r;
  if (!r.value()) {
    ctx.result.undelegated_secondary_exposures.reset();
    return false;
  }
  ctx.result.explicit_parameters = delegate->explicit_parameters;
  ctx.result.config_delegate.borrow(*rule.config_delegate);
  return true;
}

void decide_with_value(EvaluatorResult& r, const DynamicReturnable& value) {
  r.json_value.borrow(value);
  // A value that has no boolean form counts as false, as does an explicit false.
  r.bool_value = value.as_bool() == std::optional<bool>(true);
}

// Config mappings: a passing override rule redirects to another config.
Result<bool> try_config_mappings(EvaluatorContext& ctx, const InternedString& name, SpecKind kind,
                                 const specs::Spec* spec) {
  const auto& data = ctx.specs_data;
  if (!data.overrides || data.overrides->empty() || !data.override_rules || data.override_rules->empty()) {
    return false;
  }
  auto mappings = data.overrides->find(std::string(name.as_str()));
  if (mappings == data.overrides->end()) return false;
  const int64_t now = context_now_ms(ctx);
  for (const specs::ConfigMapping& mapping : mappings->second) {
    for (const specs::OverrideRule& orule : mapping.rules) {
      // A rule without a start time is treated as started at 0 and so is active; one that starts
      // later than now is skipped.
      if (orule.start_time.value_or(0) > now) continue;
      auto it = data.override_rules->find(orule.rule_name);
      if (it == data.override_rules->end()) continue;
      const specs::Rule& rule = it->second;
      Result<void> cond = Evaluator::evaluate_rule(ctx, rule);
      // An error or an unsupported condition in an override rule counts as not passing, so it
      // cannot fail the whole lookup. The reset drops what the conditions wrote, so that the next
      // rule starts from an empty result.
      if (!cond.ok() || !ctx.result.bool_value || ctx.result.unsupported) {
        ctx.reset_result();
        continue;
      }
      // The salt is that of the config asked for, not of the config it is redirected to. It is
      // empty when the name has no spec, which can happen because mappings are tried before the
      // spec is required.
      if (!passes_percentage(ctx, rule, spec ? &spec->salt : nullptr)) continue;
      // Set before the evaluation because that fills this same result, leaving the field in place
      // beside the answer.
      ctx.result.override_config_name.borrow(mapping.new_config_name);
      Result<bool> found = Evaluator::evaluate(ctx, mapping.new_config_name, kind);
      if (found.ok() && found.value()) return true;
      ctx.reset_result();
    }
  }
  return false;
}

// The user's value of a model field as text (strings unchanged, others as JSON text).
std::optional<std::string> categorical_text(const DynamicValue& v) {
  if (const auto s = dv_text(v); s && dv_is_json_string(v)) return std::string(*s);
  return dv_json_text(v);
}

// Draws a group at random, favouring those with few records: the weight is 1 / (records + 1), and
// a group absent from the config weighs 1. With records 0, 1 and 3 the weights are 1, 0.5 and
// 0.25, or shares of about 0.571, 0.286 and 0.143; a draw of 0.6 passes the first running sum and
// lands below the second, 0.857, so index 1 is chosen.
size_t cmab_explore_index(const std::vector<specs::CMABGroup>& groups, const specs::CMABConfig& cmab, bool& chosen) {
  double total = 0;
  std::vector<double> weights;
  weights.reserve(groups.size());
  for (const specs::CMABGroup& g : groups) {
    double w = 1.0;
    if (cmab.config) {
      auto it = cmab.config->find(std::string(g.id.as_str()));
      if (it != cmab.config->end()) w = 1.0 / (static_cast<double>(it->second.records) + 1.0);
    }
    weights.push_back(w);
    total += w;
  }
  const double r = uniform_unit();
  double running = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    running += weights[i] / total;
    if (r < running) {
      chosen = true;
      return i;
    }
  }
  // Rounding can leave the running sum just under 1, so a draw may match no group. The index
  // returned here means nothing, and the caller must check the flag.
  chosen = false;
  return 0;
}

// Picks the group whose linear model scores best for this user. Needs cmab.config to be set and
// groups to be non-empty, both of which evaluate_cmab establishes first. Ties keep the earlier
// group because the comparison is strict.
size_t cmab_score_index(EvaluatorContext& ctx, const specs::CMABConfig& cmab) {
  const auto& groups = cmab.groups;
  size_t best = 0;
  double best_score = cmab.higher_is_better ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
  bool scored = false;
  for (size_t i = 0; i < groups.size(); ++i) {
    auto it = cmab.config->find(std::string(groups[i].id.as_str()));
    if (it == cmab.config->end()) continue;
    const specs::CMABGroupConfig& gc = it->second;
    // A group without any weights has no model to compare, so it does not compete even if it has
    // an alpha or intercept.
    if (gc.weights_numerical.empty() && gc.weights_categorical.empty()) continue;
    // Example: alpha 0.1, intercept 0.5, a matching categorical weight of 0.2 and a numeric field
    // of 30 with weight 0.01 give 0.1 + 0.5 + 0.2 + 0.3 = 1.1. Fields the user lacks, or whose
    // value has no weight or number, add nothing.
    double score = gc.alpha + gc.intercept;
    for (const auto& [field, by_value] : gc.weights_categorical) {
      const DynamicValue* v = get_user_field(ctx.user, field);
      if (!v) continue;
      const std::optional<std::string> text = categorical_text(*v);
      if (!text) continue;
      auto w = by_value.find(*text);
      if (w != by_value.end()) score += w->second;
    }
    for (const auto& [field, weight] : gc.weights_numerical) {
      const DynamicValue* v = get_user_field(ctx.user, field);
      if (!v) continue;
      if (std::optional<double> n = dv_float(*v)) score += *n * weight;
    }
    scored = true;
    if (cmab.higher_is_better ? score > best_score : score < best_score) {
      best = i;
      best_score = score;
    }
  }
  // With no model to go by, the groups are equally likely. The bound after the draw keeps the
  // index inside the list whatever the product rounds to.
  if (!scored) {
    best = static_cast<size_t>(uniform_unit() * static_cast<double>(groups.size()));
    if (best >= groups.size()) best = groups.size() - 1;
  }
  return best;
}

Result<bool> evaluate_cmab(EvaluatorContext& ctx, const specs::CMABConfig& cmab) {
  // This reference stays valid across the nested gate evaluation below, which moves the contents
  // of ctx.result out and back but leaves the object in place.
  EvaluatorResult& r = ctx.result;
  r.id_type.borrow(cmab.id_type.value);
  r.version = cmab.version;
  r.is_experiment_active = cmab.enabled;
  // Besides serving the default before the start, this return guarantees at least one group for
  // the division and the indexing further down.
  if (!cmab.enabled || cmab.groups.empty()) {
    r.bool_value = false;
    r.rule_id.borrow(interned_prestart());
    r.json_value.borrow(cmab.default_value);
    return true;
  }
  if (cmab.targeting_gate_name) {
    const InternedString& gate = *cmab.targeting_gate_name;
    bool passed = false;
    bool failed = ctx.nested_count + 1 > kMaxCmabTargetingNesting;
    if (!failed) {
      std::optional<InternedString> gate_rule;
      Result<bool> g = Evaluator::nested(
          ctx, [&] { return Evaluator::evaluate(ctx, gate, SpecKind::Gate); },
          [&](bool, EvaluatorResult& inner) {
            passed = inner.bool_value;
            // Copied out because the inner result is destroyed when the nested call returns, and
            // the handle may be one it owns.
            gate_rule = inner.rule_id.to_owned();
          });
      // An error in the targeting gate is treated as not passing: the user gets the default value
      // and the caller sees a normal answer. An unknown gate ends the same way, as its result
      // stays false.
      failed = !g.ok();
      // Segments still decide the outcome but are not listed as exposures.
      if (!gate.as_str().starts_with("segment:")) {
        ctx.result.secondary_exposures.push_back(
            SecondaryExposure{gate, interned_bool_text(passed && !failed),
                              gate_rule.value_or(InternedString::from_static(""))});
      }
    } else {
      ctx.result.secondary_exposures.push_back(
          SecondaryExposure{gate, interned_bool_text(false), InternedString::from_static("")});
    }
    if (failed || !passed) {
      r.bool_value = false;
      r.rule_id.borrow(interned_inline_targeting());
      r.json_value.borrow(cmab.default_value);
      return true;
    }
  }
  const DynamicValue* unit = get_unit_id(ctx.user, cmab.id_type);
  const uint64_t h = ctx.hashing.hash2(HashPart{cmab.salt, quick_text_hash(cmab.salt)}, unit_id_part(unit));
  const uint64_t bucket = h % 10000;
  const size_t n = cmab.groups.size();
  size_t index = 0;
  const char* suffix = nullptr;
  if (!cmab.config) {
    // The group width rounds down, so a remainder bucket would pass the
    // last group: clamp it there.
    const uint64_t width = 10000 / n;
    // With 3 groups the width is 3333: bucket 5000 gives index 1, and bucket 9999 gives 3, which
    // is clamped to 2. The width is 0 only above 10000 groups, where the bucket itself is a valid
    // index.
    index = width == 0 ? static_cast<size_t>(bucket) : static_cast<size_t>(bucket / width);
    if (index >= n) index = n - 1;
    suffix = "explore";
  } else {
    bool chosen = false;
    // The hash fixes whether a user explores: with a sample rate of 0.1, buckets 0 to 999 do. The
    // group is then drawn afresh on each call, so an exploring user can get different groups over
    // time.
    if (static_cast<double>(bucket) < cmab.sample_rate * 10000.0) {
      index = cmab_explore_index(cmab.groups, cmab, chosen);
      if (chosen) suffix = "explore";
    }
    if (!chosen) index = cmab_score_index(ctx, cmab);
  }
  const specs::CMABGroup& group = cmab.groups[index];
  r.bool_value = true;
  r.rule_id.borrow(group.id);
  // The name is plain text in the config, so there is no interned handle to borrow and the result
  // has to own a new one.
  r.group_name.own(InternedString::intern_str(group.name));
  r.json_value.borrow(group.parameter_values);
  r.rule_id_suffix = suffix;
  return true;
}

// Layers with useNewLayerEval: every passing rule contributes the keys it
// gives first; the default fills the rest.
Result<bool> evaluate_new_layer(EvaluatorContext& ctx, const specs::Spec& spec, bool filter_active) {
  nlohmann::ordered_json merged = nlohmann::ordered_json::object();
  std::unordered_map<std::string, InternedString> rule_ids;
  std::vector<SecondaryExposure> undelegated;
  const specs::Rule* first_contributor = nullptr;
  // The first writer of a key wins, and its rule ID is recorded with it. If rule A gives {a:1,
  // b:2}, rule B {b:3, c:4} and the default {c:0, d:5}, the outcome is a:1 and b:2 from A, c:4
  // from B and d:5 from "default". Values that are not objects contribute no keys.
  auto merge = [&](const DynamicReturnable& value, const InternedString& rule_id) {
    const nlohmann::ordered_json* obj = value.object();
    if (!obj) return;
    for (auto it = obj->begin(); it != obj->end(); ++it) {
      if (merged.contains(it.key())) continue;
      merged[it.key()] = it.value();
      rule_ids.emplace(it.key(), rule_id);
    }
  };
  for (const specs::Rule& rule : spec.rules) {
    if (filter_active && !passes_filter(ctx, rule)) continue;
    const size_t before = ctx.result.secondary_exposures.size();
    Result<void> cond = Evaluator::evaluate_rule(ctx, rule);
    if (!cond.ok()) return cond.take_error();
    // Only the entries this rule's conditions added are copied. The full list also holds exposures
    // from delegates of earlier rules, which the undelegated list has to leave out.
    undelegated.insert(undelegated.end(), ctx.result.secondary_exposures.begin() + before,
                       ctx.result.secondary_exposures.end());
    if (ctx.result.unsupported) {
      ctx.result.undelegated_secondary_exposures = std::move(undelegated);
      finish(ctx, nullptr, &spec);
      return true;
    }
    if (!ctx.result.bool_value || !passes_percentage(ctx, rule, &spec.salt)) continue;
    const specs::Spec* delegate =
        rule.config_delegate ? ctx.specs_data.dynamic_configs.find(*rule.config_delegate) : nullptr;
    if (delegate) {
      bool found = false;
      EvaluatorResult inner_result;
      // Run as a nested evaluation, unlike try_delegate, because several delegates may contribute
      // and each would overwrite the result built so far.
      Result<bool> d = Evaluator::nested(
          ctx, [&] { return Evaluator::evaluate(ctx, *rule.config_delegate, SpecKind::Experiment); },
          [&](bool f, EvaluatorResult& inner) {
            found = f;
            inner_result = std::move(inner);
          });
      if (!d.ok()) return d;
      if (found) {
        ctx.result.secondary_exposures.insert(ctx.result.secondary_exposures.end(),
                                              inner_result.secondary_exposures.begin(),
                                              inner_result.secondary_exposures.end());
        // Several delegates can supply keys, but only the first one describes the result: its
        // name, explicit parameters and group.
        if (!ctx.result.config_delegate) {
          ctx.result.config_delegate.borrow(*rule.config_delegate);
          ctx.result.explicit_parameters = delegate->explicit_parameters;
          ctx.result.is_experiment_group = inner_result.is_experiment_group;
          ctx.result.is_in_layer = true;
          if (inner_result.group_name) ctx.result.group_name.own(*inner_result.group_name);
        }
        if (inner_result.json_value) {
          // Keys from a delegate are credited to the rule that decided inside it, falling back to
          // the layer's rule when the delegate reported none.
          merge(*inner_result.json_value, inner_result.rule_id ? *inner_result.rule_id : rule.id);
        }
        if (!first_contributor) first_contributor = &rule;
        continue;
      }
    }
    merge(rule.return_value, rule.id);
    if (!first_contributor) first_contributor = &rule;
  }
  // Has to come after the loop: merged first, the defaults would claim their keys before any rule
  // could.
  merge(spec.default_value, interned_default());
  EvaluatorResult& r = ctx.result;
  // The merged value exists only in this call, so the result must own it; borrowing works only for
  // values that live in the specs.
  r.json_value.own(DynamicReturnable::from_raw_json(merged.dump()));
  r.bool_value = false;
  r.rule_id.borrow(first_contributor ? first_contributor->id : interned_default());
  r.parameter_rule_ids = std::move(rule_ids);
  r.undelegated_secondary_exposures = std::move(undelegated);
  r.is_experiment_active = spec.is_active.value_or(false);
  finish(ctx, first_contributor, &spec);
  return true;
}

Result<bool> evaluate_spec(EvaluatorContext& ctx, const InternedString& name, SpecKind kind,
                           const specs::Spec& spec, bool filter_active) {
  EvaluatorResult& r = ctx.result;
  // Name, ID type and version are filled only when empty. A delegate evaluated into the same
  // result therefore leaves those of the spec that was asked for.
  if (!r.name) r.name.borrow(name);
  if (!r.id_type) r.id_type.borrow(spec.id_type);
  if (!r.version) r.version = spec.version;
  if (spec.is_active) r.is_experiment_active = *spec.is_active;
  if (kind == SpecKind::Experiment &&
      ctx.specs_data.experiment_to_layer.find(std::string(name.as_str())) != ctx.specs_data.experiment_to_layer.end()) {
    r.is_in_layer = true;
  }
  r.explicit_parameters = spec.explicit_parameters;

  // If no rule qualifies under the filter, the answer is a plain false with no value and no rule
  // ID, not the spec's default.
  if (filter_active) {
    bool any = false;
    for (const specs::Rule& rule : spec.rules) any = any || passes_filter(ctx, rule);
    if (!any) {
      r.bool_value = false;
      finish(ctx, nullptr, &spec);
      return true;
    }
  }

  if (kind == SpecKind::Layer && spec.use_new_layer_eval.value_or(false)) {
    return evaluate_new_layer(ctx, spec, filter_active);
  }

  for (const specs::Rule& rule : spec.rules) {
    if (filter_active && !passes_filter(ctx, rule)) continue;
    Result<void> cond = Evaluator::evaluate_rule(ctx, rule);
    if (!cond.ok()) return cond.take_error();
    // An unsupported condition ends the evaluation, since later rules cannot be trusted to decide
    // when an earlier one is undetermined.
    if (ctx.result.unsupported) {
      finish(ctx, nullptr, &spec);
      return true;
    }
    if (!ctx.result.bool_value) continue;

    // Tried before the pass percentage, so on this path the percentage applies only to rules that
    // did not delegate.
    Result<bool> delegated = try_delegate(ctx, rule);
    if (!delegated.ok()) return delegated;
    if (delegated.value()) {
      finish(ctx, &rule, &spec);
      return true;
    }
    EvaluatorResult& res = ctx.result;
    // The first rule whose conditions pass is final. A user outside its percentage gets the spec's
    // default value but still this rule's ID and group; later rules are not tried.
    if (passes_percentage(ctx, rule, &spec.salt)) {
      decide_with_value(res, rule.return_value);
    } else {
      decide_with_value(res, spec.default_value);
    }
    res.rule_id.borrow(rule.id);
    if (rule.group_name) {
      res.group_name.borrow(*rule.group_name);
    } else {
      res.group_name.reset();
    }
    res.is_experiment_group = rule.is_experiment_group.value_or(false);
    res.is_experiment_active = spec.is_active.value_or(false);
    finish(ctx, &rule, &spec);
    return true;
  }

  decide_with_value(ctx.result, spec.default_value);
  ctx.result.rule_id.borrow(spec.enabled ? interned_default() : interned_disabled());
  finish(ctx, nullptr, &spec);
  return true;
}

// The evaluation of `name`, whose spec in the map of `kind` (none when absent) is known.
Result<bool> evaluate_found(EvaluatorContext& ctx, const InternedString& name, SpecKind kind,
                            const specs::Spec* spec) {
  const specs::SpecsResponseFull& data = ctx.specs_data;
  // Filters apply to the outermost spec alone: the gates and delegates it depends on are evaluated
  // with all their rules, otherwise its conditions would see different outcomes.
  const bool filter_active = ctx.nested_count == 0 && (ctx.only_targeting_rules || ctx.only_override_rules);

  if (!filter_active && ctx.override_adapter) {
    if (ctx.override_adapter->get_override(ctx.user, name.as_str(), kind, spec, ctx.result)) return true;
  }

  Result<bool> mapped = try_config_mappings(ctx, name, kind, spec);
  if (!mapped.ok() || mapped.value()) return mapped;

  // Checked before the spec is required, so an experiment that exists only as a CMAB config still
  // gets an answer.
  if (kind == SpecKind::Experiment && data.cmab_configs) {
    auto it = data.cmab_configs->find(std::string(name.as_str()));
    if (it != data.cmab_configs->end()) return evaluate_cmab(ctx, it->second);
  }

  if (!spec) return false;
  return evaluate_spec(ctx, name, kind, *spec, filter_active);
}

}  // namespace

int64_t context_now_ms(const EvaluatorContext& ctx) {
  // Zero stands for no fixed time. The clock is then read on each call, so two reads within one
  // evaluation may differ.
  if (ctx.now_ms != 0) return ctx.now_ms;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<bool> Evaluator::evaluate(EvaluatorContext& ctx, std::string_view name, SpecKind kind) {
  return evaluate(ctx, name, kind, nullptr);
}

Result<bool> Evaluator::evaluate(EvaluatorContext& ctx, std::string_view name, SpecKind kind, SpecNameMemo* names) {
  if (names) {
    if (const SpecNameMemo::Hit* hit = names->find(name, kind)) return evaluate_found(ctx, *hit->name, kind, hit->spec);
  }
  // A known name is the specs' own: no interning, which every thread would contend on,
  // and the probe that found it also gives the spec.
  if (const specs::SpecsHashMap* map = map_for(ctx.specs_data, kind)) {
    if (const auto* entry = map->find_entry(name)) {
      // The memo receives addresses inside the specs map, so it must not be used with another
      // snapshot. Only names that were found are remembered; unknown ones are probed again each
      // time.
      if (names) names->remember(name, kind, SpecNameMemo::Hit{&entry->first, entry->second.get()});
      return evaluate_found(ctx, entry->first, kind, entry->second.get());
    }
  }
  // Reached by names without an entry in the map. They still need a handle, because an override, a
  // mapping or a CMAB config may answer for them.
  InternedString interned = InternedString::intern_str(name);
  Result<bool> r = evaluate(ctx, interned, kind);
  // The result outlives this call: it keeps its own handle of the name.
  if (ctx.result.name.get() == &interned) ctx.result.name.own(std::move(interned));
  return r;
}

Result<bool> Evaluator::evaluate(EvaluatorContext& ctx, const InternedString& name, SpecKind kind) {
  const specs::SpecsResponseFull& data = ctx.specs_data;
  // For parameter stores the return value only says whether the store exists; ctx.result is left
  // as it was. Returning here also keeps the null map of this kind away from the lookup below.
  if (kind == SpecKind::ParameterStore) {
    return data.param_stores && data.param_stores->find(name) != data.param_stores->end();
  }
  return evaluate_found(ctx, name, kind, map_for(data, kind)->find(name));
}

}  // namespace tavrilo::eval
