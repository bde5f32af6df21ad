/*
 * Turns a waiting exposure into the event that is sent, and estimates that event's JSON size
 * beforehand without building it. Kind Ready hands over its finished event; for the other kinds
 * the metadata is assembled from the exposure's fields, with the layout chosen by kind Secondary
 * first and then by event name. QueuedEvent forwards both operations to the alternative its
 * variant holds. Building moves strings out of the exposure, so the size has to be taken before
 * into_event.
 */
#include "event_logging/queued_exposure.h"

#include <algorithm>
#include <charconv>

namespace tavrilo::events {

namespace {

std::string decimal(uint64_t v) {
  std::string s;
  append_json_uint(s, v);
  return s;
}

uint64_t text_estimate(std::string_view s) {
  // Plain text needs its own bytes and two quotes, so abc counts 5; only text with something to
  // escape pays for the full computation.
  return json_string_is_plain(s) ? s.size() + 2 : json_string_size(s);
}

uint64_t secondary_estimate(const std::optional<std::vector<SecondaryExposureText>>& list) {
  if (!list) return 0;
  uint64_t n = 2;
  for (const auto& se : *list) {
    // Keys, braces and commas of one entry take 33 bytes, so 36 leaves a little room.
    n = sat_add(n, 36 + text_estimate(se.gate) + text_estimate(se.gate_value) + text_estimate(se.rule_id));
  }
  return n;
}

EventMap sampling_metadata(const SampledExposure& s) {
  EventMap m;
  // Duplicate, SampledOut and Exempt yield a map that is present but empty.
  if (s.decision != SamplingDecision::NoRate && s.decision != SamplingDecision::Sampled) return m;
  m.set("samplingRate", s.decision == SamplingDecision::Sampled ? EventValue::number(s.rate) : EventValue::null());
  m.set_text("samplingMode", s.shadow ? "shadow" : "on");
  m.set_text("shadowLogged", s.logged ? "logged" : "dropped");
  return m;
}

}  // namespace

uint64_t SampledExposure::estimate_size() const {
  const QueuedExposure& e = exposure;
  if (e.kind == ExposureKind::Ready && e.ready) return e.ready->json_size();
  // Keys, fixed texts and numbers are not counted one by one; the flat 640 covers them. The user
  // counts at least 2, the length of an empty object.
  uint64_t n = std::max<uint64_t>(e.user.estimate_size(), 2) + 640;
  n = sat_add(n, secondary_estimate(e.secondary_exposures));
  // Both lists are counted although into_event uses one at most, which pushes the estimate up
  // rather than down.
  n = sat_add(n, secondary_estimate(e.undelegated_secondary_exposures));
  auto add = [&](const std::optional<std::string>& s) {
    if (s) n = sat_add(n, text_estimate(*s));
  };
  n = sat_add(n, text_estimate(e.spec_name));
  n = sat_add(n, text_estimate(e.details.reason));
  add(e.rule_id);
  add(e.override_config_name);
  add(e.parameter_name);
  add(e.allocated_experiment);
  return n;
}

TavriloEventInternal SampledExposure::into_event() && {
  QueuedExposure& e = exposure;
  if (e.kind == ExposureKind::Ready) {
    return e.ready ? std::move(*e.ready) : TavriloEventInternal{};
  }
  EventMap m;
  m.reserve(10);
  std::optional<std::vector<SecondaryExposureText>> secondary;
  std::string_view name = e.event_name;
  // The kind is tested before the name, so a secondary exposure goes out as a gate exposure
  // whatever event_name says. It carries no reason or version, and its own secondary list stays
  // absent.
  if (e.kind == ExposureKind::Secondary) {
    name = kGateExposureName;
    m.set_text("gate", std::move(e.spec_name));
    m.set_text("gateValue", e.gate_value.value_or(false) ? "true" : "false");
    m.set_text("ruleID", e.rule_id.value_or(std::string()));
  } else {
    if (name == kLayerExposureName) {
      std::string param = e.parameter_name.value_or(std::string());
      // Must be worked out before param is moved into the map. Only a parameter found in the list
      // is credited to the allocated experiment; otherwise that text is empty and the undelegated
      // list is used.
      bool explicit_param =
          e.explicit_parameters &&
          std::find(e.explicit_parameters->begin(), e.explicit_parameters->end(), param) !=
              e.explicit_parameters->end();
      m.set_text("config", std::move(e.spec_name));
      m.set_text("parameterName", std::move(param));
      m.set_text("isExplicitParameter", explicit_param ? "true" : "false");
      m.set_text("allocatedExperiment",
                 explicit_param ? e.allocated_experiment.value_or(std::string()) : std::string());
      secondary = explicit_param ? std::move(e.secondary_exposures) : std::move(e.undelegated_secondary_exposures);
    } else if (name == kConfigExposureName) {
      m.set_text("config", std::move(e.spec_name));
      // An unset rule_passed leaves the key out, unlike gateValue, where unset is written as
      // false.
      if (e.rule_passed) m.set_text("rulePassed", *e.rule_passed ? "true" : "false");
      secondary = std::move(e.secondary_exposures);
    } else {
      // Any name other than the layer and config ones lands here and is written in the gate
      // layout.
      m.set_text("gate", std::move(e.spec_name));
      m.set_text("gateValue", e.gate_value.value_or(false) ? "true" : "false");
      secondary = std::move(e.secondary_exposures);
    }
    m.set_text("reason", std::move(e.details.reason));
    if (e.details.lcut) m.set_text("lcut", decimal(*e.details.lcut));
    if (e.details.received_at) m.set_text("receivedAt", decimal(*e.details.received_at));
    m.set_text("ruleID", e.rule_id.value_or(std::string()));
    if (e.version) m.set_text("configVersion", decimal(*e.version));
    if (e.is_manual) m.set_text("isManualExposure", "true");
    if (e.override_config_name) m.set_text("overrideConfigName", std::move(*e.override_config_name));
  }
  TavriloEventInternal ev;
  ev.event_name = std::string(name);
  ev.metadata = std::move(m);
  // Reads only the decision, rate and flags, none of which the moves above have touched.
  ev.tavrilo_metadata = sampling_metadata(*this);
  return TavriloEventInternal::with_secondary_exposures(std::move(ev), e.time, std::move(e.user),
                                                        std::move(secondary));
}

uint64_t QueuedEvent::estimate_size() const {
  if (auto* ev = std::get_if<TavriloEventInternal>(&item)) return ev->json_size();
  return std::get<SampledExposure>(item).estimate_size();
}

TavriloEventInternal QueuedEvent::into_event() && {
  if (auto* ev = std::get_if<TavriloEventInternal>(&item)) return std::move(*ev);
  return std::move(std::get<SampledExposure>(item)).into_event();
}

}  // namespace tavrilo::events
