#include "base/thread_number.h"

#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace tavrilo {

namespace {

class ThreadNumbers {
 public:
  size_t take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return next_++;
    const size_t n = free_.top();
    free_.pop();
    return n;
  }
  void give_back(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push(n);
  }

 private:
  std::mutex mu_;
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> free_;
  size_t next_ = 0;
};

// Never freed: a thread may end after static destruction.
ThreadNumbers& thread_numbers() {
  static ThreadNumbers* numbers = new ThreadNumbers;
  return *numbers;
}

}  // namespace

size_t thread_number() {
  struct Held {
    size_t n = thread_numbers().take();
    ~Held() { thread_numbers().give_back(n); }
  };
  thread_local Held held;
  return held.n;
}

}  // namespace tavrilo
