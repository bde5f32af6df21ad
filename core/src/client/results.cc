/*
 * Reads values out of evaluation results and reports the layer exposures such reads cause. A
 * layer's evaluation is condensed into an immutable outcome, which matches() lets later equal
 * evaluations share; Layer::get hands it, with the parameter's name, to the client if that still
 * lives. An exposure is described in two forms, cheap facts and the full queued record, and both
 * take the rule from layer_exposure_rule, so that is picked first. Parameter stores go another
 * way: a read is evaluated through the client's public calls, which do their own logging.
 */
#include "client/results.h"

#include "eval/parameter_store_eval.h"
#include "events/exposure_sampling.h"

namespace tavrilo {
namespace {

// None stands both for a value that is no JSON object and for a missing key; a key that holds JSON
// null still gives a value. The member is copied, so it may outlive v.
std::optional<ResultJson> member_of(const specs::DynamicReturnable& v, std::string_view key) {
  const specs::ordered_json* o = v.object();
  if (!o) return std::nullopt;
  auto it = o->find(key);
  if (it == o->end()) return std::nullopt;
  return *it;
}

// Parameters backed by entities read them through the client, which logs
// their exposures as its public calls do.
class ClientParameterSource final : public eval::ParameterValueSource {
 public:
  ClientParameterSource(ResultHost& client, const TavriloUser& user, bool disable)
      : client_(client), user_(user), disable_(disable) {}
  bool check_gate(std::string_view gate_name) override {
    return client_.check_gate(user_, std::string(gate_name), GateOptions{disable_});
  }
  std::optional<eval::ParamJson> get_dynamic_config_value(std::string_view config_name,
                                                          std::string_view param_name) override {
    return client_.get_dynamic_config(user_, std::string(config_name), DynamicConfigOptions{disable_}).get(param_name);
  }
  std::optional<eval::ParamJson> get_experiment_value(std::string_view experiment_name,
                                                      std::string_view param_name) override {
    // Only the exposure flag is set, so a store's read passes no stored assignment and both
    // enforce flags stay false.
    ExperimentOptions o;
    o.disable_exposure_logging = disable_;
    return client_.get_experiment(user_, std::string(experiment_name), std::move(o)).get(param_name);
  }
  std::optional<eval::ParamJson> get_layer_value(std::string_view layer_name, std::string_view param_name) override {
    LayerOptions o;
    o.disable_exposure_logging = disable_;
    // get rather than peek, so that reading the parameter also reports its exposure.
    return client_.get_layer(user_, std::string(layer_name), std::move(o)).get(param_name);
  }

