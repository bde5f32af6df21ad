/*
 * Builds the callbacks through which a spec store reaches its client's settings registry, ops
 * stats and runtime. Each callback captures a shared pointer, so the object behind it lives at
 * least as long as any copy of that callback. A null argument leaves its callback empty, and
 * calling an empty std::function throws, so users of the result must test before they call.
 */
#include "eval/spec_store_services.h"

#include <map>

#include "specs/global_configs.h"
#include "observability/ops_stats.h"
#include "runtime/runtime.h"

namespace tavrilo::eval {

SpecStoreServices client_spec_store_services(std::shared_ptr<GlobalConfigs> configs,
                                             std::shared_ptr<OpsStatsForInstance> ops,
                                             std::shared_ptr<TavriloRuntime> runtime,
                                             std::shared_ptr<SpecsWriteBackStore> data_store) {
  SpecStoreServices s;
  if (configs) {
    s.apply_server_settings = [configs](const ServerSettings& settings) {
      // Each field goes on even when an earlier one missed the registry's lock.
      if (settings.diagnostics) (void)configs->set_diagnostics_sampling_rates(*settings.diagnostics);
      if (settings.sdk_configs) {
        std::unordered_map<std::string, DynamicValue> values(settings.sdk_configs->begin(),
                                                             settings.sdk_configs->end());
        (void)configs->set_sdk_configs(values);
      }
      if (settings.sdk_flags) (void)configs->set_sdk_flags(*settings.sdk_flags);
    };
  }
  if (ops) {
    s.log_metric = [ops](std::string_view name, double value, MetricType type, const MetricTags& tags) {
      // Tags and name are copied into owned values here; the name arrives only as a view.
      std::map<std::string, std::string> t(tags.begin(), tags.end());
      ops->log_metric(type, std::string(name), value, std::move(t));
    };
    s.log_error = [ops](const TavriloErr& err) { ops->log_error("SpecStore", err); };
  }
  if (runtime) {
    s.spawn = [runtime](std::string tag, std::function<asio::awaitable<void>()> task, std::string* why) {
      Result<TaskId> id = runtime->spawn_fn(tag, std::move(task));
      // The reason is written only on failure and only when the caller passed a place for it.
      if (!id.ok() && why) *why = id.error().to_string();
      return id.ok();
    };
  }
  s.data_store = std::move(data_store);
  return s;
}

}  // namespace tavrilo::eval
