/*
 * Turns evaluation results into waiting exposures, estimates their JSON size and converts them
 * into finished events. The gate and config builders share build_exposure_event and then add their
 * own boolean. Except for Ready and Secondary exposures, the event name rather than the kind
 * decides which metadata into_event writes. That conversion moves the contents out, so a size
 * estimate has to be taken before it.
 */
#include "events/queued_exposure.h"

#include <algorithm>
#include <charconv>

namespace tavrilo::events {

namespace {

std::string decimal(uint64_t v) { return std::to_string(v); }

// The cast selects the 64-bit overload; without it this function would call itself without end.
std::string decimal(uint32_t v) { return decimal(static_cast<uint64_t>(v)); }

// Plain text costs its bytes plus two quotes, so "on" counts 4. Text that needs escapes is
// measured in full, since escaping makes it longer.
uint64_t text_estimate(std::string_view s) {
  return json_string_is_plain(s) ? s.size() + 2 : json_string_size(s);
}

// An absent list costs nothing and an empty one 2. One entry with gate "a", value "true" and rule
// "r1" adds 36 + 3 + 6 + 4 = 49, giving 51. The running total saturates instead of wrapping to a
// small number.
template <class List>
uint64_t secondary_estimate(const std::optional<List>& list) {
  if (!list) return 0;
  uint64_t n = 2;
  for (const auto& se : *list) {
    n = sat_add(n, 36 + text_estimate(se.gate.as_str()) + text_estimate(se.gate_value.as_str()) +
                       text_estimate(se.rule_id.as_str()));
  }
  return n;
}

std::optional<SecondaryExposures> as_vector(std::optional<SecondaryList>&& list) {
  if (!list) return std::nullopt;
  return std::move(*list).to_vector();
}

std::string text_of(const std::optional<InternedString>& s) {
  return s ? std::string(s->as_str()) : std::string();
}

// Duplicate, SampledOut and Exempt exposures get an empty map. NoRate writes a null samplingRate,
// while Sampled with rate 100, shadow 0 and logged 1 gives 100, "on" and "logged".
EventMap sampling_metadata(const SampledExposure& s) {
  EventMap m;
  if (s.decision != SamplingDecision::NoRate && s.decision != SamplingDecision::Sampled) return m;
  m.set("samplingRate", s.decision == SamplingDecision::Sampled ? EventValue::number(s.rate) : EventValue::null());
  m.set_text("samplingMode", s.shadow ? "shadow" : "on");
  m.set_text("shadowLogged", s.logged ? "logged" : "dropped");
  return m;
}

}  // namespace

// A finished event reports its own JSON size; anything else is summed from its texts. Both
// secondary lists are counted although into_event uses at most one, so a layer exposure holding
// both is charged for the unused one. The event name, metadata keys and numbers are not measured
// singly; only the fixed amount allows for them. A new text field in into_event needs a matching
// term here.
uint64_t SampledExposure::estimate_size_of(const QueuedExposure& e) {
  if (e.kind == ExposureKind::Ready && e.ready) return e.ready->json_size();
  uint64_t n = std::max<uint64_t>(e.user.estimate_size(), 2) + 640;
  n = sat_add(n, secondary_estimate(e.secondary_exposures));
  n = sat_add(n, secondary_estimate(e.undelegated_secondary_exposures));
  auto add = [&](const std::optional<InternedString>& s) {
    if (s) n = sat_add(n, text_estimate(s->as_str()));
  };
  n = sat_add(n, text_estimate(e.spec_name.as_str()));
  n = sat_add(n, text_estimate(e.details.reason));
  add(e.rule_id);
  add(e.override_config_name);
  add(e.allocated_experiment);
  if (e.parameter_name) n = sat_add(n, text_estimate(*e.parameter_name));
  return n;
}

TavriloEventInternal SampledExposure::into_event() && {
  QueuedExposure& e = exposure;
  if (e.kind == ExposureKind::Ready) {
    // A Ready exposure without an event yields a default-constructed one rather than dereferencing
    // null.
    return e.ready ? std::move(*e.ready) : TavriloEventInternal{};  // NOLINT
  }
  EventMap m;
  m.reserve(10);
  std::optional<SecondaryExposures> secondary;
  std::string_view name = e.event_name;
  // Secondary exposures are reported as gate exposures whatever event_name holds, with three
  // fields and no secondary list of their own.
  if (e.kind == ExposureKind::Secondary) {
    name = kGateExposureName;
    m.set_text("gate", std::string(e.spec_name.as_str()));
    m.set_text("gateValue", e.gate_value.value_or(false) ? "true" : "false");
    m.set_text("ruleID", text_of(e.rule_id));
  } else {
    if (name == kLayerExposureName) {
      std::string param = e.parameter_name.value_or(std::string());
      bool explicit_param = false;
      if (e.explicit_parameters) {
        // This search has to finish before param is moved into the map below. An absent parameter
        // name is compared as empty text.
        for (const auto& p : *e.explicit_parameters) explicit_param = explicit_param || p.as_str() == param;
      }
      m.set_text("config", std::string(e.spec_name.as_str()));
      m.set_text("parameterName", std::move(param));
      m.set_text("isExplicitParameter", explicit_param ? "true" : "false");
      m.set_text("allocatedExperiment",
                 explicit_param ? text_of(e.allocated_experiment) : std::string());
      // An explicit parameter takes the full list and names the allocated experiment; any other
      // takes the undelegated list and leaves the experiment blank. With explicit parameters
      // {"color"}, "color" goes the first way and "size" the second.
      secondary = explicit_param ? as_vector(std::move(e.secondary_exposures))
                                 : std::move(e.undelegated_secondary_exposures);
    } else if (name == kConfigExposureName) {
      m.set_text("config", std::string(e.spec_name.as_str()));
      if (e.rule_passed) m.set_text("rulePassed", *e.rule_passed ? "true" : "false");
      secondary = as_vector(std::move(e.secondary_exposures));
    } else {
      m.set_text("gate", std::string(e.spec_name.as_str()));
      m.set_text("gateValue", e.gate_value.value_or(false) ? "true" : "false");
      secondary = as_vector(std::move(e.secondary_exposures));
    }
    m.set_text("reason", e.details.reason.str());
    if (e.details.lcut) m.set_text("lcut", decimal(*e.details.lcut));
    if (e.details.received_at) m.set_text("receivedAt", decimal(*e.details.received_at));
    m.set_text("ruleID", text_of(e.rule_id));
    if (e.version) m.set_text("configVersion", decimal(*e.version));
    if (e.is_manual) m.set_text("isManualExposure", "true");
    if (e.override_config_name) m.set_text("overrideConfigName", std::string(e.override_config_name->as_str()));
  }
  TavriloEventInternal ev;
  ev.event_name = std::string(name);
  ev.metadata = std::move(m);
  // Reads only the decision, rate, shadow and logged fields, so it still works after parts of the
  // exposure have been moved out.
  ev.tavrilo_metadata = sampling_metadata(*this);
  return TavriloEventInternal::with_secondary_exposures(std::move(ev), e.time, std::move(e.user),
                                                        std::move(secondary));
}

// event_name is kept as a view, so its text must outlive the exposure. With a null result the
// exposure still gets its name, user, details and time, but no rule, version or secondary lists.
QueuedExposure build_exposure_event(std::string_view event_name, TavriloUserLoggable user, InternedString name,
                                    bool is_manual, eval::EvaluationDetails details,
                                    const eval::EvaluatorResult* result) {
  QueuedExposure q;
  q.event_name = event_name;
  q.user = std::move(user);
  q.spec_name = std::move(name);
  q.is_manual = is_manual;
  q.details = std::move(details);
  q.time = unix_now_ms();
  if (result) {
    if (result->rule_id) {
      if (result->rule_id_suffix) {
        // Rule "abc" with suffix "x" becomes "abc:x". A suffix without a rule ID is ignored.
        q.rule_id = InternedString::from_str(std::string(result->rule_id->as_str()) + ":" + result->rule_id_suffix);
      } else {
        q.rule_id = *result->rule_id;
      }
    }
    q.exposure_info = ExposureInfo{result->sampling_rate, result->forward_all_exposures,
                                   result->has_seen_analytical_gates};
    q.secondary_exposures.emplace(result->secondary_exposures);
    q.undelegated_secondary_exposures = result->undelegated_secondary_exposures;
    q.version = result->version;
    if (result->override_config_name) q.override_config_name = *result->override_config_name;
    if (result->config_delegate) q.allocated_experiment = *result->config_delegate;
    q.explicit_parameters = result->explicit_parameters;
    if (result->group_name) q.group_name = *result->group_name;
    if (result->id_type) q.id_type = *result->id_type;
  }
  // Chosen last because it depends on whether a rule ID was set above.
  q.kind = q.rule_id ? ExposureKind::Raw : ExposureKind::RawNoRule;
  return q;
}

QueuedExposure new_gate_exposure(TavriloUserLoggable user, InternedString name, bool is_manual,
                                 eval::EvaluationDetails details, const eval::EvaluatorResult* result) {
  QueuedExposure q = build_exposure_event(kGateExposureName, std::move(user), std::move(name), is_manual,
                                          std::move(details), result);
  q.gate_value = result ? result->bool_value : false;
  return q;
}

QueuedExposure new_config_exposure(TavriloUserLoggable user, InternedString name, bool is_manual,
                                   eval::EvaluationDetails details, const eval::EvaluatorResult* result) {
  QueuedExposure q = build_exposure_event(kConfigExposureName, std::move(user), std::move(name), is_manual,
                                          std::move(details), result);
  // Set even without a result, so into_event writes "rulePassed" as "false" in that case instead
  // of leaving it out.
  q.rule_passed = result ? result->bool_value : false;
  return q;
}

// is_exposure_ names the live union member; reading the other one would be undefined behaviour.
uint64_t QueuedEvent::estimate_size() const {
  return is_exposure_ ? exposure_.estimate_size() : event_.json_size();
}

// The tag stays as it was, so the destructor still destroys the same, now moved-from, member.
TavriloEventInternal QueuedEvent::into_event() && {
  return is_exposure_ ? std::move(exposure_).into_event() : std::move(event_);
}

}  // namespace tavrilo::events
