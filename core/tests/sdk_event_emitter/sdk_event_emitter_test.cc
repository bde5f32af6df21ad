/*
 * Checks how SdkEventEmitter registers listeners by event name, delivers events to them, and turns
 * events into JSON. subscribe files a listener under its name and returns an ID that leads back to
 * it; emit calls the "*" listeners first and then those of the event's own name. The tests cover
 * the three ways to unsubscribe, including from inside a listener and while other threads emit.
 * The JSON tests compare raw_json with exact text, so field order and null handling are part of
 * the contract.
 */
#include "client/sdk_event_emitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "events/specs_json_writer.h"
#include "specs_response/specs_fixtures.h"
#include "specs/specs_response.h"

namespace tavrilo {
namespace {

using specs::testing::LogCapture;

// The name defaults to "g" because most tests care only about who gets called, not about the
// contents.
SdkEvent gate_event(std::string name = "g") { return SdkEvent(GateEvaluatedEvent{std::move(name), "r", true, "Network:Recognized"}); }

// Records "<label>:<event_name>" for each delivery.
struct Recorder {
  std::vector<std::string> calls;
  // The returned listener keeps a pointer to this Recorder, so the Recorder must not move or go
  // away while events are still being emitted. The label is copied.
  SdkEventListener listener(std::string label) {
    return [this, label](const SdkEvent& e) { calls.push_back(label + ":" + std::string(e.event_name())); };
  }
};

TEST(SdkEventEmitter, ParsesOnlyTheExactNames) {
  // Matching is by exact bytes: a change of case, a trailing space or an extra character gives
  // Unknown, as does the empty name.
  struct Case {
    std::string_view name;
    SdkEventKey key;
  } cases[] = {
      {"*", SdkEventKey::All},
      {"gate_evaluated", SdkEventKey::GateEvaluated},
      {"dynamic_config_evaluated", SdkEventKey::DynamicConfigEvaluated},
      {"experiment_evaluated", SdkEventKey::ExperimentEvaluated},
      {"layer_evaluated", SdkEventKey::LayerEvaluated},
      {"specs_updated", SdkEventKey::SpecsUpdated},
      {"Gate_Evaluated", SdkEventKey::Unknown},
      {"gate_evaluated ", SdkEventKey::Unknown},
      {"gate_evaluatedX", SdkEventKey::Unknown},
      {"", SdkEventKey::Unknown},
      {"**", SdkEventKey::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(SdkEventEmitter::parse_event_name(c.name), c.key) << c.name;
}

TEST(SdkEventEmitter, StarListenersFirstThenTheEventsOwnInSubscriptionOrder) {
  SdkEventEmitter emitter;
  Recorder rec;
  (void)emitter.subscribe("gate_evaluated", rec.listener("gate1"));
  (void)emitter.subscribe("*", rec.listener("all"));
  (void)emitter.subscribe("gate_evaluated", rec.listener("gate2"));
  (void)emitter.subscribe("layer_evaluated", rec.listener("layer"));
  // "all" comes first although it subscribed second; the two gate listeners keep their order
  // around it.
  emitter.emit(gate_event());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"all:gate_evaluated", "gate1:gate_evaluated", "gate2:gate_evaluated"}));
  rec.calls.clear();
  // The gate listeners must stay silent now, as a name's list serves that event alone.
  emitter.emit_layer_evaluated("l", "Network:Recognized", std::nullopt);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"all:layer_evaluated", "layer:layer_evaluated"}));
}

TEST(SdkEventEmitter, SubscriptionIdIsUuidAtEventName) {
  SdkEventEmitter emitter;
  Recorder rec;
  std::string a = emitter.subscribe("gate_evaluated", rec.listener("a"));
  std::string b = emitter.subscribe("gate_evaluated", rec.listener("a"));
  // A UUID of 36 characters, one '@' and the 14 characters of gate_evaluated make 51.
  ASSERT_EQ(a.size(), 36u + 1 + 14);
  EXPECT_EQ(a.substr(36), "@gate_evaluated");
  for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(a[i], '-') << i;
  EXPECT_EQ(a[14], '4');  // version 4
  // Subscribing twice to the same name is not merged: both subscriptions get their own ID and are
  // both called.
  EXPECT_NE(a, b);
  EXPECT_EQ(emitter.subscribe("*", rec.listener("s")).substr(36), "@*");
  EXPECT_EQ(emitter.listener_count(), 3u);
  emitter.emit(gate_event());
  // One emit reaches the two gate listeners and the "*" listener.
  EXPECT_EQ(rec.calls.size(), 3u);
}

