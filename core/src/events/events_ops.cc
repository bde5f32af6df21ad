/*
 * Forwards metrics, SDK errors and background sync results to the ops-stats channel, reshaping the
 * tags into what each call there takes.
 */
#include "events/events_ops.h"

#include "json/json_writer.h"
#include "observability/ops_stats.h"

namespace tavrilo::events {

void OpsStatsReporter::increment(const std::string& name, double value, MetricTags tags) {
  std::optional<std::map<std::string, std::string>> t;
  if (!tags.empty()) t.emplace(tags.begin(), tags.end());
  ops_->log_metric(MetricType::Increment, name, value, std::move(t));
}

void OpsStatsReporter::sdk_error(const std::string& tag, const TavriloErr& error, MetricTags tags) {
  std::optional<std::string> extra;
  if (!tags.empty()) {
    extra.emplace();
    json::JsonWriter w(&*extra);
    w.begin_object();
    for (const auto& [k, v] : tags) {
      w.key(k);
      w.string(v);
    }
    w.end_object();
  }
  // An empty tag list sends no extra text at all rather than an empty JSON object. Dedupe is
  // bypassed, so repeated errors with one tag are not merged.
  ops_->log_error_with(tag, error, std::move(extra), /*bypass_dedupe=*/true);
}

void OpsStatsReporter::background_sync(uint8_t task_code, bool ok) { ops_->log_background_sync(task_code, ok ? 1 : 0); }

}  // namespace tavrilo::events