 private:
  // Both are references, so a source must not outlive the client and user it was built from;
  // get_value makes one on its stack for a single read.
  ResultHost& client_;
  const TavriloUser& user_;
  bool disable_;
};

// The rule ID and its suffix, which a layer's records keep joined by ":".
bool is_rule_text(std::string_view text, const eval::EvaluatorResult& r) {
  // Must accept exactly the text rule_text builds, which without a rule is empty even if a suffix
  // is set.
  if (!r.rule_id) return text.empty();
  const std::string_view id = r.rule_id->as_str();
  if (r.rule_id_suffix == nullptr) return text == id;
  const std::string_view suffix = r.rule_id_suffix;
  // The size is checked first, which keeps the index of the colon in range. Rule "abc" with suffix
  // "x" needs 3 + 1 + 1 = 5 characters, the colon at index 3.
  return text.size() == id.size() + 1 + suffix.size() && text.substr(0, id.size()) == id && text[id.size()] == ':' &&
         text.substr(id.size() + 1) == suffix;
}

std::string rule_text(const eval::EvaluatorResult& r) {
  if (!r.rule_id) return {};
  std::string out(r.rule_id->as_str());
  if (r.rule_id_suffix != nullptr) {
    out += ':';
    out += r.rule_id_suffix;
  }
  return out;
}

// matches() relies on this to share outcomes, so a difference in details that exposures should
// show has to be compared here.
bool same_details(const eval::EvaluationDetails& a, const eval::EvaluationDetails& b) {
  return a.reason == b.reason && a.lcut == b.lcut && a.received_at == b.received_at && a.version == b.version;
}

bool same_info(const events::ExposureInfo& a, const eval::EvaluatorResult& r) {
  return a.sampling_rate == r.sampling_rate && a.forward_all_exposures == r.forward_all_exposures &&
         a.has_seen_analytical_gates == r.has_seen_analytical_gates;
}

}  // namespace

std::optional<ResultJson> DynamicConfig::get(std::string_view key) const { return member_of(json_value, key); }

std::shared_ptr<const LayerExposureOutcome> LayerExposureOutcome::of(std::string_view name,
                                                                    const eval::EvaluationDetails& details,
                                                                    const eval::EvaluatorResult* r) {
  // The evaluation's own interned texts where they are the same; borrowed ones are copied.
  const auto shared_or_interned = [](const eval::SpecRef<InternedString>& s, std::string_view text) {
    // A rule ID with a suffix fails the text comparison: the rule holds "abc" while the text is
    // "abc:x", so the joined text is interned on its own.
    if (s && !s->is_static() && s->as_str() == text) return *s;
    return InternedString::intern_str(text);
  };
  auto o = std::make_shared<LayerExposureOutcome>();
  o->layer_name = std::string(name);
  o->details = details;
  o->interned_layer_name = shared_or_interned(r ? r->name : eval::SpecRef<InternedString>(), name);
  // Without a result the fields below keep their defaults, and matches() tests for those same
  // defaults when given null. A field added here needs its counterpart in both branches there.
  if (r != nullptr) {
    // The joined text has to be set before the next line, which interns it.
    o->rule_id = rule_text(*r);
    o->interned_rule_id = shared_or_interned(r->rule_id, o->rule_id);
    if (r->config_delegate) {
      o->allocated_experiment_name = std::string(r->config_delegate->as_str());
      o->interned_allocated_experiment = shared_or_interned(r->config_delegate, *o->allocated_experiment_name);
    }
    o->secondary_exposures = r->secondary_exposures;
    o->undelegated_secondary_exposures = r->undelegated_secondary_exposures;
    o->explicit_parameters = r->explicit_parameters;
    o->parameter_rule_ids = r->parameter_rule_ids;
    o->exposure_info = events::ExposureInfo{r->sampling_rate, r->forward_all_exposures, r->has_seen_analytical_gates};
    o->version = r->version;
  }
  return o;
}

bool LayerExposureOutcome::matches(std::string_view name, const eval::EvaluationDetails& d,
                                   const eval::EvaluatorResult* r) const {
  if (layer_name != name || !same_details(details, d)) return false;
  if (r == nullptr) {
    return rule_id.empty() && !allocated_experiment_name && secondary_exposures.empty() &&
           !undelegated_secondary_exposures && !explicit_parameters && !parameter_rule_ids &&
           exposure_info.sampling_rate == std::nullopt && exposure_info.forward_all_exposures == std::nullopt &&
           exposure_info.has_seen_analytical_gates == std::nullopt && !version;
  }
  // An empty optional equals no text, so an outcome without an experiment never matches a result
  // that has a delegate, even one with an empty name.
  const bool delegate_same = r->config_delegate ? allocated_experiment_name == r->config_delegate->as_str()
                                                : !allocated_experiment_name;
  // The interned members are left out because they follow from the texts compared here.
  // explicit_parameters is a shared pointer, so it matches only the same list object; an equal
  // list held elsewhere merely costs a new outcome.
  return is_rule_text(rule_id, *r) && delegate_same && same_info(exposure_info, *r) && version == r->version &&
         explicit_parameters == r->explicit_parameters && secondary_exposures == r->secondary_exposures &&
         undelegated_secondary_exposures == r->undelegated_secondary_exposures &&
         parameter_rule_ids == r->parameter_rule_ids;
}

// The pointer leads into the outcome, so it is valid only while the outcome lives.
const InternedString* layer_exposure_rule(const LayerExposureOutcome& o, std::string_view parameter_name,
                                          bool is_manual) {
  const InternedString* rule = &o.interned_rule_id;
  if (!is_manual && o.parameter_rule_ids) {
    auto it = o.parameter_rule_ids->find(std::string(parameter_name));
    if (it != o.parameter_rule_ids->end()) rule = &it->second;
  }
  // A parameter's rule with empty text is still returned when the layer's own rule has text; null
  // is given only when both are empty. With "" for the parameter and "abc" for the layer, the
  // result points to the empty string.
  return !rule->as_str().empty() || !o.rule_id.empty() ? rule : nullptr;
}

events::QueuedExposure layer_param_exposure(const LayerParamExposureData& data, const InternedString* rule,
                                            std::string_view parameter_name, bool is_manual, uint64_t time) {
  const LayerExposureOutcome& o = *data.outcome;
  events::QueuedExposure q;
  q.event_name = events::kLayerExposureName;
  q.user = data.user;
  q.spec_name = o.interned_layer_name;
  q.is_manual = is_manual;
  q.details = o.details;
  q.time = time;
  // Rules from parameter_rule_ids were copied as the evaluation gave them, without the check that
  // of() applies to the layer's rule, so a static one can still turn up here.
  if (rule != nullptr) q.rule_id = rule->is_static() ? InternedString::intern_str(rule->as_str()) : *rule;
  q.exposure_info = o.exposure_info;
  q.secondary_exposures = o.secondary_exposures;
  q.undelegated_secondary_exposures = o.undelegated_secondary_exposures;
  q.version = o.version;
  if (o.interned_allocated_experiment) q.allocated_experiment = *o.interned_allocated_experiment;
  q.explicit_parameters = o.explicit_parameters;
  q.parameter_name = std::string(parameter_name);
  // Depends on rule_id, so it must come after the rule is set.
  q.kind = q.rule_id ? events::ExposureKind::Raw : events::ExposureKind::RawNoRule;
  return q;
}

// Mirrors exposure_facts for the raw exposure above: the parameter's text hash as the value,
// no unit ID.
events::ExposureFacts layer_param_exposure_facts(const LayerParamExposureData& data, const InternedString* rule,
                                                 std::string_view parameter_name) {
  events::ExposureFacts f;
  f.key.spec = data.outcome->interned_layer_name.hash();
  // Zero marks an exposure without a rule.
  f.key.rule = rule != nullptr ? rule->hash() : 0;
  f.key.value = events::text_hash(parameter_name);
  f.key.user = events::user_hash(data.user, std::nullopt);
  const std::string_view r = rule != nullptr ? rule->as_str() : std::string_view();
  // A null rule reads as empty text and so counts as special. The comparison is with the joined
  // text: "default" is special, "default:x" is not.
  f.special_rule = r.empty() || r == "default" || r == "disabled";
  f.info = data.outcome->exposure_info;
  return f;
}

std::optional<ResultJson> Layer::peek(std::string_view parameter_name) const {
  return member_of(json_value, parameter_name);
}

std::optional<ResultJson> Layer::get(std::string_view parameter_name) const {
  std::optional<ResultJson> v = peek(parameter_name);
  // A parameter the layer lacks logs nothing.
  if (!v || !exposure_data) return v;
  // The call is made even when exposure logging is disabled, since that flag travels inside
  // exposure_data for the client to act on.
  if (auto c = client.lock()) c->log_layer_param_exposure(*exposure_data, parameter_name, false);
  return v;
}

ResultJson ParameterStore::get_value(std::string_view parameter_name, const std::optional<ResultJson>& fallback) const {
  auto host = client.lock();
  // With no store, client or user the fallback is returned as it is, or JSON null if none was
  // given. The locked host stays in scope to the end because the source below only refers to it.
  if (!store || !host || !user) return fallback.value_or(ResultJson());
  ClientParameterSource source(*host, *user, options.disable_exposure_logging);
  return eval::evaluate_parameter(*store, parameter_name, source, fallback);
}

}  // namespace tavrilo
