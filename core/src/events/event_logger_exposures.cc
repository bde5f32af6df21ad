/*
 * Decides where an exposure or custom event goes: into the event queue, or to the exposure
 * delivery when one is set. An exposure call first settles whether secondary exposures are
 * expanded, then asks the sampling for a verdict, and lastly hands on what is left. With
 * expansion, a dropped primary still travels on, so that its secondaries can be judged one by one.
 * The setup is read without a lock, so it has to be in place before other threads log.
 */
#include <cmath>

#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "events/exposure_delivery.h"

namespace tavrilo::events {

void EventLogger::set_exposure_setup(ExposureSetup setup) {
  exposures_ = std::move(setup);
  if (exposures_.delivery) {
    std::weak_ptr<ExposureDelivery> weak = exposures_.delivery;
    // The sink holds a weak pointer and so does not keep the delivery alive; once that is gone,
    // the event is let go silently.
    set_ready_event_sink([weak](TavriloEventInternal ev) {
      if (auto d = weak.lock()) d->enqueue(SampledExposure{QueuedExposure::from_event(std::move(ev))}, {});
    });
  }
  if (exposures_.sampling) {
    std::weak_ptr<ExposureSampling> weak = exposures_.sampling;
    set_round_hook([weak] {
      if (auto s = weak.lock()) s->try_reset(unix_now_ms());
    });
  }
}

bool EventLogger::should_expand_secondary_exposures() {
  if (!exposures_.expansion_enabled || !exposures_.sampling) return false;
  const uint64_t now = unix_now_ms();
  uint64_t last = sec_expo_read_ms_.load();
  const uint64_t diff = now > last ? now - last : 0;
  // Shifting by 5 divides by 32, so the cap is read again after 1875 * 32 = 60000 ms; 59999 gives
  // 1874 and waits. A clock that stepped back gives 0 and waits too. The exchange lets one caller
  // do the read while others go on with the stored cap.
  if (last == 0 || (diff >> 5) >= 1875) {
    if (sec_expo_read_ms_.compare_exchange_strong(last, now)) {
      uint64_t cap = UINT64_MAX;
      auto v = exposures_.sampling->config("sec_expo_number");
      // A missing, non-finite or negative number leaves UINT64_MAX, which means no expansion.
      // Otherwise 250.7 becomes 250, so instance 249 expands and 250 does not; limiting to 1000
      // first keeps the cast in range.
      if (v && v->number && std::isfinite(*v->number) && *v->number >= 0) {
        cap = static_cast<uint64_t>(std::min(*v->number, 1000.0));
      }
      sec_expo_cap_.store(cap);
    }
  }
  const uint64_t cap = sec_expo_cap_.load();
  return cap != UINT64_MAX && exposures_.instance_number < cap;
}

void EventLogger::hand_on(SampledExposure&& exposure, bool dropped) {
  if (!exposures_.delivery) {
    enqueue_event(QueuedEvent(std::move(exposure)), EventClass::Standard);
    return;
  }
  ExposureDeliveryContext ctx;
  if (!dropped) {
    if (exposure.exposure.group_name) ctx.group_name = std::string(exposure.exposure.group_name->as_str());
    if (exposure.exposure.id_type) ctx.id_type = std::string(exposure.exposure.id_type->as_str());
    ctx.experiment = exposure.exposure.third_flag.value_or(false);
  }
  exposures_.delivery->enqueue(std::move(exposure), std::move(ctx));
}

bool EventLogger::decide_exposure(const ExposureFacts& facts, bool expand, SamplingVerdict& out) {
  if (!exposures_.sampling) return true;
  out = exposures_.sampling->decide(facts, expand, exposures_.delivery != nullptr);
  return !out.dropped() || expand;
}

void EventLogger::enqueue_decided_exposure(QueuedExposure&& exposure, const SamplingVerdict& v, bool expand) {
  if (!expand && !exposures_.delivery) {
    enqueue_event(std::move(exposure), v);
  } else if (expand) {
    enqueue_with_secondary_exposures(SampledExposure::decided(std::move(exposure), v), !v.dropped());
  } else {
    hand_on(SampledExposure::decided(std::move(exposure), v), false);
  }
}

void EventLogger::enqueue_exposure_with_sampling(QueuedExposure exposure) {
  if (exposures_.disable_all_logging) return;
  const bool expand = should_expand_secondary_exposures();
  SamplingVerdict v;
  if (exposures_.sampling && !decide_exposure(exposure_facts(exposure), expand, v)) return;
  enqueue_decided_exposure(std::move(exposure), v, expand);
}

void EventLogger::enqueue_with_secondary_exposures(SampledExposure&& primary, bool log_primary) {
  std::vector<SecondaryExposure> secondary;
  // What the secondaries need is copied before hand_on() moves the primary away.
  if (primary.exposure.secondary_exposures) secondary = primary.exposure.secondary_exposures->to_vector();
  TavriloUserLoggable user = primary.exposure.user;
  const uint64_t time = primary.exposure.time;
  if (log_primary) hand_on(std::move(primary), false);
  for (auto& se : secondary) {
    QueuedExposure q;
    q.kind = ExposureKind::Secondary;
    q.spec_name = std::move(se.gate);
    q.rule_id = std::move(se.rule_id);
    q.gate_value = se.gate_value.as_str() == "true";
    q.time = time;
    q.user = user;
    SamplingVerdict v;
    if (exposures_.sampling) {
      v = exposures_.sampling->decide(q, exposure_key(q), true, exposures_.delivery != nullptr);
      // Drops this secondary alone; the ones after it are still judged.
      if (v.dropped()) continue;
    }
    hand_on(SampledExposure::decided(std::move(q), v), false);
  }
}

void EventLogger::enqueue_custom_event(TavriloEventInternal event) {
  if (exposures_.disable_all_logging) return;
  SampledExposure s;
  s.exposure = QueuedExposure::from_event(std::move(event));
  if (should_expand_secondary_exposures()) {
    enqueue_with_secondary_exposures(std::move(s), true);
  } else {
    // Passing true leaves the delivery context empty; the event itself is still enqueued.
    hand_on(std::move(s), true);
  }
}

}  // namespace tavrilo::events
