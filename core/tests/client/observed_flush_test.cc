#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include "client/client.h"

namespace tavrilo {
namespace {

using namespace std::chrono_literals;

// A flush with nothing to send can end before its caller has moved on; repeated
// calls must each come back within their deadline.
TEST(ObservedFlush, RepeatedFlushesWithNothingQueuedReturn) {
  auto o = std::make_shared<TavriloOptions>();
  o->disable_network = true;
  o->output_log_level = LogLevel::None;
  auto c = Tavrilo::create("secret-observed-flush", o);
  (void)c->initialize_with_details();
  auto calls = std::async(std::launch::async, [&] {
    int ok = 0;
    for (int i = 0; i < 5; ++i) ok += c->flush_http_queue(100ms).is_success ? 1 : 0;
    return ok;
  });
  if (calls.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "flush_http_queue did not return";
    std::_Exit(1);  // the stuck call cannot be unwound
  }
  EXPECT_EQ(calls.get(), 5);
  EXPECT_TRUE(c->shutdown_with_timeout().ok());
}

}  // namespace
}  // namespace tavrilo