TEST(SdkEventEmitter, UnknownNameIsLoggedAndNeverDelivered) {
  LogCapture logs;
  SdkEventEmitter emitter;
  // The listener captures a copy of this pointer, so its use count shows whether the emitter still
  // holds the listener.
  auto held = std::make_shared<int>(0);
  int calls = 0;
  std::string id = emitter.subscribe("Gate_evaluated", [held, &calls](const SdkEvent&) { ++calls; });
  // A failed subscribe returns this fixed text instead of throwing, so callers must compare
  // against it to notice.
  EXPECT_EQ(id, "ERROR@ERROR");
  EXPECT_EQ(held.use_count(), 1) << "the listener must be released";
  EXPECT_EQ(emitter.listener_count(), 0u);
  emitter.emit(gate_event());
  EXPECT_EQ(calls, 0);
  auto lines = logs.lines_with_tag("SdkEventEmitter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Invalid event name: Gate_evaluated");
  emitter.unsubscribe_by_id(id);  // harmless
  // The text has exactly one '@', so it passes as a well-formed ID that matches nothing, and no
  // warning is logged.
  EXPECT_TRUE(logs.lines_with_tag("SdkEventEmitterNapi").empty());
}

TEST(SdkEventEmitter, UnsubscribeByNameRemovesOnlyThatNamesList) {
  SdkEventEmitter emitter;
  Recorder rec;
  (void)emitter.subscribe("*", rec.listener("all"));
  (void)emitter.subscribe("gate_evaluated", rec.listener("gate"));
  // Here "*" names one list and is not a wildcard, so the gate listener remains. An unknown name
  // is ignored.
  emitter.unsubscribe("*");
  emitter.unsubscribe("no_such_event");
  EXPECT_EQ(emitter.listener_count(), 1u);
  emitter.emit(gate_event());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"gate:gate_evaluated"}));
}

TEST(SdkEventEmitter, UnsubscribeByIdRemovesOneAndKeepsTheOthersOrder) {
  LogCapture logs;
  SdkEventEmitter emitter;
  Recorder rec;
  (void)emitter.subscribe("gate_evaluated", rec.listener("a"));
  std::string b = emitter.subscribe("gate_evaluated", rec.listener("b"));
  (void)emitter.subscribe("gate_evaluated", rec.listener("c"));

  // An ID must split at '@' into exactly two parts. The bare UUID gives one part and the second
  // string three, so these two are logged.
  for (std::string bad : {b.substr(0, 36), b + "@x", std::string("@")})
    emitter.unsubscribe_by_id(bad);
  emitter.unsubscribe_by_id("00000000-0000-4000-8000-000000000000@gate_evaluated");  // unknown UUID
  emitter.unsubscribe_by_id(b.substr(0, 36) + "@*");                                 // wrong list
  // An ID that is well formed but matches nothing in its list is ignored without a log line, so
  // all three listeners are still there.
  EXPECT_EQ(emitter.listener_count(), 3u);
  auto lines = logs.lines_with_tag("SdkEventEmitterNapi");
  ASSERT_EQ(lines.size(), 2u);  // "@" alone splits into two (empty) parts
  EXPECT_EQ(lines[0].message, "Invalid subscription ID: " + b.substr(0, 36));

  emitter.unsubscribe_by_id(b);
  EXPECT_EQ(emitter.listener_count(), 2u);
  emitter.emit(gate_event());
  // Removing b from the middle must not disturb the order of a and c.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"a:gate_evaluated", "c:gate_evaluated"}));
}

TEST(SdkEventEmitter, UnsubscribeAllReleasesEveryListener) {
  SdkEventEmitter emitter;
  auto held = std::make_shared<int>(0);
  int calls = 0;
  // Uses several names, so that clearing just one list would be noticed.
  for (auto name : {"*", "gate_evaluated", "specs_updated", "layer_evaluated"})
    (void)emitter.subscribe(name, [held, &calls](const SdkEvent&) { ++calls; });
  emitter.unsubscribe_all();
  EXPECT_EQ(emitter.listener_count(), 0u);
  EXPECT_FALSE(emitter.has_listeners());
  // Back to one owner: the listeners were destroyed along with their copies of held, not merely
  // hidden.
  EXPECT_EQ(held.use_count(), 1);
  emitter.emit(gate_event());
  EXPECT_EQ(calls, 0);
}

