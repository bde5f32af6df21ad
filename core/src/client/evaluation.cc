// The evaluation side of the client: gates, configs, experiments, layers,
// parameter stores, custom events, the exposures they log and the sticky
// values of experiments and layers.
#include <cstring>
#include <map>
#include <vector>

#include "eval/evaluator.h"
#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "events/queued_exposure.h"
#include "base/output_logger.h"
#include "base/version.h"
#include "eval/spec_store.h"
#include "client/client.h"

namespace tavrilo {
namespace {

constexpr const char* kTag = "Tavrilo";
constexpr const char* kSpecStoreReadFailure = "Failed to acquire read lock for spec store data";

void log_at(LogLevel level, const char* tag, const std::string& msg) {
  if (log_level_enabled(level)) log_message(tag, level, msg);
}
void log_at(LogLevel level, const std::string& msg) { log_at(level, kTag, msg); }

void log_exposure_disabled(const char* what, const std::string& name) {
  if (!log_level_enabled(LogLevel::Debug)) return;
  log_message(kTag, LogLevel::Debug, std::string("Exposure logging is disabled for ") + what + name);
}

// Presents the tier as an environment with the single key `tier`; another key, or a null tier,
// finds nothing. It returns the address of the value inside the `EnvironmentTier`, so a lookup
// copies nothing.
class TierLookup final : public eval::ValueLookup {
 public:
  explicit TierLookup(const EnvironmentTier* tier) : tier_(tier) {}
  const DynamicValue* find(std::string_view key) const override {
    return tier_ && key == "tier" ? &tier_->value : nullptr;
  }

 private:
  const EnvironmentTier* tier_;
};

class MapLookup final : public eval::ValueLookup {
 public:
  explicit MapLookup(const std::optional<DynamicValueMap>* m) : m_(m) {}
  const DynamicValue* find(std::string_view key) const override {
    // There are two ways to be empty: a null pointer, or a pointer to an unset optional. Both must
    // be tested before the map is touched.
    if (!m_ || !*m_) return nullptr;
    auto it = (*m_)->find(std::string(key));
    return it == (*m_)->end() ? nullptr : &it->second;
  }

