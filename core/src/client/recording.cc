// What the client records without evaluating: identify, forwarded log lines,
// exposures its callers built, non-exposed checks.
#include "base/metadata.h"
#include "base/output_logger.h"
#include "client/client.h"
#include "events/event_internal.h"
#include "events/event_logger.h"

namespace tavrilo {

// A forked child inherits none of its parent's other threads, so the background tasks are checked
// before the event is queued.
void Tavrilo::identify(const TavriloUser& user) {
  restart_background_tasks_if_forked();
  event_logger_->enqueue_custom_event(
      events::TavriloEventInternal::new_custom(loggable_user(user), "tavrilo::identify", std::nullopt, std::nullopt));
}

void Tavrilo::forward_log_line(const TavriloUser& user, LogLineLevel level, std::optional<std::string> message,
                               std::optional<events::EventMap> metadata) {
  restart_background_tasks_if_forked();
  // The metadata may be absent; the line is then still queued, with an empty SDK type.
  const std::optional<TavriloMetadata> meta = TavriloMetadata::get_copy_for_logging();
  event_logger_->enqueue_custom_event(events::new_log_line(loggable_user(user), level, std::move(message),
                                                           std::move(metadata), events::unix_now_ms(),
                                                           meta ? meta->sdk_type : std::string()));
}

// The exposure is handed on as its caller built it: its user does not pass through loggable_user
// here, as it does in the two calls above, so it must already be in loggable form.
void Tavrilo::log_exposure(events::QueuedExposure exposure) {
  event_logger_->enqueue_exposure_with_sampling(std::move(exposure));
}

void Tavrilo::count_non_exposed_check(std::string_view name) { event_logger_->count_non_exposed_check(name); }

}  // namespace tavrilo
