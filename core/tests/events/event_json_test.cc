/*
 * Checks the JSON text that events, users and batch metadata turn into, together with the
 * functions that predict its length without writing it. Most tests build a value in memory, write
 * it out and compare the whole string, so field order and left-out fields count as much as values.
 * The predicted size has to equal the written size byte for byte, for plain text as well as for
 * text that needs escapes. No queue, logger or network takes part.
 */
#include <gtest/gtest.h>

#include "events/event_batch.h"
#include "events/json_text.h"
#include "events/event_internal.h"
#include "json/json_writer.h"

namespace tavrilo::events {
namespace {

TEST(EventJson, StringSizes) {
  // Sizes include the two surrounding quotes, so two letters give 4.
  EXPECT_EQ(json_string_size("ab"), 4u);
  // The tab is written as a two-byte escape: 1 + 2 + 1 characters plus 2 quotes make 6.
  EXPECT_EQ(json_string_size("a\tb"), 6u);
  EXPECT_EQ(json_string_size(std::string("a\x01", 2)), 9u);
  // UTF-8 bytes above ASCII pass through unescaped: 2 bytes plus 2 quotes. Such text therefore
  // still counts as plain below.
  EXPECT_EQ(json_string_size("\xc3\xa9"), 4u);
  EXPECT_FALSE(json_string_is_plain("a\"b"));
  EXPECT_TRUE(json_string_is_plain("\xc3\xa9"));
}

DynamicValue num(int v) { return DynamicValue::from_i64(v); }

TEST(EventJson, UserObjectAndCustomMerge) {
  UserData d;
  d.user_id = DynamicValue::from_str("u");
  d.custom = OrderedDynamicValueMap();
  d.custom->insert("b", num(3));
  d.custom->insert("c", num(4));
  d.private_attributes = OrderedDynamicValueMap();
  // Private attributes must not reach the log: the expected text below has no trace of this key.
  d.private_attributes->insert("secret", num(1));
  auto global = std::make_shared<DynamicValueMap>();
  map_insert(*global, "a", num(1));
  map_insert(*global, "b", num(2));
  auto env = std::make_shared<OrderedDynamicValueMap>();
  env->insert("tier", DynamicValue::from_str("prod"));
  TavriloUserLoggable u(TavriloUser::from_user_data(d), env, global);
  std::string s;
  json::JsonWriter w(&s);
  u.write_json(w);
  // The global map's own order decides a/b; the user's value wins for b.
  const bool a_first = global->begin()->first == "a";
  // The key b is in both maps but is written once, at its place in the global map and with the
  // user's 3 instead of 2. The key c, known only to the user, follows the global ones.
  EXPECT_EQ(s, std::string(R"({"userID":"u","custom":{)") + (a_first ? R"("a":1,"b":3)" : R"("b":3,"a":1)") +
                   R"(,"c":4},"tavriloEnvironment":{"tier":"prod"}})");
  EXPECT_EQ(u.json_size(), s.size());

  // A custom map that is present but empty still writes its key, while absent fields write nothing
  // at all.
  UserData only_custom;
  only_custom.custom = OrderedDynamicValueMap();
  s.clear();
  json::JsonWriter w2(&s);
  TavriloUserLoggable(TavriloUser::from_user_data(only_custom), nullptr, nullptr).write_json(w2);
  EXPECT_EQ(s, R"({"custom":{}})");
  s.clear();
  json::JsonWriter w3(&s);
  TavriloUserLoggable::empty().write_json(w3);
  EXPECT_EQ(s, "{}");
}

TEST(EventJson, SizeWalkMatchesTextForAVarietyOfEvents) {
  UserData d;
  // The tab and the control byte make the size walk count both the short and the long escape
  // inside a user field.
  d.user_id = DynamicValue::from_str("us\ter\x02");
  d.custom_ids = OrderedDynamicValueMap();
  d.custom_ids->insert("stableID", DynamicValue::from_str("s"));
  d.email = DynamicValue::from_str("a@b.c");
  d.country = DynamicValue::from_str("NZ");
  d.custom = OrderedDynamicValueMap();
  d.custom->insert("n", DynamicValue::from_f64(1.5));
  TavriloUserLoggable user(TavriloUser::from_user_data(d), nullptr, nullptr);
  std::vector<TavriloEventInternal> events;
  events.push_back(TavriloEventInternal{});
  events.push_back(TavriloEventInternal::new_custom(user, "na\"me", EventValue::text("\xc3\xa9"),
                                                    EventMap{{"x", EventValue::raw("[1,2]")}}));
  TavriloEventInternal with_se;
  with_se.event_name = "tavrilo::gate_exposure";
  with_se.secondary_exposures = SecondaryExposures{
      {InternedString::from_str("g"), InternedString::from_str("true"), InternedString::from_str("r\n1")}};
  // push_back copies, so the same event can be changed and added again with an empty list.
  events.push_back(with_se);
  with_se.secondary_exposures = SecondaryExposures{};
  events.push_back(with_se);
  for (const auto& e : events) EXPECT_EQ(e.json_size(), e.to_json().size()) << e.to_json();
  EXPECT_NE(events[2].to_json().find(R"("secondaryExposures":[{"gate":"g","gateValue":"true","ruleID":"r\n1"}])"),
            std::string::npos);
  EXPECT_NE(events[3].to_json().find(R"("secondaryExposures":[])"), std::string::npos);
  // In an event, absent fields are written as null, unlike in the user object, where they are left
  // out. An empty list stays distinct from an absent one: [] against null.
  EXPECT_EQ(events[0].to_json(),
            R"({"eventName":"","value":null,"metadata":null,"tavriloMetadata":null,"user":{},"time":0,"secondaryExposures":null})");
}

TEST(EventJson, RepeatedSecondaryExposuresAreLeftOut) {
  // The first two exposures are equal and collapse into one. The third differs only in its gate
  // value, which is enough to keep it, so 2 of 3 remain.
  auto e = TavriloEventInternal::with_secondary_exposures(
      TavriloEventInternal{}, 5, TavriloUserLoggable::empty(),
      SecondaryExposures{{InternedString::from_str("g"), InternedString::from_str("true"), InternedString::from_str("r")},
                         {InternedString::from_str("g"), InternedString::from_str("true"), InternedString::from_str("r")},
                         {InternedString::from_str("g"), InternedString::from_str("false"), InternedString::from_str("r")}});
  ASSERT_TRUE(e.secondary_exposures);
  EXPECT_EQ(e.secondary_exposures->size(), 2u);
  EXPECT_EQ(e.time, 5u);
}

TEST(EventJson, BatchMetadataLeavesOutAbsentFields) {
  EventBatch b;
  b.events.push_back(TavriloEventInternal{});
  LoggingMetadata m;
  // The four trailing fields are unset and must vanish from the text instead of showing up as
  // null.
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