 private:
  const std::optional<DynamicValueMap>* m_;
};

// The user as one call's evaluations see it: the record plus the options'
// environment and global custom fields.
struct CallUser {
  // `eu` keeps the addresses of `env` and `global`, so those are declared ahead of it and a
  // `CallUser` has to stay where it was built. The user's data and the tier are held by address
  // too and must outlive it.
  CallUser(const TavriloUser& user, const EnvironmentTier* tier,
           const std::optional<DynamicValueMap>* globals)
      : env(tier), global(globals), eu{&user.data(), &env, &global} {}
  TierLookup env;
  MapLookup global;
  eval::EvaluationUser eu;
};

// The rule ID, joined with its suffix by ":" when there is one; empty without a rule.
std::string rule_id_text(const eval::EvaluatorResult& r) {
  if (!r.rule_id) return {};
  std::string out(r.rule_id->as_str());
  // A rule `abc` with suffix `x` gives `abc:x`; with a null suffix the text stays `abc`.
  if (r.rule_id_suffix) {
    out += ':';
    out += r.rule_id_suffix;
  }
  return out;
}

std::optional<std::string> text_of(const eval::SpecRef<InternedString>& s) {
  if (!s) return std::nullopt;
  return std::string(s->as_str());
}

std::string value_text(const specs::DynamicReturnable& v) {
  const specs::ordered_json* o = v.object();
  return o ? o->dump() : std::string("{}");
}

// The usual user carries this build's version: no clock read for it.
void check_sdk_version(const TavriloUser& user) {
  const char* version = user.sdk_version();
  // The pointer test settles the common case without reading a character; the comparison of texts
  // catches an equal version stored elsewhere. Only a different version goes on to the full check
  // and its clock read.
  if (version == kSdkVersion || std::strcmp(version, kSdkVersion) == 0) return;
  check_user_sdk_version(user, unix_now_ms());
}

// The spec's own handle of the name when the evaluation found the spec: interning
// the text again takes the shared store's lock, which every thread contends on.
InternedString exposure_name(const Tavrilo::SpecEvaluation& ev, std::string_view name) {
  // The handle is reused only when its text equals the name asked for; otherwise, or without a
  // result, the requested text is interned, so the exposure carries the name the caller used.
  if (ev.result && ev.result->name && ev.result->name->as_str() == name) return *ev.result->name;
  return InternedString::intern_str(name);
}

std::optional<InternedString> owned(const eval::SpecRef<InternedString>& s) {
  return s ? std::optional<InternedString>(*s) : std::nullopt;
}

// The record a persistent storage keeps of an assignment.
eval::StickyValues sticky_from_evaluation(const eval::EvaluatorResult& r, std::optional<uint64_t> lcut) {
  eval::StickyValues s;
  s.value = r.bool_value;
  if (r.json_value) s.json_value = *r.json_value;
  // ID and suffix are joined here, so the record has no separate suffix: rule `abc` with suffix
  // `x` is kept as `abc:x`.
  if (r.rule_id) s.rule_id = InternedString::intern_str(rule_id_text(r));
  s.group_name = owned(r.group_name);
  s.secondary_exposures = r.secondary_exposures;
  s.undelegated_secondary_exposures = r.undelegated_secondary_exposures;
  s.config_delegate = owned(r.config_delegate);
  s.explicit_parameters = r.explicit_parameters;
  s.time = lcut;
  s.config_version = r.version;
  return s;
}

// The stored assignment in place of the fresh result; the ID type stays the evaluation's.
void apply_persisted(Tavrilo::SpecEvaluation& ev, const eval::StickyValues& s) {
  // Needs an engaged `ev.result`; both sticky methods return early without one. An optional field
  // the record leaves unset is reset below, because a value left from the fresh evaluation would
  // mix two assignments in one result.
  eval::EvaluatorResult& r = *ev.result;
  if (s.rule_id) {
    r.rule_id.own(*s.rule_id);
  } else {
    r.rule_id.reset();
  }
  // The stored rule ID already contains its suffix. Keeping the fresh one would make
  // `rule_id_text` turn `abc:x` into `abc:x:x`.
  r.rule_id_suffix = nullptr;
  if (s.group_name) {
    r.group_name.own(*s.group_name);
  } else {
    r.group_name.reset();
  }
  if (s.json_value) {
    r.json_value.own(*s.json_value);
  } else {
    r.json_value.reset();
  }
  if (s.config_delegate) {
    r.config_delegate.own(*s.config_delegate);
  } else {
    r.config_delegate.reset();
  }
  r.bool_value = s.value;
  r.secondary_exposures = s.secondary_exposures;
  r.undelegated_secondary_exposures = s.undelegated_secondary_exposures;
  r.explicit_parameters = s.explicit_parameters;
  // The record keeps neither flag. A stored assignment stands for a user who is in a group of an
  // active experiment, so both are set outright.
  r.is_experiment_active = true;
  r.is_experiment_group = true;
  r.version = s.config_version;
  // With the details replaced, records, diagnostics and exposures built from `ev` afterwards
  // report a persisted value, with the time and version saved with it.
  ev.details = eval::EvaluationDetails::persisted(s.time, s.config_version);
}

}  // namespace

// ---- Shared parts

void Tavrilo::ensure_evaluation_components() {
  // Once they are made, one load per call instead of call_once's set-up and pthread_once.
  if (evaluation_ready_.load(std::memory_order_acquire)) return;
  std::call_once(evaluation_once_, [this] {
    eval_ops_ = OpsStats::get_for_instance(sdk_key_);
    eval_configs_ = GlobalConfigs::get_instance(sdk_key_);
    // This store must come last: a thread that reads true with acquire skips `call_once` and uses
    // both pointers at once.
    evaluation_ready_.store(true, std::memory_order_release);
  });
}

void Tavrilo::report_error(const TavriloErr& err) {
  // An error can be reported before an operation has made the components, so they are made here
  // before `eval_ops_` is read.
  ensure_evaluation_components();
  if (eval_ops_) eval_ops_->log_error(kTag, err);
  log_at(LogLevel::Error, err.to_string());
}

// An adapter given in the options replaces the client's local one entirely; the two are not
// merged. The result is a reference to a pointer held elsewhere, not a share of its own, so
// callers use it while the client lives.
const std::shared_ptr<eval::OverrideAdapter>& Tavrilo::override_adapter() const {
  return options_->override_adapter ? options_->override_adapter : local_overrides_;
}

events::TavriloUserLoggable Tavrilo::loggable_user(const TavriloUser& user) const {
  return events::TavriloUserLoggable(user, loggable_environment(), loggable_globals_);
}

events::ApiCallDiagnosticsGuard Tavrilo::start_api_call_diagnostics(KeyType key, std::string_view name) {
  ensure_evaluation_components();
  auto guard = events::start_api_call_diagnostics(eval_ops_.get(), eval_configs_.get(), key, name);
  // Written once: a store per call would bounce the client's cache line between threads.
  if (guard.recording() && !api_call_diagnostics_recorded_.load(std::memory_order_relaxed)) {
    api_call_diagnostics_recorded_.store(true, std::memory_order_relaxed);
  }
  return guard;
}

void Tavrilo::finish_api_call_diagnostics(events::ApiCallDiagnosticsGuard guard,
                                          const eval::EvaluationDetails* details) {
  // `details` may be null for operations without an evaluation, as `log_event_with` passes it.
  // When nothing is recorded the details are never read, which lets `evaluate_gate` hand over ones
  // still pending.
  if (!guard.recording()) return;
  events::finish_api_call_diagnostics(eval_ops_.get(), std::move(guard), details);
}

// SDK events: built only when someone listens.
void Tavrilo::emit_gate_evaluated(const std::string& name, const SpecEvaluation& ev, bool value) {
  SdkEventEmitter& emitter = sdk_event_emitter();
  if (!emitter.has_listeners()) return;
  emitter.emit_gate_evaluated(name, ev.result ? rule_id_text(*ev.result) : std::string(), value, ev.details.reason);
}
void Tavrilo::emit_dynamic_config_evaluated(const DynamicConfig& config) {
  sdk_event_emitter().emit_dynamic_config_evaluated(config);
}
void Tavrilo::emit_experiment_evaluated(const Experiment& experiment) {
  sdk_event_emitter().emit_experiment_evaluated(experiment);
}
void Tavrilo::emit_layer_evaluated(const Layer& layer) {
  sdk_event_emitter().emit_layer_evaluated(layer.name, layer.details.reason, layer.rule_id);
}

// ---- Evaluation path

Result<void> Tavrilo::evaluate_in(SpecEvaluation& ev, const TavriloUser& user, const eval::SpecStoreData& data,
                                  std::string_view name, eval::SpecKind kind, bool disable_exposure_logging,
                                  bool only_targeting, bool only_override, eval::SpecNameMemo* names) {
  // Having no specs is an answer, not an error: the call succeeds with `ev.result` unset. Pending
  // is cleared because `resolve_details` would otherwise dereference a result and a snapshot that
  // were not set.
  if (!data.values) {
    ev.details = eval::EvaluationDetails::no_values();
    ev.details_pending = false;
    return {};
  }
  // `ctx` works over `cu.eu` and pointers into `data`, so both must live until the evaluation
  // returns; the result is moved out before they go.
  CallUser cu(user, environment(), &options_->global_custom_fields);
  eval::EvaluatorContext ctx(cu.eu, *data.values, *hashing_);
  ctx.id_lists = data.id_lists.get();
  if (data.values->app_id) ctx.app_id = &*data.values->app_id;
  ctx.override_adapter = override_adapter().get();
  ctx.disable_exposure_logging = disable_exposure_logging;
  ctx.only_targeting_rules = only_targeting;
  ctx.only_override_rules = only_override;
  ctx.use_third_party_ua_parser = options_->use_third_party_ua_parser.value_or(false);
  Result<bool> found = eval::Evaluator::evaluate(ctx, name, kind, names);
  // Returning here leaves `ev.result` unset, which callers read as false or as default fields.
  if (!found.ok()) return found.error();
  ev.found = found.value();
  // The details are derived from `ctx.result`, so this has to precede the move below. For a
  // deferred evaluation the work is skipped and `resolve_details` does it later, if at all.
  if (!ev.details_pending) ev.details = eval::evaluation_details_for(data, ev.found, ctx.result);
  ev.result.emplace(std::move(ctx.result));
  return {};
}

void Tavrilo::resolve_details(SpecEvaluation& ev) {
  // Calling this twice is harmless. Details remain pending only after a successful evaluation with
  // a result, and then `evaluate_spec` has stored the snapshot as well, so both dereferences below
  // hold.
  if (!ev.details_pending) return;
  // The pinned snapshot and the result are the ones the evaluation saw, so the details are too.
  ev.details = eval::evaluation_details_for(*ev.data, ev.found, *ev.result);
  ev.details_pending = false;
}

Tavrilo::SpecEvaluation Tavrilo::evaluate_spec(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                                               bool disable_exposure_logging) {
  return evaluate_spec(user, name, kind, disable_exposure_logging, false);
}

Tavrilo::SpecEvaluation Tavrilo::evaluate_spec(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                                               bool disable_exposure_logging, bool defer_details) {
  restart_background_tasks_if_forked();
  check_sdk_version(user);
  SpecEvaluation ev;
  ev.details_pending = defer_details;
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report_error(TavriloErr::LockFailure(kSpecStoreReadFailure));
    ev.details = eval::EvaluationDetails::no_values();
    // Clearing the flag marks these details as final; a later `resolve_details` would otherwise
    // try to compute them from an unset result.
    ev.details_pending = false;
    return ev;
  }
  Result<void> r = evaluate_in(ev, user, *snap, name, kind, disable_exposure_logging, false, false, snap.names());
  if (!r.ok()) {
    const std::string message = r.error().to_string();
    report_error(TavriloErr::EvaluationError(message));
    ev.details = eval::EvaluationDetails::error(message);
    ev.details_pending = false;
    return ev;
  }
  // The evaluation is over, so the snapshot can move into `ev`. It pins what the deferred details
  // are computed from for as long as the caller keeps `ev`.
  if (ev.result) ev.data = std::move(snap);
  return ev;
}

