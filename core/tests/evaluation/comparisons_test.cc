/*
 * Pins the comparison helpers at their edges, calling each one directly without specs or a user.
 */
#include "eval/comparisons.h"

#include <gtest/gtest.h>

namespace tavrilo::eval {
namespace {

TEST(ComparisonsTest, Versions) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> want;
  };
  // Missing parts count as 0, a suffix after a dash is ignored and spaces are skipped. A part that
  // is empty, not numeric or above 2^127 - 1 makes the versions incomparable, which gives nullopt.
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.2.3-beta", "1.2.3", 0},
      {"1.10", "1.9", 1},
      {"1.2.3", "1.2.4", -1},
      {" 2 . 0", "2", 0},
      {"+1.2", "1.2", 0},
      {"1.x", "2", std::nullopt},
      {"1..2", "1.0.2", std::nullopt},
      {"", "0", std::nullopt},
      {"170141183460469231731687303715884105727", "1", 1},
      {"170141183460469231731687303715884105728", "1", std::nullopt},
      {"1.2-rc.x", "1.2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(ComparisonsTest, SecondsBecomeMillis) {
  EXPECT_EQ(time_to_millis(1700000000), 1700000000000);
  // The last value taken as seconds; one more is already read as milliseconds and stays unchanged.
  EXPECT_EQ(time_to_millis(9999999999), 9999999999000);
  EXPECT_EQ(time_to_millis(10000000000), 10000000000);
  EXPECT_EQ(time_to_millis(-5), -5000);
}

TEST(ComparisonsTest, SameDay) {
  EXPECT_TRUE(same_epoch_day(1704067200000, 1704153599999));   // 2024-01-01 00:00 and 23:59:59.999
  EXPECT_FALSE(same_epoch_day(1704153599999, 1704153600000));  // across midnight
}

TEST(ComparisonsTest, FormatsUnsigned) {
  // Exactly the 20 digits of the largest value, without a terminator.
  char buf[20];
  EXPECT_EQ(format_u64(0, buf), "0");
  EXPECT_EQ(format_u64(18446744073709551615ULL, buf), "18446744073709551615");
}

}  // namespace
}  // namespace tavrilo::eval
