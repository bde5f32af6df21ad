// Shared by the client lifecycle tests: the demo specs, sample users, and a
// config server plus event sink on loopback.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "events/loopback_http_server.h"
#include "client/client.h"
#include "client/client_internals.h"

namespace tavrilo::testing {

// The address sanitizer's allocator may be left locked in a forked child of a
// multi-threaded process, so fork tests run only in the plain build.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRILO_SKIP_FORK_UNDER_SANITIZER() GTEST_SKIP() << "forked children hang in the sanitizer's allocator"
#else
#define TAVRILO_SKIP_FORK_UNDER_SANITIZER() (void)0
#endif

inline std::string demo_specs() {
  std::ifstream f(std::string(TAVRILO_SOURCE_DIR) + "/tools/demo_specs.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline TavriloUser user(const std::string& id, const std::string& country = "") {
  UserData d;
  d.user_id = DynamicValue::from_str(id);
  if (!country.empty()) d.country = DynamicValue::from_str(country);
  return TavriloUser::from_user_data(std::move(d));
}

// Event names of every batch the sink received, in arrival order.
inline std::vector<std::string> received_events(events::testing::LoopbackHttpServer& sink) {
  std::vector<std::string> out;
  simdjson::dom::parser p;
  for (const auto& r : sink.requests()) {
    simdjson::dom::element doc;
    if (p.parse(r.body).get(doc)) continue;
    simdjson::dom::array events;
    if (doc["events"].get_array().get(events)) continue;
    for (auto e : events) out.emplace_back(std::string_view(e["eventName"].get_string().value_unsafe()));
  }
  return out;
}

inline size_t count_of(const std::vector<std::string>& names, std::string_view n) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), n));
}

struct Servers {
  Servers() { specs.set_default({200, demo_specs()}); }
  std::shared_ptr<TavriloOptions> options() {
    auto o = std::make_shared<TavriloOptions>();
    o->specs_url = specs.url("/v2/download_config_specs");
    o->log_event_url = sink.url();
    o->disable_country_lookup = true;
    return o;
  }
  events::testing::LoopbackHttpServer specs;
  events::testing::LoopbackHttpServer sink;
};

}  // namespace tavrilo::testing