bool Tavrilo::enforce_sticky_reeval(const TavriloUser& user, const eval::SpecStoreData& data, std::string_view name,
                                    eval::SpecKind kind, eval::StickyReevalMode mode) {
  // Runs the evaluation on a scratch `ev` of which only the boolean survives. Exposure logging is
  // off, since this is an internal question and not a check by the application.
  SpecEvaluation ev;
  Result<void> r = evaluate_in(ev, user, data, name, kind, true, mode == eval::StickyReevalMode::Targeting,
                               mode == eval::StickyReevalMode::Override);
  if (!r.ok()) {
    log_at(LogLevel::Warn, "enforce sticky re-eval failed for " + r.error().to_string());
    return false;
  }
  return ev.result && ev.result->bool_value;
}

bool Tavrilo::enforce_sticky_reeval_locked(const TavriloUser& user, std::string_view name, eval::SpecKind kind,
                                           eval::StickyReevalMode mode) {
  // The experiment path passes no snapshot, so each re-evaluation reads the one current at that
  // moment and holds it until the answer is there.
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report_error(TavriloErr::LockFailure("Failed to acquire spec store read lock for enforce sticky re-eval"));
    return false;
  }
  return enforce_sticky_reeval(user, *snap, name, kind, mode);
}

// ---- Sticky values

