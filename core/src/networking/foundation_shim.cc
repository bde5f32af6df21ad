/*
 * Delivers ops-stats events to one replaceable observer per hub, and supplies SDK metadata and a
 * text-shortening helper. The log methods and add_marker each fill the fields of their event type
 * and pass it to emit, which calls the observer synchronously on the caller's thread. Hubs are
 * shared through a process-wide map keyed by SDK key.
 */
#include "networking/foundation_shim.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "version.h"

namespace tavrilo::net {

void OpsStatsForInstance::set_observer(Observer o) {
  std::lock_guard<std::mutex> g(mu_);
  observer_ = std::move(o);
}

void OpsStatsForInstance::emit(const OpsStatsEvent& e) {
  // The observer is copied under the lock and called after its release, so it may log or call
  // set_observer without deadlocking on mu_. One that was just replaced can still receive an event
  // already under way.
  Observer o;
  {
    std::lock_guard<std::mutex> g(mu_);
    o = observer_;
  }
  if (o) o(e);
}

void OpsStatsForInstance::log_metric(std::string name, double value,
                                     std::map<std::string, std::string> tags) {
  OpsStatsEvent e;
  e.type = OpsStatsEvent::Type::Metric;
  e.metric_name = std::move(name);
  e.value = value;
  e.tags = std::move(tags);
  emit(e);
}

void OpsStatsForInstance::log_error(std::string tag, const TavriloErr& err, std::string extra) {
  OpsStatsEvent e;
  e.type = OpsStatsEvent::Type::SdkError;
  e.tag = std::move(tag);
  e.error_name = err.name();
  e.error_json = err.json_string_or_empty();
  e.extra = std::move(extra);
  emit(e);
}

void OpsStatsForInstance::add_marker(Marker m, DiagnosticsContext ctx) {
  OpsStatsEvent e;
  e.type = OpsStatsEvent::Type::Marker;
  e.marker = std::move(m);
  e.context = ctx;
  emit(e);
}

std::shared_ptr<OpsStatsForInstance> ops_stats_for(const std::string& sdk_key) {
  static std::mutex* mu = new std::mutex();
  static auto* hubs = new std::unordered_map<std::string, std::shared_ptr<OpsStatsForInstance>>();
  std::lock_guard<std::mutex> g(*mu);
  // operator[] inserts a null pointer for a new key. It is filled under the same lock, so
  // concurrent first callers get the same hub.
  auto& slot = (*hubs)[sdk_key];
  if (!slot) slot = std::make_shared<OpsStatsForInstance>();
  return slot;
}

SdkMetadataCopy sdk_metadata() {
  // Initialized once, so every call in the process reports the same session.
  static const std::string session = [] {
    std::random_device rd;
    std::mt19937_64 g(rd());
    uint64_t a = g(), b = g();
    // Formats a version 4 UUID: the literal 4 is the version, and 0x8000 over 14 random bits makes
    // the fourth group start with 8, 9, a or b.
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff,
                       a & 0xfff, 0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL);
  }();
  return {"tavrilo-server-core-node", kSdkVersion, session};
}

std::string truncate_to_13_chars(std::string_view s) {
  // Characters, not bytes: stop before a UTF-8 continuation byte.
  size_t i = 0, n = 0;
  while (i < s.size() && n < 13) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(s.substr(0, i));
}

}  // namespace tavrilo::net