TEST(SdkEventEmitter, ListenerMayChangeSubscriptionsWhileBeingCalled) {
  SdkEventEmitter emitter;
  int later = 0;
  (void)emitter.subscribe("*", [&](const SdkEvent&) {
    // The listener removes itself while it is running, so emit has to keep it alive until it
    // returns, and must not hold a lock that subscribing or unsubscribing needs.
    emitter.unsubscribe_all();
    (void)emitter.subscribe("gate_evaluated", [&](const SdkEvent&) { ++later; });
  });
  emitter.emit(gate_event());  // must neither deadlock nor wait for a lock deadline
  // The listener added during this emit is already called by it, once.
  EXPECT_EQ(later, 1) << "the own-name list is looked up after the \"*\" listeners ran";
  EXPECT_EQ(emitter.listener_count(), 1u);
}

TEST(SdkEventEmitter, ThrowingListenerDoesNotStopTheOthers) {
  LogCapture logs;
  SdkEventEmitter emitter;
  Recorder rec;
  (void)emitter.subscribe("*", [](const SdkEvent&) { throw std::runtime_error("boom"); });
  (void)emitter.subscribe("gate_evaluated", rec.listener("gate"));
  emitter.emit(gate_event());
  EXPECT_EQ(rec.calls.size(), 1u);
  // The exception is caught and reported once under the emitter's own tag.
  EXPECT_EQ(logs.lines_with_tag("SdkEventEmitter").size(), 1u);
}

TEST(SdkEventEmitter, EmitsWhileOtherThreadsSubscribe) {
  SdkEventEmitter emitter;
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  // Three threads emit without pause while this thread keeps changing both lists that a gate event
  // reads.
  for (int t = 0; t < 3; ++t)
    emitters.emplace_back([&] {
      while (!stop.load()) emitter.emit_gate_evaluated("g", "r", true, "x");
    });
  // Odd rounds subscribe to "*" and even ones to the gate event. Every third listener is removed
  // at once by its ID, and rounds 49, 99 and so on up to 299 clear everything, so the lists keep
  // growing and shrinking under the emitters.
  for (int i = 0; i < 300; ++i) {
    std::string id = emitter.subscribe(i % 2 ? "*" : "gate_evaluated", [&](const SdkEvent& e) {
      // Runs on an emitting thread, where abort stops the whole test program at once if an event
      // has no JSON.
      if (e.raw_json().empty()) std::abort();
      delivered.fetch_add(1);
    });
    if (i % 3 == 0) emitter.unsubscribe_by_id(id);
    if (i % 50 == 49) emitter.unsubscribe_all();
  }
  stop = true;
  // Join before leaving the scope: the threads and the listeners refer to local variables by
  // reference.
  for (auto& t : emitters) t.join();
  emitter.unsubscribe_all();
  EXPECT_EQ(emitter.listener_count(), 0u);
}

TEST(SdkEventJson, EvaluationEvents) {
  // Names and reasons are escaped as strings, but the values of configs and experiments are
  // already JSON text and go in unquoted: {"a":[1,2]} arrives as an object, not as a string. A
  // missing optional is written as null, never left out.
  struct Case {
    SdkEvent event;
    std::string json;
  } cases[] = {
      {SdkEvent(GateEvaluatedEvent{"g\"1", "rule", false, "Network:Recognized"}),
       R"({"event_name":"gate_evaluated","data":{"gate_name":"g\"1","rule_id":"rule","value":false,"reason":"Network:Recognized"}})"},
      {SdkEvent(DynamicConfigEvaluatedEvent{"c", "Bootstrap:Recognized", "r1", R"({"a":[1,2]})"}),
       R"({"event_name":"dynamic_config_evaluated","data":{"config_name":"c","reason":"Bootstrap:Recognized","rule_id":"r1","value":{"a":[1,2]}}})"},
      {SdkEvent(DynamicConfigEvaluatedEvent{"c", "NoValues", std::nullopt, std::nullopt}),
       R"({"event_name":"dynamic_config_evaluated","data":{"config_name":"c","reason":"NoValues","rule_id":null,"value":null}})"},
      {SdkEvent(ExperimentEvaluatedEvent{"e", "Network:Recognized", "r", "{}", "Control"}),
       R"({"event_name":"experiment_evaluated","data":{"experiment_name":"e","reason":"Network:Recognized","rule_id":"r","value":{},"group_name":"Control"}})"},
      {SdkEvent(ExperimentEvaluatedEvent{"e", "Network:Unrecognized", std::nullopt, std::nullopt, std::nullopt}),
       R"({"event_name":"experiment_evaluated","data":{"experiment_name":"e","reason":"Network:Unrecognized","rule_id":null,"value":null,"group_name":null}})"},
      {SdkEvent(LayerEvaluatedEvent{"l", "Error:boom", std::nullopt}),
       R"({"event_name":"layer_evaluated","data":{"layer_name":"l","reason":"Error:boom","rule_id":null}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.raw_json(), c.json);
}

