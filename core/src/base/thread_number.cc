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

namespace {

// The number plus one once taken, zero before: a constant-initialized thread-local is read
// without the guard of one that has a constructor.
thread_local size_t t_number_plus_one = 0;

size_t take_thread_number() {
  struct Held {
    size_t n = thread_numbers().take();
    ~Held() {
      t_number_plus_one = 0;
      thread_numbers().give_back(n);
    }
  };
  thread_local Held held;
  t_number_plus_one = held.n + 1;
  return held.n;
}

}  // namespace

size_t thread_number() {
  const size_t n = t_number_plus_one;
  return n != 0 ? n - 1 : take_thread_number();
}

}  // namespace tavrilo