void Tavrilo::apply_experiment_sticky(const TavriloUser& user, const std::string& name, const ExperimentOptions& opts,
                                      SpecEvaluation& ev) {
  const auto& storage = persistent_storage();
  // The early returns up to the key test leave both the storage and the fresh result as they were:
  // no storage, no result, no ID type, or a user without a storage key.
  if (!storage || !ev.result || !ev.result->id_type) return;
  CallUser cu(user, environment(), &options_->global_custom_fields);
  std::optional<std::string> key = eval::PersistentValuesManager::get_storage_key(cu.eu, ev.result->id_type->as_str());
  if (!key) return;
  // Passing no persisted values is itself a request: it deletes the stored assignment. An inactive
  // experiment does the same, so it does not keep its users' records.
  if (!opts.user_persisted_values || !ev.result->is_experiment_active) {
    log_at(LogLevel::Debug, "PersistentValuesManager",
           "No sticky value found for experiment, deleting sticky value if it exists");
    storage->delete_value(*key, name);
    return;
  }
  const eval::StickyValues* stored = eval::persisted_get(opts.user_persisted_values, name);
  // With values passed but none for this experiment, a user who is in it gets the fresh assignment
  // saved. For example, a first call saves group A and returns it; a later call that passes the
  // stored record gets A again even if the rules now say B, unless the enforcement below rejects
  // it.
  if (!stored) {
    if (ev.result->is_user_in_experiment()) storage->save(*key, name, sticky_from_evaluation(*ev.result, ev.details.lcut));
    return;
  }
  // With neither flag set, the stored assignment applies without a re-evaluation.
  if (opts.enforce_overrides || opts.enforce_targeting) {
    auto reeval = [&](std::string_view config, eval::StickyReevalMode mode) {
      return enforce_sticky_reeval_locked(user, config, eval::SpecKind::Experiment, mode);
    };
    if (!eval::PersistentValuesManager::check_with_callback(opts.enforce_overrides, opts.enforce_targeting, name,
                                                            reeval)) {
      // Rejected: the fresh result stands, and the stored record is left in place.
      return;
    }
  }
  apply_persisted(ev, *stored);
}

void Tavrilo::apply_layer_sticky(const TavriloUser& user, const std::string& name, const LayerOptions& opts,
                                 SpecEvaluation& ev) {
  const auto& storage = persistent_storage();
  if (!storage) return;
  // One snapshot serves the active test and the re-evaluations below, so they judge the stored
  // assignment against the same specs.
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report_error(TavriloErr::LockFailure("Failed to acquire spec store read lock for layer sticky apply"));
    return;
  }
  if (!ev.result || !ev.result->id_type || !snap->values) return;
  CallUser cu(user, environment(), &options_->global_custom_fields);
  std::optional<std::string> key = eval::PersistentValuesManager::get_storage_key(cu.eu, ev.result->id_type->as_str());
  if (!key) return;
  // Looked up before the active test because that test takes the stored record too, which may be
  // null.
  const eval::StickyValues* stored = eval::persisted_get(opts.user_persisted_values, name);
  const bool active =
      eval::PersistentValuesManager::is_persisted_experiment_active(ev.result->is_experiment_active, *snap->values, stored);
  if (!opts.user_persisted_values || !active) {
    storage->delete_value(*key, name);
    return;
  }
  if (!stored) {
    // A first save asks for both conditions on the fresh result, so a user outside the experiment
    // leaves no record behind.
    if (ev.result->is_experiment_active && ev.result->is_user_in_experiment()) {
      storage->save(*key, name, sticky_from_evaluation(*ev.result, ev.details.lcut));
    }
    return;
  }
  const eval::SpecStoreData& data = *snap;
  // The config to re-evaluate is the one the callback receives, not `name`, and it is looked up as
  // an experiment although the sticky value belongs to a layer.
  auto reeval = [&](std::string_view config, eval::StickyReevalMode mode) {
    return enforce_sticky_reeval(user, data, config, eval::SpecKind::Experiment, mode);
  };
  if (eval::PersistentValuesManager::should_use_persisted(opts.enforce_overrides, opts.enforce_targeting, *stored,
                                                          reeval)) {
    apply_persisted(ev, *stored);
  }
}

