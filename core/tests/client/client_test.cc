/*
 * Runs a whole client against local test servers through initialization, evaluation, event
 * delivery, shutdown and fork. Most tests create a client from the servers' options, initialize
 * it, act on it and shut it down, then look at what the event server received. The timing tests
 * choose delays and bounds far enough apart that an elapsed time tells which path was taken.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/lifecycle_test_support.h"

namespace tavrilo {
namespace {

using events::testing::ScriptedResponse;
using namespace std::chrono_literals;
using namespace tavrilo::testing;

TEST(Client, InitializeLoadsSpecsAndReportsDetails) {
  Servers s;
  auto client = Tavrilo::create("secret-client-test", s.options());
  auto d = client->initialize_with_details();
  ASSERT_TRUE(d.ok()) << d.error().to_string();
  EXPECT_TRUE(d.value().init_success);
  EXPECT_TRUE(d.value().is_config_spec_ready);
  EXPECT_EQ(d.value().source.to_string(), "Network");
  EXPECT_FALSE(d.value().failure_details.has_value());
  // ID list readiness is left absent here, which is distinct from reporting false.
  EXPECT_FALSE(d.value().is_id_list_ready.has_value());
  ASSERT_TRUE(client->last_initialize_details().has_value());
  EXPECT_TRUE(client->shutdown_with_timeout(3000ms).ok());
}

TEST(Client, FailedFirstLoadIsCarriedInDetails) {
  Servers s;
  s.specs.set_default({500, "{}"});
  auto o = s.options();
  auto client = Tavrilo::create("secret-client-test", o);
  auto d = client->initialize_with_details();
  // A failed download is not an error of the call itself: the result is ok and the failure sits in
  // its details. The client stays usable and answers gates with false and the reason NoValues.
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d.value().is_config_spec_ready);
  EXPECT_EQ(d.value().source.to_string(), "NoValues");
  ASSERT_TRUE(d.value().failure_details.has_value());
  EXPECT_FALSE(client->check_gate(user("u1", "US"), "new_checkout"));
  EXPECT_EQ(client->get_feature_gate(user("u1", "US"), "new_checkout").details.reason, "NoValues");
  (void)client->shutdown_with_timeout(3000ms);
}

TEST(Client, NotBuiltAdapterKindsFailAtInitializeNotAtConstruction) {
  Servers s;
  auto o = s.options();
  // An empty list of sources: nothing to start.
  o->spec_adapters_config = std::vector<SpecAdapterConfig>{};
  // Creation accepts the empty list; the failure shows up only in the details of the
  // initialization below.
  auto client = Tavrilo::create("secret-client-test", o);
  auto d = client->initialize_with_details();
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.value().failure_details.has_value());
  EXPECT_NE(d.value().failure_details->reason.find("No specs adapters to start"), std::string::npos);
  // The specs server saw no request, so an empty list does not fall back to the network.
  EXPECT_TRUE(s.specs.requests().empty());
  (void)client->shutdown_with_timeout(3000ms);
}

TEST(Client, EachEntityKindEvaluatesAndItsExposureArrivesAfterFlush) {
  Servers s;
  auto client = Tavrilo::create("secret-client-test", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());

  struct GateCase {
    const char* name;
    const char* country;
    bool value;
    const char* reason;
  };
  // The first two cases share the reason Network:Recognized although their values differ: the
  // reason tells that the gate was found, not that it passed.
  for (const GateCase& c : {GateCase{"new_checkout", "US", true, "Network:Recognized"},
                            GateCase{"new_checkout", "FR", false, "Network:Recognized"},
                            GateCase{"no_such_gate", "US", false, "Network:Unrecognized"}}) {
    FeatureGate g = client->get_feature_gate(user("u1", c.country), c.name);
    EXPECT_EQ(g.value, c.value) << c.name << " " << c.country;
    EXPECT_EQ(g.details.reason, c.reason) << c.name;
  }
  FeatureGate g = client->get_feature_gate(user("u1", "US"), "new_checkout");
  EXPECT_EQ(g.rule_id, "na_rollout");
  EXPECT_EQ(g.details.lcut, std::optional<uint64_t>(1767225600000));

  DynamicConfig cfg = client->get_dynamic_config(user("u2", "CA"), "pricing");
  EXPECT_EQ(cfg.value, R"({"currency":"USD","discount":5})");
  EXPECT_EQ(cfg.rule_id, "na_prices");

  Experiment e = client->get_experiment(user("u3"), "button_color");
  ASSERT_TRUE(e.group_name.has_value());
  // Either group is accepted, but the value must belong to the group that was reported, so a
  // mismatch between the two still fails.
  EXPECT_TRUE(*e.group_name == "Control" || *e.group_name == "Test");
  EXPECT_EQ(e.value, *e.group_name == "Control" ? R"({"color":"blue"})" : R"({"color":"green"})");
  EXPECT_TRUE(e.is_user_in_experiment);

  EXPECT_TRUE(client->check_gate(user("u4", "US"), "new_checkout", GateOptions{true}));  // logs no exposure
  client->log_event(user("u1"), "purchase", "42", std::map<std::string, std::string>{{"sku", "a1"}});

  EXPECT_TRUE(client->flush_events().is_success);
  auto names = received_events(s.sink);
  EXPECT_EQ(count_of(names, "tavrilo::gate_exposure"), 3u);  // u1 US/FR/unknown; the repeat is de-duplicated
  // One comes from the dynamic config and one from the experiment, which share this event name.
  EXPECT_EQ(count_of(names, "tavrilo::config_exposure"), 2u);
  EXPECT_EQ(count_of(names, "purchase"), 1u);
  EXPECT_TRUE(client->shutdown_with_timeout(3000ms).ok());
}

// A provided adapter whose first load takes longer than the client waits.
class SlowAdapter final : public sync::SpecsAdapter {
 public:
  void initialize(std::shared_ptr<sync::SpecsUpdateListener>) override {}
  asio::awaitable<sync::Status> start(std::shared_ptr<TavriloRuntime>) override {
    // Far longer than the 100 ms the test allows for initialization, so the timeout is certain to
    // come first.
    co_await async_sleep(2s);
    co_return sync::Status{};
  }
  asio::awaitable<sync::Status> shutdown(std::chrono::nanoseconds) override { co_return sync::Status{}; }
  asio::awaitable<sync::Status> schedule_background_sync(std::shared_ptr<sync::SpecsAdapter>,
                                                        std::shared_ptr<TavriloRuntime>) override {
    ++syncs_scheduled;
    co_return sync::Status{};
  }
  std::string get_type_name() const override { return "SlowAdapter"; }
  // Atomic because the test polls it while the client's runtime may be running the coroutine that
  // increments it.
  std::atomic<int> syncs_scheduled{0};
};

TEST(Client, InitializeTimeoutReportsAndStillSchedulesSync) {
  Servers s;
  auto o = s.options();
  auto adapter = std::make_shared<SlowAdapter>();
  o->spec_adapter = adapter;
  o->init_timeout_ms = 100;
  auto client = Tavrilo::create("secret-client-test", o);
  const auto t0 = std::chrono::steady_clock::now();
  auto d = client->initialize_with_details();
  // The bound lies between the 100 ms timeout and the adapter's 2 s load, so passing it proves
  // that the call did not wait for the load.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d.value().failure_details.has_value());
  EXPECT_EQ(d.value().failure_details->reason, "Initialization timed out");
  EXPECT_FALSE(d.value().init_success);
  EXPECT_FALSE(d.value().is_config_spec_ready);
  // Exactly the configured timeout is expected, not a measured time that could be a little over.
  EXPECT_EQ(d.value().duration_ms, 100u);
  // Scheduling may happen after initialize has returned, so this polls for up to 50 times 20 ms,
  // about a second, before the count is checked.
  for (int i = 0; i < 50 && adapter->syncs_scheduled == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(adapter->syncs_scheduled, 1);
  (void)client->shutdown_with_timeout(1000ms);
}

TEST(Client, SlowFirstLoadThenBackgroundSyncPicksUpSpecs) {
  Servers s;
  // The scripted first answer takes 2500 ms against an initialization timeout of 200 ms, so the
  // client starts without specs and has to get them later.
  s.specs.script({ScriptedResponse{200, demo_specs(), 2500ms}});
  auto o = s.options();
  o->init_timeout_ms = 200;
  o->specs_sync_interval_ms = 1000;
  auto client = Tavrilo::create("secret-client-test", o);
  auto d = client->initialize_with_details();
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d.value().failure_details.has_value());
  EXPECT_FALSE(client->check_gate(user("u1", "US"), "new_checkout"));

  bool seen = false;
  // Allows 100 tries with 100 ms between them, about 10 s, which is ample for a sync interval of
  // 1000 ms. The loop ends as soon as the gate passes.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = client->check_gate(user("u1", "US"), "new_checkout");
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen) << "background sync never delivered the specs";
  (void)client->shutdown_with_timeout(3000ms);
}

TEST(Client, ExposureBurstThenShutdownLosesNothing) {
  Servers s;
  auto client = Tavrilo::create("secret-client-test", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  constexpr size_t kCount = 100000;
  // Each check uses its own user ID, so de-duplication cannot merge exposures and the expected
  // total is exactly kCount.
  for (size_t i = 0; i < kCount; ++i) (void)client->check_gate(user("u" + std::to_string(i), "US"), "new_checkout");
  // Generous: the sanitizer build on a busy machine is many times slower.
  ASSERT_TRUE(client->shutdown_with_timeout(90000ms).ok());
  const size_t delivered = count_of(received_events(s.sink), "tavrilo::gate_exposure");
  // Without this lower bound the sum below would also hold if nearly every event had been dropped
  // and counted.
  EXPECT_GT(delivered, kCount / 2);
  // Whatever the queue limits refused is counted and reported, never lost silently.
  EXPECT_EQ(delivered + client->dropped_event_count(), kCount);
}

TEST(Client, ShutdownTimesOutWithHangingEventServer) {
  Servers s;
  // The event server answers after 4000 ms, shutdown may take 300 ms, and the test accepts up to
  // 2000 ms. Returning within that bound shows that shutdown gave up on the pending delivery.
  s.sink.set_default({200, R"({"success":true})", 4000ms});
  auto client = Tavrilo::create("secret-client-test", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  client->log_event(user("u1"), "hang");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = client->shutdown_with_timeout(300ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Shutdown failure: Shutdown timed out");
  EXPECT_LT(took, 2000ms);
  // No task is left to poll the config server after shutdown returned.
  EXPECT_EQ(ClientInternals::runtime(*client)->tracked_task_count(), 0u);
}

TEST(Client, InitializeAfterShutdownIsRefused) {
  Servers s;
  auto client = Tavrilo::create("secret-client-test", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  ASSERT_TRUE(client->shutdown_with_timeout(3000ms).ok());
  auto again = client->initialize_with_details();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().to_string().find("shut down"), std::string::npos);
}

// After fork only the calling thread exists in the child, so the parent's worker threads are gone
// there and the client must still evaluate, log and shut down. The child reports through its exit
// code: 0 for success, 3 when the gate check failed and 4 when only the shutdown failed. Leaving
// through _exit skips the exit handlers and static destructors copied from the parent.
TEST(Client, ForkedChildEvaluatesAndLogs) {
  TAVRILO_SKIP_FORK_UNDER_SANITIZER();
  Servers s;
  auto client = Tavrilo::create("secret-client-test", s.options());
  ASSERT_TRUE(client->initialize_with_details().ok());
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = client->check_gate(user("child", "US"), "new_checkout");
    client->log_event(user("child"), "from_child");
    client->flush_events();
    // The child's own runtime carries its shutdown and final flush.
    client->log_event(user("child"), "child_shutdown");
    const bool down = client->shutdown_with_timeout(3000ms).ok();
    ::_exit(ok ? (down ? 0 : 4) : 3);
  }
  int status = 0;
  // Waiting for the child first means its final flush is over before the received events are read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto names = received_events(s.sink);
  // Exact counts catch both a loss and a second delivery. The parent checks no gate and logs
  // nothing itself, so the events counted here come from the child.
  EXPECT_EQ(count_of(names, "from_child"), 1u);
  EXPECT_EQ(count_of(names, "child_shutdown"), 1u);
  EXPECT_EQ(count_of(names, "tavrilo::gate_exposure"), 1u);
  (void)client->shutdown_with_timeout(3000ms);
}

}  // namespace
}  // namespace tavrilo
