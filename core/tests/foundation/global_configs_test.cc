/*
 * Exercises GlobalConfigs: sampling by context, the per-key shared instances, and typed reads of
 * SDK config values. Sampling is random, so rates of 0 and 10000 are checked exactly and the rates
 * between them by counting many draws. Most tests build their own object and leave the shared
 * instances alone.
 */
#include "specs/global_configs.h"

#include <gtest/gtest.h>

namespace tavrilo {
namespace {

// Counts how many of the draws were sampled, so a rate can be compared with a share of the total.
int sampled(GlobalConfigs& c, std::string_view context, int draws) {
  int n = 0;
  for (int i = 0; i < draws; ++i) n += c.should_sample(context) ? 1 : 0;
  return n;
}

TEST(GlobalConfigs, SamplingRates) {
  GlobalConfigs c;
  EXPECT_EQ(sampled(c, "initialize", 2000), 2000);  // 10000: always
  ASSERT_TRUE(c.set_diagnostics_sampling_rate("never", 0));
  EXPECT_EQ(sampled(c, "never", 2000), 0);
  // Unknown contexts use 100 per 10,000: about 1 in 100.
  int n = sampled(c, "unknown_context", 100000);
  // The mean is 1,000 of 100,000 with a standard deviation near 31, so these bounds lie over six
  // deviations out and chance failures are negligible.
  EXPECT_GT(n, 800);
  EXPECT_LT(n, 1200);
  EXPECT_EQ(c.get_diagnostics_sampling_rate("dcs"), 1000);
  EXPECT_EQ(c.get_diagnostics_sampling_rate("get_id_list"), 100);
}

// The lock-free answer for API calls follows both writers, as should_sample("api_call") does.
TEST(GlobalConfigs, ApiCallSamplingFollowsItsRate) {
  GlobalConfigs c;
  auto api_calls = [&](int draws) {
    int n = 0;
    for (int i = 0; i < draws; ++i) n += c.should_sample_api_call() ? 1 : 0;
    return n;
  };
  const int by_default = api_calls(100000);  // 100 per 10,000
  EXPECT_GT(by_default, 800);
  EXPECT_LT(by_default, 1200);
  ASSERT_TRUE(c.set_diagnostics_sampling_rate("api_call", 10000));
  EXPECT_EQ(api_calls(2000), 2000);
  // The batch setter has to reach the lock-free answer too, here taking it from always to never.
  ASSERT_TRUE(c.set_diagnostics_sampling_rates({{"api_call", 0}, {"dcs", 5}}));
  EXPECT_EQ(api_calls(2000), 0);
  EXPECT_EQ(sampled(c, "api_call", 2000), 0);
}

TEST(GlobalConfigs, RandomUnitIsInRange) {
  for (int i = 0; i < 10000; ++i) {
    double d = thread_random_unit();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
}

TEST(GlobalConfigs, InstancesAreSharedPerKey) {
  auto a = GlobalConfigs::get_instance("secret-key-one");
  auto b = GlobalConfigs::get_instance("secret-key-one");
  auto c = GlobalConfigs::get_instance("secret-key-two");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ASSERT_TRUE(a->set_sdk_flag("flag", true));
  // A flag set through one handle shows through the other, so both refer to the same state.
  EXPECT_EQ(b->get_sdk_flag("flag"), true);
  EXPECT_FALSE(c->get_sdk_flag("flag"));
}

TEST(GlobalConfigs, SdkConfigViews) {
  GlobalConfigs c;
  ASSERT_TRUE(c.set_sdk_config("sampling_mode", DynamicValue::from_str("on")));
  ASSERT_TRUE(c.set_sdk_config("sec_expo_number", DynamicValue::from_f64(12.5)));
  EXPECT_EQ(c.get_sdk_config_str("sampling_mode"), "on");
  EXPECT_EQ(c.get_sdk_config_number("sec_expo_number"), 12.5);
  // A string value has no number view: the result is empty, as it is for a missing key.
  EXPECT_FALSE(c.get_sdk_config_number("sampling_mode"));
  EXPECT_FALSE(c.get_sdk_config_value("missing"));
}

}  // namespace
}  // namespace tavrilo