// ---- Result records from evaluations

FeatureGate Tavrilo::make_feature_gate(const std::string& name, const SpecEvaluation& ev) const {
  FeatureGate g;
  g.name = name;
  g.details = ev.details;
  // Without a result the gate keeps the defaults of its fields, next to details that tell why.
  if (const auto& r = ev.result) {
    g.value = r->bool_value;
    g.rule_id = rule_id_text(*r);
    g.id_type = text_of(r->id_type);
    g.secondary_exposures = r->secondary_exposures;
  }
  return g;
}

DynamicConfig Tavrilo::make_dynamic_config(const std::string& name, const SpecEvaluation& ev) const {
  DynamicConfig c;
  c.name = name;
  c.details = ev.details;
  if (const auto& r = ev.result) {
    // `value` is the text of `json_value`, so the two are set together or not at all.
    if (r->json_value) {
      c.json_value = *r->json_value;
      c.value = value_text(c.json_value);
    }
    c.rule_id = rule_id_text(*r);
    if (r->id_type) c.id_type = std::string(r->id_type->as_str());
    // The ID type is compared in exactly these two spellings; another casing such as `STABLEID`
    // counts as not device-based.
    c.is_device_based = c.id_type == "stableID" || c.id_type == "stableid";
    c.passed = r->bool_value;
    c.group_name = text_of(r->group_name);
    c.is_experiment_active = r->is_experiment_active;
    c.is_user_in_experiment = r->is_user_in_experiment();
    c.is_in_layer = r->is_in_layer;
    c.secondary_exposures = r->secondary_exposures;
    c.undelegated_secondary_exposures = r->undelegated_secondary_exposures;
    c.explicit_parameters = r->explicit_parameters;
    c.version = r->version;
  }
  return c;
}

std::shared_ptr<const LayerParamExposureData> Tavrilo::make_layer_exposure_data(const TavriloUser& user,
                                                                               const std::string& name,
                                                                               const SpecEvaluation& ev,
                                                                               bool disable_exposure_logging) const {
  // Carries what a parameter exposure needs once the evaluation is gone: the outcome, the loggable
  // user and the logging choice. It is shared as const, so holders cannot change it.
  auto data = std::make_shared<LayerParamExposureData>();
  data->outcome = LayerExposureOutcome::of(name, ev.details, ev.result ? &*ev.result : nullptr);
  data->user = loggable_user(user);
  data->disable_exposure_logging = disable_exposure_logging;
  return data;
}

Layer Tavrilo::make_layer(const TavriloUser& user, const std::string& name, const SpecEvaluation& ev,
                          bool disable_exposure_logging) {
  Layer l;
  l.name = name;
  l.details = ev.details;
  // Weak, so a layer that is kept around does not keep the client alive.
  l.client = weak_from_this();
  l.exposure_data = make_layer_exposure_data(user, name, ev, disable_exposure_logging);
  if (const auto& r = ev.result) {
    // Rule ID and allocated experiment are copied from the outcome, so the layer shows the same
    // ones its exposures are built from.
    l.rule_id = l.exposure_data->outcome->rule_id;
    l.id_type = text_of(r->id_type);
    l.group_name = text_of(r->group_name);
    l.allocated_experiment_name = l.exposure_data->outcome->allocated_experiment_name;
    l.is_experiment_active = r->is_experiment_active;
    l.is_user_in_experiment = r->is_user_in_experiment();
    if (r->json_value) {
      l.json_value = *r->json_value;
      l.value = value_text(l.json_value);
    }
  }
  return l;
}

// ---- Public operations

Tavrilo::SpecEvaluation Tavrilo::evaluate_gate(const TavriloUser& user, const std::string& name, GateOptions opts,
                                               bool answer_only) {
  auto guard = start_api_call_diagnostics(KeyType::CheckGate, name);
  // Only the diagnostics and a kept exposure read the details here; a duplicate exposure needs none.
  const bool defer = answer_only && !guard.recording();
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::Gate, opts.disable_exposure_logging, defer);
  // Diagnostics end before the exposure is handled, so that work falls outside the measurement.
  // Details still pending are fine here: they are deferred only when the guard records nothing.
  finish_api_call_diagnostics(std::move(guard), &ev.details);
  // This is tested before `disable_all_logging`, so a check with exposures turned off still goes
  // to the non-exposed count when all logging is disabled.
  if (opts.disable_exposure_logging) {
    log_exposure_disabled("gate ", name);
    event_logger_->count_non_exposed_check(name);
  } else if (!options_->disable_all_logging.value_or(false)) {
    const eval::EvaluatorResult* r = ev.result ? &*ev.result : nullptr;
    // The facts go in first and the lambda builds the exposure if sampling keeps it. Details must
    // be resolved before they are passed on; `r` stays valid because `resolve_details` does not
    // touch the result.
    event_logger_->enqueue_exposure_with_sampling(events::evaluation_exposure_facts(user, name, r), [&] {
      resolve_details(ev);
      return events::new_gate_exposure(loggable_user(user), exposure_name(ev, name), false, ev.details, r);
    });
  }
  return ev;
}

