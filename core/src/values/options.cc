/*
 * Corrects a client options record before use by unsetting values that are out of range or blank,
 * so that the component's own default applies. The numeric fields are checked first and reported
 * as warnings, then four URL fields, reported at debug level. Nothing is returned and no error is
 * raised; the log is the only sign of a correction. The shared form first makes sure that it holds
 * the only reference, then runs the same checks.
 */
#include "values/options.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/output_logger.h"

namespace tavrilo {

namespace {

constexpr const char* kTag = "TavriloOptionValidator";

// Dereferences without a check, so v must hold a value; 500 becomes "Some(500)".
template <class T>
std::string some(const std::optional<T>& v) {
  return fmt::format("Some({})", *v);
}

void warn(const std::string& msg) { log_message(kTag, LogLevel::Warn, msg); }

bool is_empty_or_null(const std::string& s) {
  if (s.empty()) return true;
  return ascii_equals_lower(s, "null");
}

// An unset field stays unset without a log line. An empty text or "null" counts as not given.
void check_url(std::optional<std::string>& field, const char* name) {
  if (field && is_empty_or_null(*field)) {
    log_message(kTag, LogLevel::Debug, fmt::format("Setting {} to be default url", name));
    field.reset();
  }
}

bool running_tests() {
  // Any value counts, the empty text included.
  return std::getenv("TAVRILO_RUNNING_TESTS") != nullptr;
}

}  // namespace

const char* specs_adapter_type_name(SpecsAdapterType t) {
  switch (t) {
    case SpecsAdapterType::NetworkGrpcWebsocket: return "NetworkGrpcWebsocket";
    case SpecsAdapterType::NetworkHttp: return "NetworkHttp";
    case SpecsAdapterType::DataStore: return "DataStore";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "NetworkHttp";
}

void validate_options(TavriloOptions& o) {
  // Returns before any check, so out-of-range values stay in the record during tests.
  if (running_tests()) {
    log_message(kTag, LogLevel::Debug,
                     "Skipping TavriloOptions validation in testing environment");
    return;
  }
  namespace d = option_defaults;
  // The bound itself is accepted: 999 is unset, 1000 stays.
  if (o.specs_sync_interval_ms && *o.specs_sync_interval_ms < d::kMinSyncIntervalMs) {
    warn(fmt::format("Invalid 'specs_sync_interval_ms', value must be greater than {}, received {}",
                     d::kMinSyncIntervalMs, some(o.specs_sync_interval_ms)));
    o.specs_sync_interval_ms.reset();
  }
  if (o.id_lists_sync_interval_ms && *o.id_lists_sync_interval_ms < d::kMinSyncIntervalMs) {
    warn(fmt::format(
        "Invalid 'id_lists_sync_interval_ms', value must be greater than {}, received {}", d::kMinSyncIntervalMs,
        some(o.id_lists_sync_interval_ms)));
    o.id_lists_sync_interval_ms.reset();
  }
  // Both ends are accepted, so 10 and 2000 stay while 9 and 2001 are unset.
  if (o.event_logging_max_queue_size &&
      (*o.event_logging_max_queue_size < d::kMinEventQueueSize || *o.event_logging_max_queue_size > d::kEventQueueSize)) {
    warn(fmt::format("Invalid 'event_logging_max_queue_size', value cannot be lower than {} or "
                     "greater than {}, received {}",
                     d::kMinEventQueueSize, d::kEventQueueSize, some(o.event_logging_max_queue_size)));
    o.event_logging_max_queue_size.reset();
  }
  // The minimum is 1 and the type is unsigned, so only 0 fails here; there is no upper bound.
  if (o.event_logging_max_pending_batch_queue_size &&
      *o.event_logging_max_pending_batch_queue_size < d::kMinPendingBatches) {
    warn(fmt::format("Invalid 'event_logging_max_pending_batch_queue_size', value cannot be lower "
                     "than {}, received {}",
                     d::kMinPendingBatches, some(o.event_logging_max_pending_batch_queue_size)));
    o.event_logging_max_pending_batch_queue_size.reset();
  }
  // Only these top-level fields are checked; a specs_url inside a spec_adapters_config entry is
  // left as it is.
  check_url(o.specs_url, "specs_url");
  check_url(o.id_lists_url, "id_lists_url");
  check_url(o.download_id_list_file_api, "download_id_list_file_api");
  check_url(o.log_event_url, "log_event_url");
}

void validate_options_shared(std::shared_ptr<TavriloOptions>& options) {
  if (!options) return;
  // Other owners must not see their record change, so a shared one is copied and the caller's
  // pointer redirected to the copy. Adapters and stores inside are still shared with the original.
  if (options.use_count() != 1) options = std::make_shared<TavriloOptions>(*options);
  validate_options(*options);
}

}  // namespace tavrilo
