/*
 * Builds one small set of specs in memory, runs the client's evaluation calls over it and checks
 * four outputs: the returned result, the captured log events, the output log and the events sent
 * to listeners. The tests build their own EvalClient, so counts and events do not carry over
 * between them. Logged events become visible after a flush into the capturing adapter, which keeps
 * what it got from earlier flushes. Checks made with exposure logging disabled are counted
 * instead, and the tests call log_non_exposed_checks to turn the counts into an event before they
 * flush.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "evaluation_test_support.h"

namespace tavrilo::testing {
namespace {

// Adds to a plain rule the two fields that make it an experiment group. Tests read the group name
// back as Experiment::group_name and the id as rule_id.
json group_rule(std::string id, std::string group, json conditions, json value) {
  json r = rule(id, 100, std::move(conditions), std::move(value));
  r["groupName"] = group;
  r["isExperimentGroup"] = true;
  return r;
}

// One of each entity kind; "exp" is in "layer".
json fixture() {
  // The public condition puts both test users in the group, so "v" reads "test"; "default" would
  // show that the group rule did not match.
  json exp = spec(json::array({group_rule("exp_test", "Test", {"c_public"}, {{"v", "test"}})}), {{"v", "default"}},
                  true, "experiment");
  exp["isActive"] = true;
  // Layer exposures report isExplicitParameter as "true" for "v" because it is listed here.
  exp["explicitParameters"] = {"v"};
  json delegating = rule("layer_rule", 100, {"c_public"}, {{"v", "layer"}});
  // With the delegate set, the layer's "v" comes from the experiment and reads "test". The rule's
  // own "layer" and the spec's "layer_default" are distinct values, so a result tells which source
  // answered.
  delegating["configDelegate"] = "exp";
  json us_gate = spec(json::array({rule("us_rule", 100, {"c_us"})}));
  // This list is what get_fields_needed_for_entity returns for the gate; on_gate has none and
  // yields an empty list.
  us_gate["fieldsUsed"] = {"country"};
  // c_self asks for self_gate, whose one rule depends on c_self, so evaluating that gate recurses
  // until the evaluator's depth limit ends it. The store's "gated" parameter follows us_gate, and
  // "from_layer" goes through the layer to the experiment, so it reads "test".
  return {
      {"condition_map",
       {{"c_public", cond("public", nullptr)},
        {"c_us", cond("user_field", {"US"}, "any", "country")},
        {"c_self", cond("pass_gate", "self_gate")}}},
      {"feature_gates",
       {{"on_gate", spec(json::array({rule("on_rule", 100, {"c_public"})}))},
        {"us_gate", us_gate},
        {"self_gate", spec(json::array({rule("self_rule", 100, {"c_self"})}))}}},
      {"dynamic_configs",
       {{"cfg", spec(json::array({rule("cfg_rule", 100, {"c_public"}, {{"n", 7}, {"s", "x"}})}), {{"n", 0}}, true,
                     "dynamic_config")},
        {"exp", exp}}},
      {"layer_configs",
       {{"layer", spec(json::array({delegating}), {{"v", "layer_default"}, {"w", 1}}, true, "layer")}}},
      {"experiment_to_layer", {{"exp", "layer"}}},
      {"param_stores",
       {{"store",
         {{"parameters",
           {{"static", {{"ref_type", "static"}, {"param_type", "string"}, {"value", "hi"}}},
            {"gated",
             {{"ref_type", "gate"}, {"param_type", "string"}, {"gate_name", "us_gate"}, {"pass_value", "yes"},
              {"fail_value", "no"}}},
            {"from_layer",
             {{"ref_type", "layer"}, {"param_type", "string"}, {"layer_name", "layer"}, {"param_name", "v"}}}}}}}}},
  };
}

// The user is built once, on first use, and returned by reference. Initialization of a local
// static is thread-safe, so the threaded tests can call this from their workers, and tables can
// hold its address.
const TavriloUser& us_user() {
  static const TavriloUser u = make_user({{"userID", "u1"}, {"country", "US"}});
  return u;
}
const TavriloUser& fr_user() {
  static const TavriloUser u = make_user({{"userID", "u2"}, {"country", "FR"}});
  return u;
}

// Reads gates, configs, experiments and layers, both known and unknown. A missing entity is no
// error: it gives an empty or false result whose reason is "Network:Unrecognized".
TEST(EvaluationApi, EachKindAnswersWithItsReason) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  struct GateCase {
    const char* name;
    const TavriloUser* user;
    bool value;
    const char* rule_id;
    const char* reason;
  };
  // A known gate that no rule passes answers with the rule id "default", while an unknown gate has
  // an empty rule id. Both are false, so the rule id and the reason are what tell them apart.
  for (const GateCase& g : {GateCase{"us_gate", &us_user(), true, "us_rule", "Network:Recognized"},
                            GateCase{"us_gate", &fr_user(), false, "default", "Network:Recognized"},
                            GateCase{"no_such_gate", &us_user(), false, "", "Network:Unrecognized"}}) {
    FeatureGate r = t.get_feature_gate(*g.user, g.name);
    EXPECT_EQ(r.value, g.value) << g.name;
    EXPECT_EQ(r.rule_id, g.rule_id) << g.name;
    EXPECT_EQ(r.details.reason, g.reason) << g.name;
    EXPECT_EQ(t.check_gate(*g.user, g.name), g.value) << g.name;
  }
  // The endless recursion ends as a false gate with an error reason and a line in the output log,
  // not as an exception or a hang.
  FeatureGate self = t.get_feature_gate(us_user(), "self_gate");
  EXPECT_FALSE(self.value);
  EXPECT_EQ(self.details.reason, "Error:Tavrilo Evaluation Depth Exceeded");
  EXPECT_TRUE(c.log->has("Tavrilo|Evaluation Error: Tavrilo Evaluation Depth Exceeded"));

  DynamicConfig cfg = t.get_dynamic_config(us_user(), "cfg");
  EXPECT_EQ(cfg.value, R"({"n":7,"s":"x"})");
  EXPECT_EQ(cfg.get("n"), json(7));
  EXPECT_FALSE(cfg.get("missing").has_value());
  // The number is the "time" that EvalClient writes into the specs.
  EXPECT_EQ(cfg.details.lcut, std::optional<uint64_t>(1767225600000));
  EXPECT_EQ(t.get_dynamic_config(us_user(), "nope").details.reason, "Network:Unrecognized");

  Experiment e = t.get_experiment(us_user(), "exp");
  EXPECT_EQ(e.group_name, std::optional<std::string>("Test"));
  EXPECT_TRUE(e.is_user_in_experiment);
  EXPECT_TRUE(e.is_in_layer);
  EXPECT_EQ(e.get("v"), json("test"));

  Layer l = t.get_layer(us_user(), "layer");
  EXPECT_EQ(l.details.reason, "Network:Recognized");
  // The layer names the experiment its rule delegated to, and "v" below carries that experiment's
  // value.
  EXPECT_EQ(l.allocated_experiment_name, std::optional<std::string>("exp"));
  EXPECT_EQ(l.peek("v"), json("test"));
  Layer missing = t.get_layer(us_user(), "no_layer");
  EXPECT_EQ(missing.details.reason, "Network:Unrecognized");
  EXPECT_FALSE(missing.get("v").has_value());
}

// is_device_based follows the idType of the config, not the IDs the user has: the user here has
// both a userID and a stableID, and the result still differs by config.
TEST(EvaluationApi, DeviceBasedFollowsTheStableIdType) {
  json j = fixture();
  // Two spellings of the stable ID are tried because the match must ignore case. The third is the
  // negative case.
  for (const char* id_type : {"stableID", "stableid", "userID"}) {
    json cfg = spec(json::array(), {{"n", 0}}, true, "dynamic_config");
    cfg["idType"] = id_type;
    j["dynamic_configs"][std::string("by_") + id_type] = cfg;
  }
  EvalClient c(j);
  const TavriloUser u = make_user({{"userID", "u1"}, {"customIDs", {{"stableID", "s1"}}}});
  EXPECT_TRUE(c.client->get_dynamic_config(u, "by_stableID").is_device_based);
  EXPECT_TRUE(c.client->get_dynamic_config(u, "by_stableid").is_device_based);
  EXPECT_FALSE(c.client->get_dynamic_config(u, "by_userID").is_device_based);
  DynamicConfig none = c.client->get_dynamic_config(u, "no_such_config");
  // An unknown config has no spec to take an ID type from, so the type is empty and the config
  // does not count as device based.
  EXPECT_EQ(none.id_type, "");
  EXPECT_FALSE(none.is_device_based);
}

// Makes a series of calls with logging on, then checks the captured events by name. Within one
// name, events are expected in the order of the calls.
TEST(EvaluationApi, ExposuresAndCustomEventsArriveAtTheLogger) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  (void)t.check_gate(us_user(), "us_gate");
  (void)t.check_gate(us_user(), "no_such_gate");
  (void)t.get_dynamic_config(us_user(), "cfg");
  (void)t.get_experiment(us_user(), "exp");
  Layer l = t.get_layer(us_user(), "layer");
  // This flush sends the gate and config events too. They are still found below because the
  // adapter adds to its list and does not clear it.
  EXPECT_TRUE(c.flushed_events_named("tavrilo::layer_exposure").empty()) << "a layer logs only on parameter reads";
  // This read logs the single layer exposure that is checked further down.
  EXPECT_EQ(l.get("v"), json("test"));
  t.log_event(us_user(), "with_value", "42");
  t.log_event(us_user(), "no_value");

  std::vector<json> gates = c.flushed_events_named("tavrilo::gate_exposure");
  ASSERT_EQ(gates.size(), 2u);
  EXPECT_EQ(gates[0]["metadata"]["gate"], "us_gate");
  EXPECT_EQ(gates[0]["metadata"]["gateValue"], "true");
  EXPECT_EQ(gates[0]["metadata"]["ruleID"], "us_rule");
  EXPECT_EQ(gates[0]["metadata"]["reason"], "Network:Recognized");
  // The unknown gate logs an exposure as well, with the value "false" and the reason
  // "Network:Unrecognized".
  EXPECT_EQ(gates[1]["metadata"]["gateValue"], "false");
  EXPECT_EQ(gates[1]["metadata"]["reason"], "Network:Unrecognized");

  std::vector<json> configs = c.flushed_events_named("tavrilo::config_exposure");
  // Experiments share the config exposure event with dynamic configs, so cfg and exp make two.
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0]["metadata"]["config"], "cfg");
  EXPECT_EQ(configs[0]["metadata"]["ruleID"], "cfg_rule");
  EXPECT_EQ(configs[1]["metadata"]["config"], "exp");
  EXPECT_EQ(configs[1]["metadata"]["ruleID"], "exp_test");

  std::vector<json> layers = c.flushed_events_named("tavrilo::layer_exposure");
  ASSERT_EQ(layers.size(), 1u);
  const json& m = layers[0]["metadata"];
  EXPECT_EQ(m["config"], "layer");
  EXPECT_EQ(m["parameterName"], "v");
  EXPECT_EQ(m["isExplicitParameter"], "true");
  EXPECT_EQ(m["allocatedExperiment"], "exp");
  // The rule id is that of the experiment group, not "layer_rule", since the layer delegated its
  // answer.
  EXPECT_EQ(m["ruleID"], "exp_test");

  std::vector<json> with = c.flushed_events_named("with_value");
  ASSERT_EQ(with.size(), 1u);
  EXPECT_EQ(with[0]["value"], json("42")) << "a value is always a JSON string";
  std::vector<json> without = c.flushed_events_named("no_value");
  ASSERT_EQ(without.size(), 1u);
  // Both a missing "value" key and an explicit null are accepted for an event logged without a
  // value.
  EXPECT_FALSE(without[0].contains("value") && !without[0]["value"].is_null());
}

// Disabling exposure logging leaves the answers as they were, but replaces the exposure events
// with a count per entity name, logged together as one event.
TEST(EvaluationApi, DisabledExposureLoggingCountsChecksInstead) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  EXPECT_TRUE(t.check_gate(us_user(), "us_gate", GateOptions{true}));
  EXPECT_TRUE(t.check_gate(fr_user(), "on_gate", GateOptions{true}));
  (void)t.get_dynamic_config(us_user(), "cfg", DynamicConfigOptions{true});
  ExperimentOptions eo;
  eo.disable_exposure_logging = true;
  (void)t.get_experiment(us_user(), "exp", eo);
  Layer l = t.get_layer(us_user(), "layer", eo);
  // The layer keeps the option it was fetched with, so this read logs no exposure and adds to the
  // count: one for get_layer plus one here makes 2.
  EXPECT_EQ(l.get("v"), json("test"));
  // Moves the counts gathered so far into an event, which the flush below then delivers.
  ClientInternals::event_logger(t)->log_non_exposed_checks();
  EXPECT_TRUE(c.log->has("Tavrilo|Exposure logging is disabled for gate us_gate"));
  EXPECT_TRUE(c.log->has("Tavrilo|Exposure logging is disabled for Dynamic Config cfg"));
  EXPECT_TRUE(c.log->has("Tavrilo|Exposure logging is disabled for experiment exp"));

  std::vector<json> all = c.flushed_events();
  // Exactly one event proves that none of the calls above logged an exposure of its own.
  ASSERT_EQ(all.size(), 1u) << all.size();
  EXPECT_EQ(all[0]["eventName"], "tavrilo::non_exposed_checks");
  // "checks" is a string that holds JSON, so it is parsed a second time. Both sides are
  // ordered_json, whose objects compare in key order, so the names must also come out sorted as
  // written here.
  EXPECT_EQ(json::parse(all[0]["metadata"]["checks"].get<std::string>()),
            json::parse(R"({"cfg":1,"exp":1,"layer":2,"on_gate":1,"us_gate":1})"))
      << "the layer counts at the call and at each parameter read";
}

TEST(EvaluationApi, ChecksCountedOnManyThreadsAddUpInOneEvent) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  // Of the 8 threads, 4 have an even index and check on_gate, and 4 have an odd index and check
  // us_gate: 4 * 250 = 1000 for each gate. The main thread's extra check makes us_gate 1001.
  constexpr int kThreads = 8, kChecks = 250;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&t, i] {
      for (int k = 0; k < kChecks; ++k) (void)t.check_gate(us_user(), i % 2 ? "us_gate" : "on_gate", GateOptions{true});
    });
  }
  // The counts are logged after the join, so no check can land later and the sums are exact.
  for (std::thread& th : threads) th.join();
  (void)t.check_gate(us_user(), "us_gate", GateOptions{true});
  ClientInternals::event_logger(t)->log_non_exposed_checks();
  std::vector<json> all = c.flushed_events();
  ASSERT_EQ(all.size(), 1u) << all.size();
  EXPECT_EQ(json::parse(all[0]["metadata"]["checks"].get<std::string>()),
            json::parse(R"({"on_gate":1000,"us_gate":1001})"));
}

// Threads count while their counts are taken and logged: each check is in exactly one event.
TEST(NonExposedChecks, CountsRacingTheirLoggingAreEachLoggedOnce) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  constexpr int kThreads = 8, kChecks = 500;
  // Starts at the thread count; each worker takes one off after its last check, so zero means that
  // no more checks are coming.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&t, &running] {
      for (int k = 0; k < kChecks; ++k) (void)t.check_gate(us_user(), "us_gate", GateOptions{true});
      running.fetch_sub(1);
    });
  }
  // Logs over and over while the workers still count, so taking the counts overlaps with adding to
  // them. The limit of 200 rounds bounds the number of events made; the workers may outlast the
  // loop.
  for (int n = 0; running.load() > 0 && n < 200; ++n) {
    ClientInternals::event_logger(t)->log_non_exposed_checks();
    std::this_thread::yield();
  }
  for (std::thread& th : threads) th.join();
  // Picks up what was counted after the loop's last round. It must follow the join, or late checks
  // would be missing from the total.
  ClientInternals::event_logger(t)->log_non_exposed_checks();
  uint64_t total = 0;
  for (const json& e : c.flushed_events_named("tavrilo::non_exposed_checks")) {
    // An event without a "us_gate" count would make get throw here, since the missing key reads as
    // null.
    total += json::parse(e["metadata"]["checks"].get<std::string>())["us_gate"].get<uint64_t>();
  }
  // 8 threads * 500 checks = 4000. A smaller total means a lost check, a larger one a check logged
  // twice.
  EXPECT_EQ(total, uint64_t{kThreads * kChecks});
}

// Covers an automatic gate exposure, a layer parameter read, a manual exposure and a custom event.
// The gate must still evaluate to true.
TEST(EvaluationApi, AllLoggingDisabledLogsNothing) {
  EvalClient c(fixture(), [](TavriloOptions& o) { o.disable_all_logging = true; });
  Tavrilo& t = *c.client;
  EXPECT_TRUE(t.check_gate(us_user(), "us_gate"));
  (void)t.get_layer(us_user(), "layer").get("v");
  t.manually_log_gate_exposure(us_user(), "us_gate");
  t.log_event(us_user(), "e");
  EXPECT_TRUE(c.flushed_events().empty());
}

// The manual calls log exposures marked as manual and leave the counts alone: had they counted,
// log_non_exposed_checks would add a fifth event to the four expected.
TEST(EvaluationApi, ManualExposuresAreMarkedAndCountNoCheck) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  t.manually_log_gate_exposure(us_user(), "us_gate");
  t.manually_log_dynamic_config_exposure(us_user(), "cfg");
  t.manually_log_experiment_exposure(us_user(), "exp");
  t.manually_log_layer_parameter_exposure(us_user(), "layer", "v");
  ClientInternals::event_logger(t)->log_non_exposed_checks();
  std::vector<json> all = c.flushed_events();
  ASSERT_EQ(all.size(), 4u);
  // Names follow the order of the four calls; the config event stands twice because experiments
  // log under it too.
  const char* names[] = {"tavrilo::gate_exposure", "tavrilo::config_exposure", "tavrilo::config_exposure",
                         "tavrilo::layer_exposure"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["eventName"], names[i]);
    EXPECT_EQ(all[i]["metadata"]["isManualExposure"], "true") << i;
  }
  EXPECT_EQ(all[3]["metadata"]["parameterName"], "v");
}

// A writer thread holds the spec store's lock while the main thread evaluates, so the evaluation
// cannot read any specs. It must come back with "NoValues" and still notify listeners and log an
// exposure.
TEST(EvaluationApi, HeldWriteLockGivesNoValuesAndStillLogsTheExposure) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  // Filled by the listener and read below without a lock or a wait, so the test relies on
  // listeners having run by the time the evaluation returns.
  std::vector<GateEvaluatedEvent> seen;
  (void)t.sdk_event_emitter().subscribe("gate_evaluated", [&](const SdkEvent& e) {
    seen.push_back(std::get<GateEvaluatedEvent>(e.payload()));
  });
  // Bounds the wait for the read lock. The writer releases the lock only after the evaluation has
  // returned, so a read that waited without limit would deadlock.
  ClientInternals::spec_store(t)->set_lock_timeout(50ms);
  // The two flags order the threads: the evaluation starts once held is set, and the writer lets
  // go once evaluated is set.
  std::atomic<bool> held{false};
  std::atomic<bool> evaluated{false};
  std::thread writer([&] {
    // The lock is held through this object until the lambda returns.
    auto section = ClientInternals::spec_store(t)->lock_for_writing();
    held = true;
    while (!evaluated) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  FeatureGate g = t.get_feature_gate(us_user(), "us_gate");
  // Must be set before the join, as the writer spins on it.
  evaluated = true;
  writer.join();
  EXPECT_FALSE(g.value);
  EXPECT_EQ(g.details, eval::EvaluationDetails::no_values());
  EXPECT_TRUE(c.log->has("Tavrilo|Failed to acquire lock: Failed to acquire read lock for spec store data"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].gate_name, "us_gate");
  EXPECT_FALSE(seen[0].value);
  EXPECT_EQ(seen[0].reason, "NoValues");
  std::vector<json> gates = c.flushed_events_named("tavrilo::gate_exposure");
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0]["metadata"]["reason"], "NoValues");
  // Without specs no rule was looked at, so the exposure has an empty rule id, unlike the
  // "default" of a gate that was found.
  EXPECT_EQ(gates[0]["metadata"]["ruleID"], "");
}

// Reads store parameters of three kinds: a fixed value, one chosen by a gate and one taken from a
// layer. The gate and layer kinds log exposures of their own.
TEST(EvaluationApi, ParameterStoreReadsThroughTheClient) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  ParameterStore us = t.get_parameter_store(us_user(), "store");
  EXPECT_EQ(us.details.reason, "Network:Recognized");
  EXPECT_EQ(us.get_value("static"), json("hi"));
  // us_gate passes for the US user, giving pass_value "yes"; the French user below fails it and
  // gets "no".
  EXPECT_EQ(us.get_value("gated"), json("yes"));
  EXPECT_EQ(t.get_parameter_store(fr_user(), "store").get_value("gated"), json("no"));
  EXPECT_EQ(us.get_value("from_layer"), json("test"));
  EXPECT_EQ(us.get_value("absent", json(3)), json(3));
  EXPECT_EQ(us.get_value("static", json(3)), json(3)) << "a fallback of another type stands in";

  ParameterStore none = t.get_parameter_store(us_user(), "no_store");
  EXPECT_EQ(none.details.reason, "Network:Unrecognized");
  // An unknown store still returns an object, which answers every read with the fallback.
  EXPECT_EQ(none.get_value("static", json("fb")), json("fb"));

  ClientInternals::event_logger(t)->log_non_exposed_checks();
  std::vector<json> all = c.flushed_events();
  size_t gates = 0, layers = 0;
  for (const json& e : all) {
    if (e["eventName"] == "tavrilo::gate_exposure") ++gates;
    if (e["eventName"] == "tavrilo::layer_exposure") ++layers;
    if (e["eventName"] == "tavrilo::non_exposed_checks") {
      // Fetching a store is counted as a check under the store's name: "store" was fetched for two
      // users, "no_store" once. Reading parameters adds nothing to these counts.
      EXPECT_EQ(json::parse(e["metadata"]["checks"].get<std::string>()), json::parse(R"({"no_store":1,"store":2})"));
    }
  }
  // The "gated" parameter was read once per user, which makes two gate exposures; "from_layer" was
  // read once, which makes one layer exposure.
  EXPECT_EQ(gates, 2u);
  EXPECT_EQ(layers, 1u);
}

// A layer or store may outlive the client. Such results must not own it, and reading them after it
// is gone must still work.
TEST(EvaluationApi, RetainedResultsDoNotKeepTheClientAlive) {
  // Held by pointer so that the test can destroy the client halfway through.
  auto c = std::make_unique<EvalClient>(fixture());
  std::weak_ptr<Tavrilo> weak = c->client;
  Layer layer = c->client->get_layer(us_user(), "layer");
  ParameterStore store = c->client->get_parameter_store(us_user(), "store");
  // Shows that the store reads "hi" while the client lives, so the "fb" at the end can be put down
  // to the client being gone.
  ASSERT_EQ(store.get_value("static"), json("hi"));
  c.reset();  // shuts the client down and drops the test's reference

  // Polls for up to 5 seconds, so a reference let go shortly after shutdown does not fail the
  // test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(weak.expired()) << "a retained result still holds the client";
  // Reads after the client is gone: the layer's own values, the store's fallback.
  EXPECT_EQ(layer.get("v"), json("test"));
  // The parameter store needs the client for its reads, so even a static parameter gives the
  // fallback now.
  EXPECT_EQ(store.get_value("static", json("fb")), json("fb"));
}

TEST(EvaluationApi, LocalOverridesEntityListsAndFieldsNeeded) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  // The French user fails us_gate by its rules, so a true result can come only from the override.
  // Once the overrides are removed, the gate is false again.
  t.override_adapter()->override_gate("us_gate", true, std::nullopt);
  FeatureGate g = t.get_feature_gate(fr_user(), "us_gate");
  EXPECT_TRUE(g.value);
  EXPECT_EQ(g.details.reason, "LocalOverride:Recognized");
  t.override_adapter()->remove_all_overrides();
  EXPECT_FALSE(t.check_gate(fr_user(), "us_gate"));

  std::vector<std::string> gates = t.get_entity_list("get_feature_gate_list", "feature_gates", "*");
  // Sorted so that the check does not depend on the order in which the list is returned.
  std::sort(gates.begin(), gates.end());
  EXPECT_EQ(gates, (std::vector<std::string>{"on_gate", "self_gate", "us_gate"}));
  // The last argument filters by entity: "cfg" is also under dynamic_configs but is left out, as
  // its entity is "dynamic_config". "*" takes the whole section.
  EXPECT_EQ(t.get_entity_list("get_experiment_list", "dynamic_configs", "experiment"), std::vector<std::string>{"exp"});
  EXPECT_EQ(t.get_entity_list("x", "param_stores", "*"), std::vector<std::string>{"store"});
  EXPECT_EQ(t.get_fields_needed_for_entity("us_gate", 0), std::vector<std::string>{"country"});
  EXPECT_TRUE(t.get_fields_needed_for_entity("on_gate", 0).empty());
}

// A listener on "*" receives one event per gate, config, experiment and layer evaluation, in call
// order.
TEST(EvaluationApi, EveryEvaluationTellsTheListeners) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  std::vector<std::string> seen;
  (void)t.sdk_event_emitter().subscribe("*", [&](const SdkEvent& e) { seen.push_back(e.raw_json()); });
  // Exposure logging is off for this check, yet the listener event is still expected.
  EXPECT_TRUE(t.check_gate(us_user(), "us_gate", GateOptions{true}));
  (void)t.get_dynamic_config(us_user(), "cfg");
  (void)t.get_experiment(us_user(), "exp");
  (void)t.get_layer(us_user(), "layer");
  (void)t.get_parameter_store(us_user(), "store");
  t.log_event(us_user(), "e");
  ASSERT_EQ(seen.size(), 4u) << "no events for parameter stores and custom events";
  const char* names[] = {"gate_evaluated", "dynamic_config_evaluated", "experiment_evaluated", "layer_evaluated"};
  for (size_t i = 0; i < seen.size(); ++i) {
    json j = json::parse(seen[i]);
    EXPECT_EQ(j["event_name"], names[i]);
    // Searches the raw text for the quoted reason, so the check does not depend on where in the
    // event it is placed.
    EXPECT_NE(seen[i].find("\"Network:Recognized\""), std::string::npos) << seen[i];
  }
  EXPECT_NE(seen[0].find("us_rule"), std::string::npos) << seen[0];
  EXPECT_NE(seen[2].find("Test"), std::string::npos) << seen[2];
}

// Looks up an experiment group without a user, by its name or by its rule id, and gets the result
// as JSON text.
TEST(EvaluationApi, ExperimentByGroupNameOrRuleId) {
  EvalClient c(fixture());
  Tavrilo& t = *c.client;
  json by_group = json::parse(t.get_experiment_by_group_name("exp", "Test"));
  EXPECT_EQ(by_group["ruleID"], "exp_test");
  EXPECT_EQ(by_group["value"], json::parse(R"({"v":"test"})"));
  EXPECT_EQ(by_group["groupName"], "Test");
  EXPECT_EQ(by_group["isExperimentActive"], true);
  EXPECT_EQ(by_group["details"]["reason"], "Network:Recognized");
  EXPECT_EQ(json::parse(t.get_experiment_by_group_id_advanced("exp", "exp_test"))["groupName"], "Test");
  // The first two swap the keys, a rule id given as a name and a name given as a rule id, and the
  // third names an unknown experiment. None may match, and the text must still be valid JSON with
  // an empty rule id.
  for (const std::string& text : {t.get_experiment_by_group_name("exp", "exp_test"),
                                   t.get_experiment_by_group_id_advanced("exp", "Test"),
                                   t.get_experiment_by_group_name("no_exp", "Test")}) {
    json j = json::parse(text);
    EXPECT_EQ(j["details"]["reason"], "Network:Unrecognized") << text;
    EXPECT_EQ(j["ruleID"], "") << text;
  }
}

}  // namespace
}  // namespace tavrilo::testing