bool Tavrilo::check_gate(const TavriloUser& user, const std::string& name, GateOptions opts) {
  SpecEvaluation ev = evaluate_gate(user, name, opts, true);
  const bool value = ev.result && ev.result->bool_value;
  // Still pending means no exposure needed the details. Without listeners the answer goes back
  // without ever computing them; with listeners they are resolved, since the event carries the
  // reason.
  if (ev.details_pending) {
    if (!sdk_event_emitter().has_listeners()) return value;
    resolve_details(ev);
  }
  emit_gate_evaluated(name, ev, value);
  return value;
}

FeatureGate Tavrilo::get_feature_gate(const TavriloUser& user, const std::string& name, GateOptions opts) {
  SpecEvaluation ev = evaluate_gate(user, name, opts);
  FeatureGate g = make_feature_gate(name, ev);
  emit_gate_evaluated(name, ev, g.value);
  return g;
}

DynamicConfig Tavrilo::get_dynamic_config(const TavriloUser& user, const std::string& name, DynamicConfigOptions opts) {
  auto guard = start_api_call_diagnostics(KeyType::GetDynamicConfig, name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::DynamicConfig, opts.disable_exposure_logging);
  DynamicConfig c = make_dynamic_config(name, ev);
  // `make_dynamic_config` serves experiments too and fills the group name; a dynamic config is
  // returned without one.
  c.group_name.reset();
  finish_api_call_diagnostics(std::move(guard), &ev.details);
  if (opts.disable_exposure_logging) {
    log_exposure_disabled("Dynamic Config ", name);
    event_logger_->count_non_exposed_check(name);
  } else if (!options_->disable_all_logging.value_or(false)) {
    const eval::EvaluatorResult* r = ev.result ? &*ev.result : nullptr;
    event_logger_->enqueue_exposure_with_sampling(events::evaluation_exposure_facts(user, name, r), [&] {
      return events::new_config_exposure(loggable_user(user), exposure_name(ev, name), false, ev.details, r);
    });
  }
  emit_dynamic_config_evaluated(c);
  return c;
}

Experiment Tavrilo::get_experiment(const TavriloUser& user, const std::string& name, ExperimentOptions opts) {
  auto guard = start_api_call_diagnostics(KeyType::GetExperiment, name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::Experiment, opts.disable_exposure_logging);
  // Must run right after the evaluation: record, diagnostics, exposure and event below then all
  // show the same assignment, stored or fresh.
  apply_experiment_sticky(user, name, opts, ev);
  Experiment e = make_dynamic_config(name, ev);
  finish_api_call_diagnostics(std::move(guard), &ev.details);
  if (opts.disable_exposure_logging) {
    log_exposure_disabled("experiment ", name);
    event_logger_->count_non_exposed_check(name);
  } else if (!options_->disable_all_logging.value_or(false)) {
    const eval::EvaluatorResult* r = ev.result ? &*ev.result : nullptr;
    event_logger_->enqueue_exposure_with_sampling(events::evaluation_exposure_facts(user, name, r), [&] {
      events::QueuedExposure q =
          events::new_config_exposure(loggable_user(user), exposure_name(ev, name), false, ev.details, r);
      q.third_flag = e.is_user_in_experiment;
      return q;
    });
  }
  emit_experiment_evaluated(e);
  return e;
}

Layer Tavrilo::get_layer(const TavriloUser& user, const std::string& name, LayerOptions opts) {
  auto guard = start_api_call_diagnostics(KeyType::GetLayer, name);
  // Getting a layer queues no exposure of its own. `log_layer_param_exposure` does that per
  // parameter from the data `make_layer` attaches, and it makes the same count again for a
  // parameter read with logging disabled.
  if (opts.disable_exposure_logging) event_logger_->count_non_exposed_check(name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::Layer, opts.disable_exposure_logging);
  // Has to precede `make_layer`, which freezes the outcome for later exposures.
  apply_layer_sticky(user, name, opts, ev);
  Layer l = make_layer(user, name, ev, opts.disable_exposure_logging);
  emit_layer_evaluated(l);
  finish_api_call_diagnostics(std::move(guard), &l.details);
  return l;
}

void Tavrilo::log_layer_param_exposure(const LayerParamExposureData& data, std::string_view parameter_name,
                                       bool is_manual) {
  restart_background_tasks_if_forked();
  const LayerExposureOutcome& o = *data.outcome;
  // A manual exposure passes even when the layer was fetched with logging disabled;
  // `disable_all_logging` below stops manual ones too.
  if (!is_manual && data.disable_exposure_logging) {
    event_logger_->count_non_exposed_check(o.layer_name);
    return;
  }
  if (options_->disable_all_logging.value_or(false)) return;
  // The rule can depend on the parameter and on whether the exposure is manual; facts and exposure
  // must use the same one.
  const InternedString* rule = layer_exposure_rule(o, parameter_name, is_manual);
  event_logger_->enqueue_exposure_with_sampling(layer_param_exposure_facts(data, rule, parameter_name), [&] {
    return layer_param_exposure(data, rule, parameter_name, is_manual, unix_now_ms());
  });
}

