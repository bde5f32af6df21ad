/*
 * Checks that the reason behind a gate's answer reaches both listeners of the gate_evaluated event
 * and the exposures sent at flush. The first test has both readers at work and compares each with
 * the same table of cases; the second has no listener, so the exposure is the only reader it sets
 * up.
 */
#include <gtest/gtest.h>

#include "evaluation_test_support.h"

namespace tavrilo::testing {
namespace {

// check_gate makes its details only for whoever reads them: a listener, a kept exposure or the
// diagnostics. Each of those must still see the reason the evaluation gave.
TEST(CheckGateDetails, ListenersAndKeptExposuresSeeTheReason) {
  EvalClient c({{"condition_map", {{"c_public", cond("public", nullptr)}}},
                {"feature_gates",
                 {{"on_gate", spec(json::array({rule("on_rule", 100, {"c_public"})}))},
                  {"held_gate", spec(json::array({rule("held_rule", 100, {"c_public"})}))}}}});
  Tavrilo& t = *c.client;
  // The rule of held_gate is built like that of on_gate, which answers true, so a false here shows
  // that the override won over the specs.
  t.override_adapter()->override_gate("held_gate", false, std::nullopt);
  std::vector<std::string> heard;
  (void)t.sdk_event_emitter().subscribe("gate_evaluated", [&](const SdkEvent& e) {
    heard.push_back(std::get<GateEvaluatedEvent>(e.payload()).reason);
  });
  const struct {
    const char* gate;
    bool value;
    const char* reason;
  } cases[] = {
      {"on_gate", true, "Network:Recognized"},
      {"no_such_gate", false, "Network:Unrecognized"},
      {"held_gate", false, "LocalOverride:Recognized"},
  };
  // Numbers the users u0 to u5 over the six checks, so that exposure de-duplication has no
  // repeated user to drop.
  int users = 0;
  for (const auto& k : cases) {
    // Turning exposures off must not silence the listener: the same reason is expected in both
    // passes.
    for (bool off : {false, true}) {
      // Cleared before each check, so the size of 1 below means one event per check and not a
      // running total.
      heard.clear();
      const TavriloUser u = make_user({{"userID", "u" + std::to_string(users++)}});
      EXPECT_EQ(t.check_gate(u, k.gate, GateOptions{off}), k.value) << k.gate;
      ASSERT_EQ(heard.size(), 1u) << k.gate;
      EXPECT_EQ(heard[0], k.reason) << k.gate << (off ? ", exposures off" : "");
    }
  }
  std::vector<json> exposures = c.flushed_events_named("tavrilo::gate_exposure");
  // Six checks leave three exposures, since the pass with exposures off logs none. They arrive in
  // the order of the cases, which lets the loop pair them by index.
  ASSERT_EQ(exposures.size(), std::size(cases));
  for (size_t i = 0; i < exposures.size(); ++i) {
    EXPECT_EQ(exposures[i]["metadata"]["gate"], cases[i].gate);
    EXPECT_EQ(exposures[i]["metadata"]["reason"], cases[i].reason) << cases[i].gate;
  }
}

// With nobody listening, a kept exposure alone asks for the details.
TEST(CheckGateDetails, AKeptExposureWithoutListenersCarriesTheReason) {
  EvalClient c({{"condition_map", {{"c_public", cond("public", nullptr)}}},
                {"feature_gates", {{"on_gate", spec(json::array({rule("on_rule", 100, {"c_public"})}))}}}});
  EXPECT_TRUE(c.client->check_gate(make_user({{"userID", "a"}}), "on_gate"));
  EXPECT_FALSE(c.client->check_gate(make_user({{"userID", "b"}}), "no_such_gate"));
  std::vector<json> exposures = c.flushed_events_named("tavrilo::gate_exposure");
  // An assertion that stops the test, because the lines below index both entries.
  ASSERT_EQ(exposures.size(), 2u);
  EXPECT_EQ(exposures[0]["metadata"]["reason"], "Network:Recognized");
  EXPECT_EQ(exposures[1]["metadata"]["reason"], "Network:Unrecognized");
}

}  // namespace
}  // namespace tavrilo::testing
