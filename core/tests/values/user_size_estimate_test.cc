#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "values/user.h"

namespace tavrilo {
namespace {

std::atomic<int> g_estimates{0};

uint64_t counted_estimate(const UserData& d) {
  g_estimates.fetch_add(1);
  return d.email ? 100 : 10;
}

// The figure is worked out once per record, shared by copies of the handle
// and by threads asking at once, and worked out again after a change.
TEST(TavriloUserSizeEstimate, KeptUntilTheRecordChanges) {
  g_estimates = 0;
  TavriloUser user = TavriloUser::new_empty();
  std::vector<std::thread> threads;
  std::vector<uint64_t> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = user.size_estimate(counted_estimate); });
  }
  for (auto& t : threads) t.join();
  for (uint64_t s : seen) EXPECT_EQ(s, 10u);
  const int after_threads = g_estimates.load();
  EXPECT_GE(after_threads, 1);
  TavriloUser copy = user;
  EXPECT_EQ(copy.size_estimate(counted_estimate), 10u);
  EXPECT_EQ(g_estimates.load(), after_threads);

  copy.data_mut().email = DynamicValue::from_str("a@b.c");
  EXPECT_EQ(copy.size_estimate(counted_estimate), 100u);
  EXPECT_EQ(user.size_estimate(counted_estimate), 10u);
  user.data_mut().email = DynamicValue::from_str("a@b.c");  // sole holder: changed in place
  EXPECT_EQ(user.size_estimate(counted_estimate), 100u);
  EXPECT_EQ(g_estimates.load(), after_threads + 2);
}

}  // namespace
}  // namespace tavrilo