ParameterStore Tavrilo::get_parameter_store(const TavriloUser& user, const std::string& name,
                                            ParameterStoreOptions opts) {
  auto guard = start_api_call_diagnostics(KeyType::GetParameterStore, name);
  restart_background_tasks_if_forked();
  check_sdk_version(user);
  // Reading the store logs nothing; its parameters' entities log when read.
  event_logger_->count_non_exposed_check(name);
  ParameterStore ps;
  ps.name = name;
  ps.options = opts;
  ps.client = weak_from_this();
  ps.user = user;
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report_error(TavriloErr::LockFailure(kSpecStoreReadFailure));
    ps.details = eval::EvaluationDetails::error(kSpecStoreReadFailure);
  } else {
    const eval::SpecStoreData& data = *snap;
    const std::optional<uint64_t> lcut = data.values ? std::optional<uint64_t>(data.values->time) : std::nullopt;
    CallUser cu(user, environment(), &options_->global_custom_fields);
    // An override wins over the specs and works without them; `lcut` is then unset.
    if (auto over = override_adapter()->get_parameter_store_override(cu.eu, name)) {
      ps.store = std::make_shared<const specs::ParameterStore>(std::move(*over));
      ps.details = eval::EvaluationDetails::overridden("LocalOverride", lcut, data.received_at, std::nullopt);
    } else if (data.values && data.values->param_stores) {
      const auto& stores = *data.values->param_stores;
      auto it = stores.find(InternedString::intern_str(name));
      if (it != stores.end()) {
        // Copies the store out of the snapshot, so the returned object does not depend on it.
        ps.store = std::make_shared<const specs::ParameterStore>(it->second);
        ps.details = eval::EvaluationDetails::recognized(data.source, lcut, data.received_at, std::nullopt);
      }
    }
    // Covers a name the specs lack as well as a snapshot without specs or parameter stores.
    if (!ps.store) ps.details = eval::EvaluationDetails::unrecognized(data.source, lcut, data.received_at);
  }
  finish_api_call_diagnostics(std::move(guard), &ps.details);
  return ps;
}

// ---- Manual exposures

void Tavrilo::manually_log_gate_exposure(const TavriloUser& user, const std::string& name) {
  auto guard = start_api_call_diagnostics(KeyType::ManuallyLogGateExposure, name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::Gate, false);
  // The true argument marks the exposure as manual. It is built up front and handed over whole,
  // unlike `evaluate_gate`, which passes facts and a builder.
  event_logger_->enqueue_exposure_with_sampling(events::new_gate_exposure(
      loggable_user(user), exposure_name(ev, name), true, ev.details, ev.result ? &*ev.result : nullptr));
  finish_api_call_diagnostics(std::move(guard), &ev.details);
}

void Tavrilo::manually_log_dynamic_config_exposure(const TavriloUser& user, const std::string& name) {
  auto guard = start_api_call_diagnostics(KeyType::ManuallyLogDynamicConfigExposure, name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::DynamicConfig, false);
  event_logger_->enqueue_exposure_with_sampling(events::new_config_exposure(
      loggable_user(user), exposure_name(ev, name), true, ev.details, ev.result ? &*ev.result : nullptr));
  finish_api_call_diagnostics(std::move(guard), &ev.details);
}

void Tavrilo::manually_log_experiment_exposure(const TavriloUser& user, const std::string& name) {
  auto guard = start_api_call_diagnostics(KeyType::ManuallyLogExperimentExposure, name);
  SpecEvaluation ev = evaluate_spec(user, name, eval::SpecKind::Experiment, false);
  events::QueuedExposure q = events::new_config_exposure(loggable_user(user), exposure_name(ev, name), true,
                                                         ev.details, ev.result ? &*ev.result : nullptr);
  q.third_flag = ev.result && ev.result->is_user_in_experiment();
  event_logger_->enqueue_exposure_with_sampling(std::move(q));
  finish_api_call_diagnostics(std::move(guard), &ev.details);
}

void Tavrilo::manually_log_layer_parameter_exposure(const TavriloUser& user, const std::string& layer_name,
                                                    const std::string& parameter_name) {
  auto guard = start_api_call_diagnostics(KeyType::ManuallyLogLayerParameterExposure, layer_name);
  SpecEvaluation ev = evaluate_spec(user, layer_name, eval::SpecKind::Layer, false);
  // Built for its exposure data; the layer itself is dropped. Passing true below selects the
  // manual path, so the logging choice stored in the data is not consulted.
  Layer l = make_layer(user, layer_name, ev, false);
  log_layer_param_exposure(*l.exposure_data, parameter_name, true);
  finish_api_call_diagnostics(std::move(guard), &ev.details);
}

// ---- Custom events

