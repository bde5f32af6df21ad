// What the client reports about itself: delivery statistics, the spec data
// in use and the user-agent fields its parser reads.
#include "base/output_logger.h"
#include "client/client.h"
#include "eval/spec_store.h"
#include "eval/ua/user_agent_parser.h"
#include "events/event_logger.h"
#include "events/event_queue.h"
#include "events/exposure_delivery.h"

namespace tavrilo {

// Gathers the three parts one after another without a common lock here, so counts may come from
// slightly different moments.
Tavrilo::DeliveryStats Tavrilo::delivery_stats() const {
  return DeliveryStats{event_logger_->queue()->stats(), event_logger_->delivery_stats(), exposure_delivery_stats()};
}

// Having no exposure delivery object gives nullopt, which callers can tell apart from statistics
// that are all zero.
std::optional<events::ExposureDeliveryStats> Tavrilo::exposure_delivery_stats() const {
  if (!exposure_delivery_) return std::nullopt;
  return exposure_delivery_->get_stats();
}

std::optional<eval::SpecsSnapshot> Tavrilo::read_specs() {
  // Runs before the read so that a forked process has its background tasks restarted first.
  restart_background_tasks_if_forked();
  eval::SpecsSnapshot snap = spec_store_->read();
  // A snapshot that tests false is treated as a failed read lock: it is reported to ops_stats_ if
  // present, logged at error level, and returned as nullopt.
  if (snap) return std::optional<eval::SpecsSnapshot>(std::move(snap));
  const TavriloErr err = TavriloErr::LockFailure("Failed to acquire read lock for spec store data");
  if (ops_stats_) ops_stats_->log_error("Tavrilo", err);
  if (log_level_enabled(LogLevel::Error)) log_message("Tavrilo", LogLevel::Error, err.to_string());
  return std::nullopt;
}

std::optional<std::string> Tavrilo::user_agent_value(std::string_view field, std::string_view user_agent) const {
  // An unset option counts as false and selects the first-party parser.
  if (options_->use_third_party_ua_parser.value_or(false)) {
    return eval::UserAgentParser::get_value_third_party(field, user_agent);
  }
  return eval::UserAgentParser::get_value_first_party(field, user_agent);
}

}  // namespace tavrilo
