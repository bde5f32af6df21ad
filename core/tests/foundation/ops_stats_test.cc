/*
 * Follows events from an OpsStatsForInstance hub to its subscribers. Logging on the hub puts an
 * event in reach of the receivers that exist at that moment, and each receiver then reads at its
 * own pace with try_recv or recv. The tests cover order, deferred batches, loss when a reader
 * falls behind or nobody listens, and the contents of error and marker events.
 */
#include "observability/ops_stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/output_logger.h"

namespace tavrilo {
namespace {

using namespace std::chrono_literals;

// std::get throws on another alternative, so a Lagged notice or a different event fails the test
// instead of yielding a wrong number.
double metric_value(const OpsStatsReceiver::Received& r) {
  return std::get<ObservabilityEvent>(std::get<OpsStatsEvent>(r)).value;
}

TEST(OpsStats, SubscribersGetEveryLaterEventInOrder) {
  OpsStatsForInstance hub;
  hub.log_metric(MetricType::Increment, "before", 0);  // nobody listens: dropped
  auto rx1 = hub.subscribe();
  hub.log_metric(MetricType::Increment, "m", 1);
  auto rx2 = hub.subscribe();
  hub.log_metric(MetricType::Dist, "m", 2);
  EXPECT_EQ(hub.subscriber_count(), 2u);

  auto a = rx1.try_recv();
  auto b = rx1.try_recv();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(metric_value(*a), 1);
  EXPECT_EQ(metric_value(*b), 2);
  // An empty result means nothing is waiting; it does not block.
  EXPECT_FALSE(rx1.try_recv());
  auto c = rx2.try_recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(metric_value(*c), 2);  // subscribed after the first
  EXPECT_FALSE(rx2.try_recv());
}

// Deferred markers arrive in order, in batches, and always ahead of a flush request.
TEST(OpsStats, DeferredMarkersArriveInBatchesAndBeforeAFlush) {
  OpsStatsForInstance hub;
  auto rx = hub.subscribe();
  auto marker = [](size_t i) {
    return Marker(KeyType::CheckGate, ActionType::Start).with_config_name("g" + std::to_string(i));
  };
  auto name = [](const OpsStatsReceiver::Received& r) {
    return *std::get<DiagnosticsEvent>(std::get<OpsStatsEvent>(r)).marker.config_name;
  };
  // Stops one marker short of a full batch, so nothing may be delivered yet.
  for (size_t i = 0; i + 1 < OpsStatsForInstance::kDeferredBatch; ++i) {
    hub.log_diagnostics_marker_deferred(marker(i), ContextType::ApiCall);
  }
  EXPECT_FALSE(rx.try_recv());  // held back
  // This marker completes the batch and releases all of it, the earlier ones first.
  hub.log_diagnostics_marker_deferred(marker(OpsStatsForInstance::kDeferredBatch - 1), ContextType::ApiCall);
  for (size_t i = 0; i < OpsStatsForInstance::kDeferredBatch; ++i) {
    auto r = rx.try_recv();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(name(*r), "g" + std::to_string(i));
  }
  EXPECT_FALSE(rx.try_recv());

  hub.log_diagnostics_marker_deferred(marker(7), ContextType::ApiCall);
  // One marker is far from a full batch, but the flush request has to push it out first; otherwise
  // a reader would handle the flush without it.
  hub.log(DiagnosticsFlushRequest{ContextType::All, nullptr});
  auto held = rx.try_recv();
  ASSERT_TRUE(held);
  EXPECT_EQ(name(*held), "g7");
  auto flush = rx.try_recv();
  ASSERT_TRUE(flush);
  EXPECT_TRUE(std::holds_alternative<DiagnosticsFlushRequest>(std::get<OpsStatsEvent>(*flush)));
  EXPECT_FALSE(rx.try_recv());
}

TEST(OpsStats, DropWithoutSubscriberIsLoggedAtWarn) {
  // Warn admits the line about the drop, and with no provider it goes to stderr, where the capture
  // can see it.
  initialize_output_logger(LogLevel::Warn, nullptr);
  OpsStatsForInstance hub;
  testing::internal::CaptureStderr();
  hub.log_background_sync(3, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tavrilo::OpsStats Message Queue: Dropping ops stats event channel closed"),
            std::string::npos)
      << err;
}

TEST(OpsStats, LaggingReceiverSkipsOldestOthersUnaffected) {
  OpsStatsForInstance hub;
  auto slow = hub.subscribe();
  auto fast = hub.subscribe();
  for (int i = 0; i < 1030; ++i) {
    hub.log_metric(MetricType::Increment, "n", i);
    // The fast receiver takes the first 10 events as they come, leaving 1,020 unread at the end,
    // few enough to lose none.
    if (i < 10) {
      ASSERT_EQ(metric_value(*fast.try_recv()), i);
    }
  }
  auto lag = slow.try_recv();
  ASSERT_TRUE(lag);
  ASSERT_TRUE(std::holds_alternative<OpsStatsReceiver::Lagged>(*lag));
  // 1,030 events were sent and 1,024 are still held, so values 0 to 5 are gone.
  EXPECT_EQ(std::get<OpsStatsReceiver::Lagged>(*lag).skipped, 6u);
  // The lag is reported once, then reading resumes at the first event still held.
  EXPECT_EQ(metric_value(*slow.try_recv()), 6);  // the oldest still held
  for (int i = 10; i < 1030; ++i) ASSERT_EQ(metric_value(*fast.try_recv()), i);
}

TEST(OpsStats, ErrorEventCarriesNameAndMaskedJson) {
  OpsStatsForInstance hub;
  auto rx = hub.subscribe();
  hub.log_error("SpecStore", TavriloErr::DataStoreFailure("bad secret-0123456789"));
  auto r = rx.try_recv();
  ASSERT_TRUE(r);
  const auto& ev = std::get<ErrorBoundaryEvent>(std::get<OpsStatsEvent>(*r));
  EXPECT_EQ(ev.tag, "SpecStore");
  EXPECT_EQ(ev.exception, "DataStoreFailure");
  // The key's body is cut to five characters before the error reaches subscribers, so they don't
  // see it whole.
  EXPECT_EQ(ev.info, R"({"DataStoreFailure":"bad secret-01234*****"})");
  EXPECT_FALSE(ev.extra);
  EXPECT_FALSE(ev.bypass_dedupe);
  ASSERT_TRUE(ev.error);
  EXPECT_EQ(ev.error->kind(), TavriloErr::Kind::DataStoreFailure);
}

TEST(OpsStats, MarkersAndAsyncReceive) {
  auto hub = std::make_shared<OpsStatsForInstance>();
  auto rx = hub->subscribe();
  std::thread sender([hub] {
    // The pause gives recv time to start waiting, so that the send has to wake it; the result is
    // the same if the marker comes first.
    std::this_thread::sleep_for(20ms);
    hub->log_diagnostics_marker(
        Marker(KeyType::GetIDListSources, ActionType::End, StepType::Process)
            .with_source("Adapter(DataStore)")
            .with_success(false)
            .with_tavrilo_err(TavriloErr::ShutdownFailure("x")),
        ContextType::ConfigSync);
  });
  auto received = block_on(rx.recv());
  sender.join();
  const auto& ev = std::get<DiagnosticsEvent>(std::get<OpsStatsEvent>(received));
  EXPECT_EQ(ev.context, ContextType::ConfigSync);
  EXPECT_STREQ(key_type_name(ev.marker.key), "get_id_list_sources");
  EXPECT_STREQ(action_type_name(ev.marker.action), "end");
  EXPECT_STREQ(step_type_name(*ev.marker.step), "process");
  EXPECT_EQ(ev.marker.source, "Adapter(DataStore)");
  EXPECT_EQ(ev.marker.success, false);
  // The marker keeps the error's variant name and its display text, not the error object.
  EXPECT_EQ(ev.marker.error, (MarkerError{"ShutdownFailure", "Shutdown failure: x", std::nullopt}));
  // The bound tells milliseconds since the epoch from seconds, which would be about a thousand
  // times smaller.
  EXPECT_GT(ev.marker.timestamp_ms, 1700000000000u);
}

TEST(OpsStats, RegistrySharesPerKey) {
  auto a = OpsStats::get_for_instance("secret-a");
  // The first pointer is still held here, so the second lookup happens while the instance is
  // alive.
  EXPECT_EQ(a, OpsStats::get_for_instance("secret-a"));
  EXPECT_NE(a, OpsStats::get_for_instance("secret-b"));
}

}  // namespace
}  // namespace tavrilo
