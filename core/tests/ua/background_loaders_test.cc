// The two background loads and the process-wide slots they fill. Every test
// starts with empty slots, whatever ran before it in the process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eval/ua/background_loaders.h"
#include "eval/ua/country_lookup.h"
#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/third_party_ua_parser.h"
#include "eval/ua/user_agent_parser.h"
#include "base/output_logger.h"
#include "runtime/runtime.h"
#include "support/capturing_log.h"

namespace tavrilo {
namespace {

using eval::CountryLookup;
using eval::ThirdPartyUserAgentParser;
using eval::UserAgentParser;

constexpr const char* kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

using tavrilo::testing::CapturingLog;

// Installs the capturing log as the process-wide logger at Debug level, so the loaders' progress
// lines are kept as well as their failures. The test holds a shared pointer to the same log and
// can read it after the loads; TearDown shuts the logger down.
std::shared_ptr<CapturingLog> capture_logs() {
  auto log = std::make_shared<CapturingLog>();
  initialize_output_logger(LogLevel::Debug, log);
  return log;
}

// The slots outlive a single test, so they are emptied on both sides: before, for whatever other
// suites left behind, and after, so that no later test finds a parser or table loaded here.
class BackgroundLoaders : public ::testing::Test {
 protected:
  void SetUp() override { empty_slots(); }
  // Runs after the locals of the test body are gone, so write locks taken there are already
  // released. The normal time-outs come back first, because empty_slots takes the same locks and
  // would otherwise wait by the shortened deadline of HeldSlotsFailAfterTheDeadline.
  void TearDown() override {
    eval::ua_parser_slot().lock.set_timeout(kLockTimeout);
    eval::country_lookup_slot().lock.set_timeout(kLockTimeout);
    empty_slots();
    shutdown_output_logger();
  }
  // Takes both write locks before it resets either pointer. If one lock times out, the assertion
  // returns at once and both slots keep their content. Fatal assertions need a function that
  // returns void, as this one does.
  static void empty_slots() {
    auto ua = write_lock_with_timeout(eval::ua_parser_slot().lock);
    auto country = write_lock_with_timeout(eval::country_lookup_slot().lock);
    ASSERT_TRUE(ua && country);
    eval::ua_parser_slot().parser.reset();
    eval::country_lookup_slot().data.reset();
  }
};

TEST_F(BackgroundLoaders, UserAgentParserLoadsOnce) {
  auto log = capture_logs();
  auto before = ThirdPartyUserAgentParser::get_text("os_name", kChrome);
  ASSERT_TRUE(before.error);
  // get_text tells why there is no value, while get_value_third_party turns the same failure into
  // a plain nullopt.
  EXPECT_EQ(ThirdPartyUserAgentParser::error_kind(*before.error), "parser_not_loaded");
  EXPECT_EQ(UserAgentParser::get_value_third_party("os_name", kChrome), std::nullopt);

  load_user_agent_parser();
  EXPECT_TRUE(log->has("ThirdPartyUserAgentParser: Loading User Agent Parser..."));
  EXPECT_TRUE(log->has("ThirdPartyUserAgentParser: User Agent Parser Successfully Loaded"));
  // Kept only to compare addresses: if the second load had built a new parser, the slot would no
  // longer hold this one.
  const eval::UaRegexParser* first = eval::ua_parser_slot().parser.get();

  load_user_agent_parser();
  EXPECT_TRUE(log->has("ThirdPartyUserAgentParser: Parser already loaded"));
  EXPECT_EQ(eval::ua_parser_slot().parser.get(), first);

  EXPECT_EQ(UserAgentParser::get_value_third_party("os_name", kChrome), "Windows");
  EXPECT_EQ(UserAgentParser::get_value_third_party("osversion", kChrome), "10.0.0");
  EXPECT_EQ(UserAgentParser::get_value_third_party("browser_name", kChrome), "Chrome");
  EXPECT_EQ(UserAgentParser::get_value_third_party("browserversion", kChrome), "120.0.0");
  EXPECT_EQ(UserAgentParser::get_value_first_party("browser_version", kChrome), "120.0.0.0");

  // A version with only a major part: three parts here, as written in the first-party parser.
  const char* major_only = "Luminary/70 CFNetwork/978.0.7 Darwin/18.5.0";
  EXPECT_EQ(UserAgentParser::get_value_third_party("browser_version", major_only), "70.0.0");
  EXPECT_EQ(UserAgentParser::get_value_first_party("browser_version", major_only), "70");

  // Counted just before the call, so one added line of any text is enough to fail the comparison
  // below.
  size_t lines = log->lines().size();
  auto unsupported = ThirdPartyUserAgentParser::get_text("OS_NAME", kChrome);
  // An unknown field is no error: both members stay empty, unlike the parser_not_loaded case
  // above. Field names are case-sensitive, which is why OS_NAME is unknown while os_name works.
  EXPECT_FALSE(unsupported.error);
  EXPECT_FALSE(unsupported.text);
  EXPECT_EQ(log->lines().size(), lines);  // no message for an unknown field

  // The first-party parser warns on one.
  EXPECT_EQ(UserAgentParser::get_value_first_party("OS_NAME", kChrome), std::nullopt);
  EXPECT_TRUE(log->has("FirstPartyUserAgentParser: Unsupported field: OS_NAME"));
}

TEST_F(BackgroundLoaders, CountryLookupLoadsOnce) {
  auto log = capture_logs();
  EXPECT_EQ(CountryLookup::get_value_from_ip("8.8.8.8").status, CountryLookup::Status::kNotLoaded);
  load_country_lookup();
  EXPECT_TRUE(log->has("CountryLookup:  Successfully Loaded"));
  load_country_lookup();
  EXPECT_TRUE(log->has("CountryLookup: Country Lookup already loaded"));

  CountryLookup::Value v = CountryLookup::get_value_from_ip("8.8.8.8");
  EXPECT_EQ(v.status, CountryLookup::Status::kOk);
  EXPECT_EQ(v.country, "US");
  // The status speaks of the table, not of the input. Once the table is loaded, text that is no
  // address still gives kOk, just without a country.
  v = CountryLookup::get_value_from_ip("garbage");
  EXPECT_EQ(v.status, CountryLookup::Status::kOk);
  EXPECT_EQ(v.country, std::nullopt);
}

TEST_F(BackgroundLoaders, LoadsRunAsTaggedRuntimeTasks) {
  auto log = capture_logs();
  auto runtime = TavriloRuntime::create();
  Result<TaskId> ua = spawn_user_agent_parser_load(*runtime);
  Result<TaskId> country = spawn_country_lookup_load(*runtime);
  // This proves only that both tasks were accepted. Their results may be read only after the waits
  // below.
  ASSERT_TRUE(ua.ok() && country.ok());
  // A finished task has already left the map, so wait by tag rather than by handle.
  runtime->await_tasks_with_tag_blocking(kCountryLookupLoadTag);
  EXPECT_EQ(CountryLookup::get_value_from_ip("193.0.6.139").country, "NL");
  runtime->await_tasks_with_tag_blocking(kUserAgentParserLoadTag);
  EXPECT_EQ(UserAgentParser::get_value_third_party("browser_name", kChrome), "Chrome");

  // A second load finds the parser and ends at once.
  Result<TaskId> again = spawn_user_agent_parser_load(*runtime);
  ASSERT_TRUE(again.ok());
  (void)runtime->await_join_handle_blocking(kUserAgentParserLoadTag, again.value());
  EXPECT_TRUE(log->has("ThirdPartyUserAgentParser: Parser already loaded"));
  // All three loads have been waited for by now, by tag or by handle, so no entry may be left in
  // the runtime's map.
  EXPECT_EQ(runtime->tracked_task_count(), 0u);
}

// A holder of the write lock past the deadline (five seconds, shortened here) makes
// readers and both loaders give up with their messages; nothing is loaded.
TEST_F(BackgroundLoaders, HeldSlotsFailAfterTheDeadline) {
  auto log = capture_logs();
  constexpr auto kDeadline = std::chrono::milliseconds(200);
  // The shorter deadline is set while the locks are free. The two write locks below are then taken
  // at once, and it is the threads started later that run into it.
  eval::ua_parser_slot().lock.set_timeout(kDeadline);
  eval::country_lookup_slot().lock.set_timeout(kDeadline);
  auto ua_write = write_lock_with_timeout(eval::ua_parser_slot().lock);
  auto country_write = write_lock_with_timeout(eval::country_lookup_slot().lock);
  ASSERT_TRUE(ua_write && country_write);

  auto started = std::chrono::steady_clock::now();
  ThirdPartyUserAgentParser::Value ua;
  CountryLookup::Value country{};
  // The waiting has to happen on other threads, since this one holds both locks. Run side by side,
  // the four calls take about one deadline together instead of one after another.
  std::thread threads[] = {
      std::thread(load_user_agent_parser),
      std::thread(load_country_lookup),
      std::thread([&] { ua = ThirdPartyUserAgentParser::get_text("os_name", kChrome); }),
      std::thread([&] { country = CountryLookup::get_value_from_ip("8.8.8.8"); }),
  };
  // The lambdas write ua and country by reference without a lock, so both may be read only after
  // the join.
  for (auto& t : threads) t.join();
  // Only a lower bound is checked, because a busy machine can stretch the wait by any amount.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kDeadline);

  ASSERT_TRUE(ua.error);
  EXPECT_EQ(ThirdPartyUserAgentParser::error_kind(*ua.error), "lock_failure");
  EXPECT_EQ(country.status, CountryLookup::Status::kLockFailure);
  EXPECT_TRUE(log->has(
      "ThirdPartyUserAgentParser: Failed to acquire read lock on parser: Failed to lock PARSER"));
  EXPECT_TRUE(log->has("CountryLookup: Failed to acquire read lock on country lookup: Failed to "
                       "lock COUNTRY_LOOKUP_DATA"));
  // Both slots can be read directly here: this thread still holds their write locks and the loader
  // threads have ended.
  EXPECT_FALSE(eval::ua_parser_slot().parser);
  EXPECT_FALSE(eval::country_lookup_slot().data);
}

}  // namespace
}  // namespace tavrilo
