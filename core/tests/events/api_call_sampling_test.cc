#include <gtest/gtest.h>

#include <cmath>

#include "specs/global_configs.h"

namespace tavrilo::events {
namespace {

int sampled(double rate, int calls) {
  int n = 0;
  for (int i = 0; i < calls; ++i) n += sample_at_rate(rate) ? 1 : 0;
  return n;
}

TEST(ApiCallSampling, SamplesAtItsRatePerTenThousand) {
  struct Case {
    double rate;
    int calls, low, high;
  } cases[] = {
      {10000, 2000, 2000, 2000}, {20000, 500, 500, 500}, {0, 2000, 0, 0}, {-5, 500, 0, 0}, {NAN, 500, 0, 0},
      {100, 200000, 1700, 2300}, {5000, 100000, 48500, 51500}, {9990, 100000, 99800, 99980},
  };
  for (const Case& c : cases) {
    const int n = sampled(c.rate, c.calls);
    EXPECT_GE(n, c.low) << "rate " << c.rate;
    EXPECT_LE(n, c.high) << "rate " << c.rate;
  }
}

// A new rate holds from the very next call, whatever was drawn under the old one.
TEST(ApiCallSampling, ANewRateHoldsFromTheNextCall) {
  (void)sampled(0, 10);
  EXPECT_TRUE(sample_at_rate(10000));
  (void)sampled(1, 10);  // most likely a long pass drawn
  EXPECT_TRUE(sample_at_rate(10000));
  EXPECT_FALSE(sample_at_rate(0));
  EXPECT_TRUE(sample_at_rate(10000));
}

}  // namespace
}  // namespace tavrilo::events
