/*
 * Checks how StickyValues, alone and in a map, is read from JSON and written back. record()
 * supplies the smallest object the reader accepts, and the tests patch it or drop keys to reach
 * one rule at a time. Refusals are told apart by a part of their message, and round trips are
 * compared as dumped text, which makes key order count.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/output_logger.h"
#include "eval/persistent_storage.h"
#include "specs/value_tree_writer.h"

namespace tavrilo::eval {
namespace {

using json = nlohmann::ordered_json;

// Keeps error lines only, each with its tag in front, and ignores the other levels. lines()
// returns a copy made under the mutex, so the caller can compare it without holding the lock.
class CountingLog final : public OutputLogProvider {
 public:
  void initialize() override {}
  void debug(std::string_view, std::string) override {}
  void info(std::string_view, std::string) override {}
  void warn(std::string_view, std::string) override {}
  void error(std::string_view tag, std::string m) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(std::string(tag) + ": " + m);
  }
  void shutdown() override {}
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The smallest record the reader takes, with `patch` merged over it (a null
// member of `drop` removes that key).
json record(json patch = json::object(), std::vector<std::string> drop = {}) {
  json r = {{"value", true}, {"secondary_exposures", json::array()}, {"time", 5}};
  for (auto it = patch.begin(); it != patch.end(); ++it) r[it.key()] = it.value();
  // Keys are dropped after the merge, so one that is both patched and dropped ends up missing.
  for (const std::string& k : drop) r.erase(k);
  return r;
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(StickyValuesJson, ReadsTimeByItsRules) {
  struct Case {
    json time;
    std::optional<uint64_t> expected;
  };
  // Negative numbers part ways: the integer -1 wraps round to the largest value, while the
  // fraction -5.5 stops at 0. A positive fraction loses its decimals, 12.9 giving 12, and 1e30 is
  // held at kMax.
  const Case cases[] = {
      {5, 5}, {-1, kMax}, {12.9, 12}, {-5.5, 0}, {1e30, kMax}, {nullptr, std::nullopt},
      {"12", std::nullopt}, {true, std::nullopt}, {json::array({1}), std::nullopt},
  };
  // Each non-numeric time logs one line; the record is still read.
  auto log = std::make_shared<CountingLog>();
  OutputLoggerLease lease(LogLevel::Error, log);
  for (const Case& c : cases) {
    Result<StickyValues> r = StickyValues::from_json(record({{"time", c.time}}));
    ASSERT_TRUE(r.ok()) << c.time.dump() << ": " << r.error().detail();
    EXPECT_EQ(r.value().time, c.expected) << c.time.dump();
  }
  // Ends the logger lease before the collected lines are compared.
  lease.end();
  // Three lines for the text "12", true and the array. null also yields no time but logs nothing.
  EXPECT_EQ(log->lines(), std::vector<std::string>(3, "PersistentStorageTrait: Non-numeric 'timestamp' field"));
}

TEST(StickyValuesJson, RefusesRecordsWithTheReadersMessage) {
  struct Case {
    json value;
    const char* message_part;
  };
  // Most cases break one rule of an otherwise good record. time may be null, as the test above
  // shows, but its key must be there. 4294967296 is one more than 32 unsigned bits can hold. The
  // array of three is the positional form cut short, and the last two values are no record at all.
  const Case cases[] = {
      {record({}, {"time"}), "missing field `time`"},
      {record({}, {"value"}), "missing field `value`"},
      {record({}, {"secondary_exposures"}), "missing field `secondary_exposures`"},
      {record({{"value", 1}}), "a boolean"},
      {record({{"rule_id", 5}}), "data did not match any variant of untagged enum CowString"},
      {record({{"group_name", false}}), "data did not match any variant of untagged enum CowString"},
      {record({{"config_version", 4294967296ULL}}), "invalid"},
      {record({{"config_version", 1.5}}), "invalid"},
      {record({{"secondary_exposures", {{{"gate", "g"}, {"gateValue", "true"}}}}}), "missing field `ruleID`"},
      {record({{"explicit_parameters", {1}}}), "CowString"},
      {json::array({true, nullptr, nullptr}), "invalid length 3, expected struct StickyValues with 10 elements"},
      {json("text"), "struct StickyValues"},
      {json(nullptr), "struct StickyValues"},
  };
  for (const Case& c : cases) {
    Result<StickyValues> r = StickyValues::from_json(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error().kind(), TavriloErr::Kind::JsonParseError);
    // Looks for a part of the message, so the wording around it may vary.
    EXPECT_NE(r.error().detail().find(c.message_part), std::string::npos)
        << c.value.dump() << " gave " << r.error().detail();
  }
}

TEST(StickyValuesJson, MinimalRecordHasEveryOptionalNoneAndUnknownKeysAreSkipped) {
  Result<StickyValues> r = StickyValues::from_json(record({{"extra", {{"deep", json::array()}}}}));
  ASSERT_TRUE(r.ok()) << r.error().detail();
  const StickyValues& s = r.value();
  EXPECT_TRUE(s.value);
  // One condition over all seven optional fields: a single one that is set makes it fail.
  EXPECT_FALSE(s.json_value || s.rule_id || s.group_name || s.undelegated_secondary_exposures || s.config_delegate ||
               s.explicit_parameters || s.config_version);
  EXPECT_TRUE(s.secondary_exposures.empty());
}

TEST(StickyValuesJson, WritesTenKeysInOrderAndReadsBackTheSameRecord) {
  // The keys stand in the order in which the writer puts them out. ordered_json keeps insertion
  // order and the texts are compared whole, so moving a key here fails the test.
  json full = {
      {"value", false},
      {"json_value", {{"color", "red"}, {"n", 2}}},
      {"rule_id", "rule-1"},
      {"group_name", "Test"},
      {"secondary_exposures", {{{"gate", "g"}, {"gateValue", "true"}, {"ruleID", "r"}}}},
      {"undelegated_secondary_exposures", json::array()},
      {"config_delegate", "exp_a"},
      {"explicit_parameters", {"color"}},
      {"time", 1700000000000ULL},
      {"config_version", 7},
  };
  Result<StickyValues> r = StickyValues::from_json(full);
  ASSERT_TRUE(r.ok()) << r.error().detail();
  EXPECT_EQ(r.value().to_json_value().dump(), full.dump());
  EXPECT_EQ(r.value().config_version, 7u);

  // A default record still writes all ten keys: unset fields become null, but secondary_exposures
  // is an empty array.
  json empty = StickyValues{}.to_json_value();
  EXPECT_EQ(empty.dump(),
            R"({"value":false,"json_value":null,"rule_id":null,"group_name":null,"secondary_exposures":[],)"
            R"("undelegated_secondary_exposures":null,"config_delegate":null,"explicit_parameters":null,)"
            R"("time":null,"config_version":null})");
  // Positional form, in the same order.
  json positional = json::array();
  // Leaves out the keys, so position alone tells the ten fields apart when they are read back.
  for (auto& [key, value] : full.items()) positional.push_back(value);
  Result<StickyValues> again = StickyValues::from_json(positional);
  ASSERT_TRUE(again.ok()) << again.error().detail();
  EXPECT_EQ(again.value().to_json_value().dump(), full.dump());
}

TEST(StickyValuesJson, ExposureGivenAsThreeStringsReadsAsTheObject) {
  // The inner braces hold three strings and so make an array. Its order is gate, gate value, rule
  // ID.
  Result<StickyValues> r = StickyValues::from_json(record({{"secondary_exposures", {{"g", "false", "r9"}}}}));
  ASSERT_TRUE(r.ok()) << r.error().detail();
  ASSERT_EQ(r.value().secondary_exposures.size(), 1u);
  const SecondaryExposure& e = r.value().secondary_exposures[0];
  EXPECT_EQ(e.gate.as_str(), "g");
  EXPECT_EQ(e.gate_value.as_str(), "false");
  EXPECT_EQ(e.rule_id.as_str(), "r9");
}

TEST(StickyValuesJson, MapReadsWholeOrFails) {
  // An empty object is a valid map with no entries, unlike the empty array refused below.
  Result<UserPersistedValues> empty = StickyValues::map_from_json(json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  Result<UserPersistedValues> two = StickyValues::map_from_json({{"a", record()}, {"b", record({{"value", false}})}});
  ASSERT_TRUE(two.ok()) << two.error().detail();
  EXPECT_EQ(two.value().size(), 2u);
  EXPECT_FALSE(two.value().at("b").value);

  // In the first case "a" is a good record and "b" is 3: the one bad entry fails the whole read,
  // and no partial map is returned.
  for (const json& bad : {json{{"a", record()}, {"b", 3}}, json::array(), json(nullptr)}) {
    Result<UserPersistedValues> r = StickyValues::map_from_json(bad);
    EXPECT_FALSE(r.ok()) << bad.dump();
  }
  EXPECT_NE(StickyValues::map_from_json(json(nullptr)).error().detail().find("a map"), std::string::npos);
}

}  // namespace
}  // namespace tavrilo::eval
