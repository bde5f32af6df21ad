#include <gtest/gtest.h>

#include "event_logging/event_batch.h"
#include "event_logging/json_text.h"
#include "event_logging/tavrilo_event_internal.h"

namespace tavrilo::events {
namespace {

TavriloUserLoggable user_with(std::shared_ptr<LoggableUserFields> f, std::shared_ptr<EventMap> env = nullptr,
                              std::shared_ptr<EventMap> global = nullptr) {
  return TavriloUserLoggable(std::move(f), std::move(env), std::move(global));
}

TEST(EventJson, StringSizes) {
  EXPECT_EQ(json_string_size("ab"), 4u);
  EXPECT_EQ(json_string_size("a\tb"), 6u);
  EXPECT_EQ(json_string_size(std::string("a\x01", 2)), 9u);
  EXPECT_EQ(json_string_size("\xc3\xa9"), 4u);
  EXPECT_EQ(json_string_size("\"\\"), 6u);
  std::string out;
  append_json_string(out, std::string("q\"\x01\n", 4));
  EXPECT_EQ(out, R"("q\"\u0001\n")");
}

TEST(EventJson, UserObjectAndCustomMerge) {
  auto f = std::make_shared<LoggableUserFields>();
  f->user_id = EventValue::text("u");
  f->custom = EventMap{{"b", EventValue::raw("3")}, {"c", EventValue::raw("4")}};
  auto global = std::make_shared<EventMap>(EventMap{{"a", EventValue::raw("1")}, {"b", EventValue::raw("2")}});
  auto env = std::make_shared<EventMap>(EventMap{{"tier", EventValue::text("prod")}});
  std::string s;
  user_with(f, env, global).append_json(s);
  EXPECT_EQ(s, R"({"userID":"u","custom":{"a":1,"b":3,"c":4},"tavriloEnvironment":{"tier":"prod"}})");

  auto empty_custom = std::make_shared<LoggableUserFields>();
  empty_custom->custom = EventMap{};
  s.clear();
  user_with(empty_custom).append_json(s);
  EXPECT_EQ(s, R"({"custom":{}})");
  s.clear();
  TavriloUserLoggable::empty().append_json(s);
  EXPECT_EQ(s, "{}");
}

TEST(EventJson, SizeWalkMatchesTextForAVarietyOfEvents) {
  auto f = std::make_shared<LoggableUserFields>();
  f->user_id = EventValue::text("us\ter\x02");
  f->custom_ids = EventMap{{"stableID", EventValue::text("s")}};
  f->email = EventValue::text("a@b.c");
  f->country = EventValue::text("NZ");
  f->custom = EventMap{{"n", EventValue::raw("1.5")}};
  std::vector<TavriloEventInternal> events;
  events.push_back(TavriloEventInternal{});
  events.push_back(TavriloEventInternal::new_custom(user_with(f), "na\"me", EventValue::text("é"),
                                                    EventMap{{"x", EventValue::raw("[1,2]")}}));
  TavriloEventInternal with_se;
  with_se.event_name = "tavrilo::gate_exposure";
  with_se.secondary_exposures = std::vector<SecondaryExposureText>{{"g", "true", "r\n1"}};
  events.push_back(with_se);
  with_se.secondary_exposures = std::vector<SecondaryExposureText>{};
  events.push_back(with_se);
  for (const auto& e : events) EXPECT_EQ(e.json_size(), e.to_json().size()) << e.to_json();
  EXPECT_NE(events[2].to_json().find(R"("secondaryExposures":[{"gate":"g","gateValue":"true","ruleID":"r\n1"}])"),
            std::string::npos);
  EXPECT_NE(events[3].to_json().find(R"("secondaryExposures":[])"), std::string::npos);
  EXPECT_EQ(events[0].to_json(),
            R"({"eventName":"","value":null,"metadata":null,"tavriloMetadata":null,"user":{},"time":0,"secondaryExposures":null})");
}

TEST(EventJson, RepeatedSecondaryExposuresAreLeftOut) {
  auto e = TavriloEventInternal::with_secondary_exposures(
      TavriloEventInternal{}, 5, TavriloUserLoggable::empty(),
      std::vector<SecondaryExposureText>{{"g", "true", "r"}, {"g", "true", "r"}, {"g", "false", "r"}});
  ASSERT_TRUE(e.secondary_exposures);
  EXPECT_EQ(e.secondary_exposures->size(), 2u);
  EXPECT_EQ(e.time, 5u);
}

TEST(EventJson, BatchMetadataLeavesOutAbsentFields) {
  EventBatch b;
  b.events.push_back(TavriloEventInternal{});
  LoggingMetadata m;
  m.sdk = {"t", "1", "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  m.flush_type = "Limit";
  m.flushing_interval_ms = 1000;
  m.batch_size = 5;
  m.max_pending_batches = 7;
  LogEventRequest r = to_log_event_request(b, m);
  EXPECT_EQ(r.payload.tavrilo_metadata,
            R"({"sdkType":"t","sdkVersion":"1","sessionID":"s","flushingIntervalMs":1000,"batchSize":5,"maxPendingBatches":7,"flushType":"Limit"})");
  EXPECT_EQ(r.event_count, 1u);
  EXPECT_EQ(r.retries, 0u);
}

}  // namespace
}  // namespace tavrilo::events
