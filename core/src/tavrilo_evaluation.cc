// The evaluation side of the client: gates, configs, experiments, custom
// events and the exposures they log.
#include <map>
#include <vector>

#include "evaluation/evaluator.h"
#include "event_logging/event_logger.h"
#include "event_logging/queued_exposure.h"
#include "output_logger.h"
#include "spec_store.h"
#include "tavrilo.h"

namespace tavrilo {
namespace {

constexpr const char* kTag = "Tavrilo";

void log_at(LogLevel level, const std::string& msg) {
  if (log_level_enabled(level)) log_message(kTag, level, msg);
}

// Answers the one key "tier" and has nothing for other keys; without a configured tier it finds
// nothing at all.
class TierLookup final : public eval::ValueLookup {
 public:
  explicit TierLookup(const std::optional<std::string>& tier) {
    if (tier) tier_ = DynamicValue::from_str(*tier);
  }
  const DynamicValue* find(std::string_view key) const override {
    return tier_ && key == "tier" ? &*tier_ : nullptr;
  }

 private:
  std::optional<DynamicValue> tier_;
};

class MapLookup final : public eval::ValueLookup {
 public:
  // Borrows the optional rather than copying the map, so the options must outlive the lookup. A
  // null pointer and an empty optional both mean no match.
  explicit MapLookup(const std::optional<DynamicValueMap>* m) : m_(m) {}
  const DynamicValue* find(std::string_view key) const override {
    if (!m_ || !*m_) return nullptr;
    auto it = (*m_)->find(std::string(key));
    return it == (*m_)->end() ? nullptr : &it->second;
  }

 private:
  const std::optional<DynamicValueMap>* m_;
};

// The rule ID, joined with its suffix by ":" when there is one; empty without a rule.
std::string rule_id_text(const eval::EvaluatorResult& r) {
  if (!r.rule_id) return {};
  std::string out(r.rule_id->as_str());
  // Rule "abc" with suffix "x" gives "abc:x"; a suffix without a rule was already dropped by the
  // return above.
  if (r.rule_id_suffix) {
    out += ':';
    out += r.rule_id_suffix;
  }
  return out;
}

}  // namespace

// Shared path of the gate, config and experiment getters. It returns the details and leaves the
// rest to fill, which gets the evaluator's result. fill does not run when there are no specs or
// the evaluation fails, so callers must set their defaults beforehand.
template <class Fill>
eval::EvaluationDetails Tavrilo::evaluate(const TavriloUser& user, const std::string& name, eval::SpecKind kind,
                                          bool disable_exposure_logging, Fill&& fill) {
  restart_background_tasks_if_forked();
  check_user_sdk_version(user, unix_now_ms());
  // The snapshot is held to the end of the call, because ctx takes raw pointers into its ID lists
  // and app ID. It also keeps one evaluation on one set of specs.
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap || !snap->values) return eval::EvaluationDetails::no_values();
  // eu refers to these two lookups by pointer, so they must be declared before it and live until
  // the evaluation is done.
  TierLookup env(environment_tier_);
  MapLookup globals(&options_->global_custom_fields);
  eval::EvaluationUser eu{&user.data(), &env, &globals};
  eval::EvaluatorContext ctx(eu, *snap->values, *hashing_);
  ctx.id_lists = snap->id_lists.get();
  if (snap->values->app_id) ctx.app_id = &*snap->values->app_id;
  ctx.disable_exposure_logging = disable_exposure_logging;
  ctx.use_third_party_ua_parser = options_->use_third_party_ua_parser.value_or(false);
  // An error and a false value differ: an error ends the call here, while false means that the
  // name was not recognized and still goes on to fill.
  Result<bool> found = eval::Evaluator::evaluate(ctx, name, kind);
  if (!found.ok()) {
    log_at(LogLevel::Error, "Evaluation Error: " + found.error().to_string());
    return eval::EvaluationDetails::error(found.error().to_string());
  }
  const auto& r = ctx.result;
  const specs::SpecsSource& src = snap->source;
  eval::EvaluationDetails details;
  // The order of the cases matters. An override is reported as such whatever the specs source;
  // next, a source without values is reported by its own name; only then does a missing name count
  // as unrecognized, so a client that has not loaded yet does not call the name unknown.
  if (found.value() && r.override_reason) {
    details = eval::EvaluationDetails::overridden(r.override_reason, snap->values->time, snap->received_at, r.version);
  } else if (src.kind() == specs::SpecsSource::Kind::Uninitialized ||
             src.kind() == specs::SpecsSource::Kind::NoValues) {
    details = eval::EvaluationDetails{src.to_string(), {}, {}, r.version};
  } else if (!found.value()) {
    details = eval::EvaluationDetails::unrecognized(src, snap->values->time, snap->received_at);
  } else if (r.unsupported) {
    details = eval::EvaluationDetails::unsupported(src, snap->values->time, snap->received_at, r.version);
  } else {
    // sub_reason may be null, and a string must not be built from null.
    details = eval::EvaluationDetails::recognized(src, snap->values->time, snap->received_at, r.version,
                                                  r.sub_reason ? r.sub_reason : "");
  }
  // Comes last because fill may move parts out of the result, such as the secondary exposures.
  fill(ctx.result);
  return details;
}