TEST(SdkEventJson, SpecsUpdatedCarriesSourceApiAndTheWholeResponse) {
  auto r = specs::SpecsResponseFull::deserialize_json_text(
      R"({"feature_gates":{},"dynamic_configs":{},"layer_configs":{},"experiment_to_layer":{},"condition_map":{},)"
      R"("has_updates":true,"time":12})");
  ASSERT_TRUE(r.ok());
  // The event shares the response by pointer to const, so the same object can serve several events
  // here.
  auto values = std::make_shared<const specs::SpecsResponseFull>(std::move(r.value()));
  // The expected text comes from the same serializer, so this test checks how the response is
  // embedded, not how it is written.
  std::string values_json = events::serialize_specs_response_json_text(*values);

  SdkEvent network(SpecsUpdatedEvent{specs::SpecsSource::Kind::Network, "https://api.example.com/v2", values});
  EXPECT_EQ(network.raw_json(), R"({"event_name":"specs_updated","data":{"source":"Network",)"
                                R"("source_api":"https://api.example.com/v2","values":)" +
                                    values_json + "}}");
  // An adapter source is written as an object carrying its name, whereas the other sources are
  // plain strings. A null response pointer gives "values":null.
  SdkEvent adapter(SpecsUpdatedEvent{specs::SpecsSource::adapter("DataStore"), std::nullopt, nullptr});
  EXPECT_EQ(adapter.raw_json(),
            R"({"event_name":"specs_updated","data":{"source":{"Adapter":"DataStore"},"source_api":null,"values":null}})");

  SdkEventEmitter emitter;
  std::vector<std::string> got;
  (void)emitter.subscribe("specs_updated", [&](const SdkEvent& e) { got.push_back(e.raw_json()); });
  (void)emitter.subscribe("*", [&](const SdkEvent& e) { got.push_back(e.raw_json()); });
  emitter.emit_specs_updated(specs::SpecsSource::Kind::Bootstrap, std::nullopt, values);
  ASSERT_EQ(got.size(), 2u);
  // The two entries come from different lists, yet both listeners must see identical text.
  EXPECT_EQ(got[0], got[1]);
  // The opening brace after values shows that the response was embedded as an object and not as
  // null.
  EXPECT_NE(got[0].find(R"("source":"Bootstrap","source_api":null,"values":{)"), std::string::npos) << got[0];
}

TEST(SdkEventJson, EmitHelpersCarryTheirFields) {
  SdkEventEmitter emitter;
  std::vector<std::string> got;
  (void)emitter.subscribe("*", [&](const SdkEvent& e) { got.push_back(e.raw_json()); });
  emitter.emit_gate_evaluated("g", "r", true, "Network:Recognized");
  emitter.emit_dynamic_config_evaluated("c", "Network:Recognized", "r", R"({"k":1})");
  emitter.emit_experiment_evaluated("e", "Network:Recognized", "r", R"({"k":1})", "Test");
  // The overload taking an Experiment picks out its name, value, rule ID and the reason inside
  // details. No group name is set, so the last expected line has null there.
  Experiment exp;
  exp.name = "e2";
  exp.value = "{}";
  exp.rule_id = "r2";
  exp.details.reason = "Network:Recognized";
  emitter.emit_experiment_evaluated(exp);
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"event_name":"gate_evaluated","data":{"gate_name":"g","rule_id":"r","value":true,"reason":"Network:Recognized"}})",
                     R"({"event_name":"dynamic_config_evaluated","data":{"config_name":"c","reason":"Network:Recognized","rule_id":"r","value":{"k":1}}})",
                     R"({"event_name":"experiment_evaluated","data":{"experiment_name":"e","reason":"Network:Recognized","rule_id":"r","value":{"k":1},"group_name":"Test"}})",
                     R"({"event_name":"experiment_evaluated","data":{"experiment_name":"e2","reason":"Network:Recognized","rule_id":"r2","value":{},"group_name":null}})",
                 }));
}

}  // namespace
}  // namespace tavrilo
