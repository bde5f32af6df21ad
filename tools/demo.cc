// A client against loopback servers: a config server holding the example
// specs in tools/demo_specs.json and an event sink. Evaluates a few gates,
// a config and an experiment for sample users, shuts down and prints what
// the sink received and which SDK events a "*" listener saw. Run from the
// repository root, or pass the specs path.
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "../core/tests/events/loopback_http_server.h"
#include "tavrilo/client.h"

using namespace tavrilo;

namespace {

TavriloUser make_user(const std::string& id, const std::string& country) {
  UserData d;
  d.user_id = DynamicValue::from_str(id);
  d.country = DynamicValue::from_str(country);
  return TavriloUser::from_user_data(std::move(d));
}

}  // namespace

// Returns 1 if the specs can't be opened or initialize gives an error. A failed shutdown is only
// printed and still returns 0.
int main(int argc, char** argv) {
  const std::string specs_path = argc > 1 ? argv[1] : "tools/demo_specs.json";
  std::ifstream f(specs_path);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", specs_path.c_str());
    return 1;
  }
  std::stringstream specs_text;
  specs_text << f.rdbuf();

  // Both servers are declared before the client, so they are destroyed after it and still exist
  // while it is torn down.
  events::testing::LoopbackHttpServer config_server;
  // Set before the client exists, so that its first fetch finds the specs.
  config_server.set_default({200, specs_text.str()});
  events::testing::LoopbackHttpServer event_sink;

  auto options = std::make_shared<TavriloOptions>();
  options->specs_url = config_server.url("/v2/download_config_specs");
  options->log_event_url = event_sink.url();
  options->init_timeout_ms = 3000;
  options->output_log_level = LogLevel::Warn;
  auto client = Tavrilo::create("secret-demo-key", options);
  std::mutex sdk_events_mu;
  std::map<std::string, int> sdk_events;
  (void)client->sdk_event_emitter().subscribe("*", [&](const SdkEvent& e) {
    // The same lock is taken before the counts are printed, so the listener can't change the map
    // while it is being read.
    std::lock_guard lk(sdk_events_mu);
    ++sdk_events[std::string(e.event_name())];
  });

  // An error here means that the call gave no details at all. Details that come back may still say
  // init_success is false; the run then goes on and prints what it evaluates.
  auto init = client->initialize_with_details();
  if (!init.ok()) {
    std::fprintf(stderr, "initialize failed: %s\n", init.error().to_string().c_str());
    return 1;
  }
  std::printf("initialize: success=%s source=%s specs_ready=%s in %llu ms\n",
              init.value().init_success ? "true" : "false", init.value().source.to_string().c_str(),
              init.value().is_config_spec_ready ? "true" : "false",
              static_cast<unsigned long long>(init.value().duration_ms));

  const std::pair<const char*, const char*> people[] = {{"ada", "US"}, {"bruno", "FR"}, {"chen", "CA"}, {"dara", "DE"}};
  for (const auto& [id, country] : people) {
    TavriloUser u = make_user(id, country);
    FeatureGate checkout = client->get_feature_gate(u, "new_checkout");
    bool dark = client->check_gate(u, "dark_mode");
    DynamicConfig pricing = client->get_dynamic_config(u, "pricing");
    Experiment button = client->get_experiment(u, "button_color");
    // group_name is optional and prints as "-" when absent.
    std::printf("%-6s %s  new_checkout=%-5s (%s)  dark_mode=%-5s  pricing=%s  button_color=%s %s\n", id, country,
                checkout.value ? "true" : "false", checkout.details.reason.str().c_str(), dark ? "true" : "false",
                pricing.value.c_str(), button.group_name.value_or("-").c_str(), button.value.c_str());
    // One event for each person, so four page_view events go into the client, and the sink's count
    // can be checked against that.
    client->log_event(u, "page_view", "home");
  }

  // Shuts down before the sink is read, so events sent on the way out are in the counts too.
  auto down = client->shutdown_with_timeout(std::chrono::milliseconds(3000));
  std::printf("shutdown: %s\n", down.ok() ? "ok" : down.error().to_string().c_str());

  std::map<std::string, int> counts;
  size_t batches = 0;
  simdjson::dom::parser parser;
  for (const auto& r : event_sink.requests()) {
    simdjson::dom::element doc;
    simdjson::dom::array list;
    // A nonzero error code reads as true, so a body that isn't JSON or has no events array is
    // skipped and not counted as a batch.
    if (parser.parse(r.body).get(doc) || doc["events"].get_array().get(list)) continue;
    ++batches;
    // The name is copied into a string because the next parse reuses the parser's memory and ends
    // the views into this document.
    for (auto e : list) counts[std::string(std::string_view(e["eventName"].get_string().value_unsafe()))]++;
  }
  std::printf("event sink received %zu batch(es):\n", batches);
  for (const auto& [name, n] : counts) std::printf("  %-28s %d\n", name.c_str(), n);
  std::lock_guard lk(sdk_events_mu);
  std::printf("SDK event listener saw:\n");
  for (const auto& [name, n] : sdk_events) std::printf("  %-28s %d\n", name.c_str(), n);
  return 0;
}