// Gathers what the event needs into a queued exposure and hands it to the logger, which applies
// the sampling. kind is 0 for a gate, 1 for a config, and any other value for an experiment;
// configs and experiments share one event name and are told apart by q.kind.
void Tavrilo::log_exposure(const TavriloUser& user, int kind, const std::string& name, const std::string& rule_id,
                           const eval::EvaluationDetails& details, std::optional<bool> gate_value,
                           std::optional<std::string> group_name, bool manual,
                           std::optional<std::vector<eval::SecondaryExposure>> secondary) {
  if (options_->disable_all_logging.value_or(false)) return;
  events::QueuedExposure q;
  q.kind = kind == 0 ? events::ExposureKind::Gate
                     : (kind == 1 ? events::ExposureKind::Config : events::ExposureKind::Experiment);
  q.event_name = kind == 0 ? events::kGateExposureName : events::kConfigExposureName;
  q.spec_name = InternedString::intern_str(name);
  q.rule_id = InternedString::intern_str(rule_id);
  q.details = details;
  q.version = details.version;
  q.gate_value = gate_value;
  if (group_name) q.group_name = InternedString::intern_str(*group_name);
  q.is_manual = manual;
  q.time = unix_now_ms();
  if (secondary) q.secondary_exposures = std::move(*secondary);
  q.user = events::TavriloUserLoggable(user, loggable_environment_, loggable_globals_);
  event_logger_->enqueue_exposure_with_sampling(std::move(q));
}

FeatureGate Tavrilo::get_feature_gate(const TavriloUser& user, const std::string& name, GateOptions opts) {
  FeatureGate g;
  g.name = name;
  std::vector<eval::SecondaryExposure> secondary;
  g.details = evaluate(user, name, eval::SpecKind::Gate, opts.disable_exposure_logging, [&](eval::EvaluatorResult& r) {
    g.value = r.bool_value;
    g.rule_id = rule_id_text(r);
    if (r.id_type) g.id_type = std::string(r.id_type->as_str());
    secondary = std::move(r.secondary_exposures);
  });
  // Instead of logging an exposure, the check is only counted by name; shutdown_with_timeout has
  // the logger write those counts out.
  if (opts.disable_exposure_logging) {
    log_at(LogLevel::Debug, "Exposure logging is disabled for gate " + name);
    event_logger_->count_non_exposed_check(name);
  } else {
    log_exposure(user, 0, name, g.rule_id, g.details, g.value, std::nullopt, false, std::move(secondary));
  }
  return g;
}