void Tavrilo::log_event(const TavriloUser& user, const std::string& event_name, std::optional<std::string> value,
                        std::optional<std::map<std::string, std::string>> metadata) {
  // Unset and empty stay distinct: no metadata passes an unset map, while an empty one passes a
  // map without entries.
  std::optional<events::EventValue> v;
  if (value) v = events::EventValue::text(std::move(*value));
  std::optional<events::EventMap> m;
  if (metadata) {
    m.emplace();
    for (auto& [k, val] : *metadata) m->set_text(k, val);
  }
  log_event_with(user, event_name, std::move(v), std::move(m));
}

void Tavrilo::log_event_with(const TavriloUser& user, const std::string& event_name,
                             std::optional<events::EventValue> value, std::optional<events::EventMap> metadata) {
  auto guard = start_api_call_diagnostics(KeyType::LogEvent, event_name);
  restart_background_tasks_if_forked();
  check_sdk_version(user);
  event_logger_->enqueue_custom_event(
      events::TavriloEventInternal::new_custom(loggable_user(user), event_name, std::move(value), std::move(metadata)));
  finish_api_call_diagnostics(std::move(guard), nullptr);
}

// ---- Queries

std::string Tavrilo::experiment_by_rule(const std::string& experiment_name, const std::string& wanted,
                                        bool by_group_name) {
  restart_background_tasks_if_forked();
  // The keys are filled in before the search, so a miss or an unreadable store gives the same
  // shape of JSON as a hit: an empty `value`, empty ID texts and a null group name.
  ResultJson out = ResultJson::object();
  out["name"] = experiment_name;
  out["value"] = ResultJson::object();
  out["ruleID"] = "";
  out["idType"] = "";
  out["groupName"] = nullptr;
  out["isExperimentActive"] = false;
  eval::EvaluationDetails details;
  eval::SpecsSnapshot snap = spec_store_->read();
  if (!snap) {
    report_error(TavriloErr::LockFailure(kSpecStoreReadFailure));
    details = eval::EvaluationDetails::error(kSpecStoreReadFailure);
  } else {
    const eval::SpecStoreData& data = *snap;
    const std::optional<uint64_t> lcut = data.values ? std::optional<uint64_t>(data.values->time) : std::nullopt;
    // Reads the experiment's definition directly; no user is evaluated and nothing is logged as an
    // exposure.
    const specs::Spec* spec = data.values ? data.values->dynamic_configs.find(experiment_name) : nullptr;
    const specs::Rule* chosen = nullptr;
    if (spec) {
      for (const specs::Rule& r : spec->rules) {
        // The first match wins. With rules of groups A, B and B, asking for B gives the second
        // rule. A rule without a group name cannot match by group.
        const bool match = by_group_name ? (r.group_name && r.group_name->as_str() == wanted) : r.id.as_str() == wanted;
        if (match) {
          chosen = &r;
          break;
        }
      }
    }
    if (chosen) {
      out["value"] = chosen->return_value.to_json_map();
      out["ruleID"] = std::string(chosen->id.as_str());
      out["idType"] = std::string(chosen->id_type.value.as_str());
      if (chosen->group_name) out["groupName"] = std::string(chosen->group_name->as_str());
      // `chosen` points into `spec->rules`, so `spec` is non-null here. An unset active flag
      // counts as inactive.
      out["isExperimentActive"] = spec->is_active.value_or(false);
      details = eval::EvaluationDetails::recognized(data.source, lcut, data.received_at, spec->version);
    } else {
      details = eval::EvaluationDetails::unrecognized(data.source, lcut, data.received_at);
    }
  }
  // Unset optionals become JSON null, so the keys are present either way.
  auto opt = [](const auto& v) { return v ? ResultJson(*v) : ResultJson(nullptr); };
  out["details"] = {{"reason", details.reason.str()},
                    {"lcut", opt(details.lcut)},
                    {"received_at", opt(details.received_at)},
                    {"version", opt(details.version)}};
  out["secondaryExposures"] = ResultJson::array();
  return out.dump();
}

std::string Tavrilo::get_experiment_by_group_name(const std::string& experiment_name, const std::string& group_name) {
  return experiment_by_rule(experiment_name, group_name, true);
}

std::string Tavrilo::get_experiment_by_group_id_advanced(const std::string& experiment_name,
                                                         const std::string& group_id) {
  return experiment_by_rule(experiment_name, group_id, false);
}

std::vector<std::string> Tavrilo::get_entity_list(std::string_view kind, std::string_view top_level_key,
                                                  std::string_view entity_filter) {
  // `kind` only labels the diagnostics; the names are selected by the other two arguments.
  auto guard = start_api_call_diagnostics(KeyType::GetEntityList, kind);
  std::vector<std::string> names = spec_store_->get_entity_names(top_level_key, entity_filter);
  finish_api_call_diagnostics(std::move(guard), nullptr);
  return names;
}

std::vector<std::string> Tavrilo::get_fields_needed_for_entity(std::string_view name, int entity_index) const {
  return spec_store_->get_fields_needed(name, entity_index);
}

}  // namespace tavrilo
