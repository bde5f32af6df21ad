#include "base/thread_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tavrilo {
namespace {

// Threads alive together never share a number; once they end, a new thread
// takes one of theirs rather than a higher one.
TEST(ThreadNumber, LiveThreadsHoldDistinctNumbersAndEndedOnesAreReused) {
  constexpr int kThreads = 12;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<size_t> numbers;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      const size_t n = thread_number();
      EXPECT_EQ(thread_number(), n);
      std::unique_lock lk(mu);
      numbers.push_back(n);
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    });
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return numbers.size() == kThreads; });
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<size_t>(numbers.begin(), numbers.end()).size(), size_t{kThreads});

  size_t later = 0;
  std::thread([&] { later = thread_number(); }).join();
  EXPECT_LE(later, *std::max_element(numbers.begin(), numbers.end()));
}

}  // namespace
}  // namespace tavrilo