// Logs the same exposure as get_feature_gate and takes the same options; only the details are
// dropped.
bool Tavrilo::check_gate(const TavriloUser& user, const std::string& name, GateOptions opts) {
  return get_feature_gate(user, name, opts).value;
}

DynamicConfig Tavrilo::get_dynamic_config(const TavriloUser& user, const std::string& name, GateOptions opts) {
  DynamicConfig c;
  c.name = name;
  // Stays when evaluation stops early or the result is not a JSON object, so value holds the text
  // of an object in either case.
  c.value = "{}";
  std::vector<eval::SecondaryExposure> secondary;
  c.details = evaluate(user, name, eval::SpecKind::DynamicConfig, opts.disable_exposure_logging,
                       [&](eval::EvaluatorResult& r) {
                         if (r.json_value && r.json_value->object()) c.value = r.json_value->to_json_value().dump();
                         c.rule_id = rule_id_text(r);
                         if (r.id_type) c.id_type = std::string(r.id_type->as_str());
                         secondary = std::move(r.secondary_exposures);
                       });
  if (opts.disable_exposure_logging) {
    event_logger_->count_non_exposed_check(name);
  } else {
    log_exposure(user, 1, name, c.rule_id, c.details, std::nullopt, std::nullopt, false, std::move(secondary));
  }
  return c;
}

Experiment Tavrilo::get_experiment(const TavriloUser& user, const std::string& name, ExperimentOptions opts) {
  Experiment e;
  e.name = name;
  e.value = "{}";
  std::vector<eval::SecondaryExposure> secondary;
  e.details = evaluate(user, name, eval::SpecKind::Experiment, opts.disable_exposure_logging,
                       [&](eval::EvaluatorResult& r) {
                         if (r.json_value && r.json_value->object()) e.value = r.json_value->to_json_value().dump();
                         e.rule_id = rule_id_text(r);
                         if (r.id_type) e.id_type = std::string(r.id_type->as_str());
                         if (r.group_name) e.group_name = std::string(r.group_name->as_str());
                         e.is_experiment_active = r.is_experiment_active;
                         e.is_user_in_experiment = r.is_user_in_experiment();
                         secondary = std::move(r.secondary_exposures);
                       });
  if (opts.disable_exposure_logging) {
    event_logger_->count_non_exposed_check(name);
  } else {
    // Experiments pass their group name along, which the gate and config calls leave out.
    log_exposure(user, 2, name, e.rule_id, e.details, std::nullopt, e.group_name, false, std::move(secondary));
  }
  return e;
}

void Tavrilo::manually_log_gate_exposure(const TavriloUser& user, const std::string& name) {
  // The evaluation runs with its own exposure switched off, so one call logs one exposure, marked
  // as manual. get_feature_gate does not hand back the secondary exposures, so none are passed on.
  FeatureGate g = get_feature_gate(user, name, GateOptions{true});
  log_exposure(user, 0, name, g.rule_id, g.details, g.value, std::nullopt, true, std::nullopt);
}

void Tavrilo::log_event(const TavriloUser& user, const std::string& event_name, std::optional<std::string> value,
                        std::optional<std::map<std::string, std::string>> metadata) {
  restart_background_tasks_if_forked();
  check_user_sdk_version(user, unix_now_ms());
  std::optional<events::EventValue> v;
  if (value) v = events::EventValue::text(*value);
  std::optional<events::EventMap> m;
  // Empty metadata gives an empty map and absent metadata gives none, so the two stay distinct.
  if (metadata) {
    m.emplace();
    for (const auto& [k, val] : *metadata) m->set_text(k, val);
  }
  event_logger_->enqueue_custom_event(events::TavriloEventInternal::new_custom(
      events::TavriloUserLoggable(user, loggable_environment_, loggable_globals_), event_name, std::move(v),
      std::move(m)));
}

}  // namespace tavrilo
