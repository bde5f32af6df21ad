#include "console_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "events/builtin_observers.h"
#include "observability/ops_stats.h"
#include "base/output_logger.h"

namespace tavrilo::napi {
namespace {

class LineSink : public OutputLogProvider {
 public:
  void initialize() override {}
  void debug(std::string_view, std::string) override {}
  void info(std::string_view, std::string) override {}
  void warn(std::string_view, std::string) override {}
  void error(std::string_view tag, std::string message) override { lines.push_back(std::string(tag) + ": " + message); }
  void shutdown() override {}
  std::vector<std::string> lines;
};

class ConsoleCaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    initialize_output_logger(LogLevel::Error, sink_);
    entry_->enabled = true;
    entry_->allowed_levels = {LogLineLevel::Warn, LogLineLevel::Error};
    entry_->ops = ops_;
    events::ConsoleCaptureRegistry::global().register_entry("secret-capture", entry_);
  }
  // Lines go back to standard error for the tests that run after these in this process.
  void TearDown() override { initialize_output_logger(std::nullopt, nullptr); }

  std::vector<ConsoleCaptureEvent> sent() {
    std::vector<ConsoleCaptureEvent> out;
    while (auto r = receiver_.try_recv()) {
      if (auto* e = std::get_if<OpsStatsEvent>(&*r)) {
        if (auto* c = std::get_if<ConsoleCaptureEvent>(e)) out.push_back(*c);
      }
    }
    return out;
  }

  std::shared_ptr<LineSink> sink_ = std::make_shared<LineSink>();
  std::shared_ptr<OpsStatsForInstance> ops_ = std::make_shared<OpsStatsForInstance>();
  OpsStatsReceiver receiver_ = ops_->subscribe();
  std::shared_ptr<events::ConsoleCaptureEntry> entry_ = std::make_shared<events::ConsoleCaptureEntry>();
};

TEST_F(ConsoleCaptureTest, AllowedLineKeepsItsLevelTextPartsStackAndTime) {
  capture_log_line("WARN", {"disk", "almost full"}, "secret-capture", "at main", 1234);
  std::vector<ConsoleCaptureEvent> events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "WARN");
  EXPECT_EQ(events[0].payload, (std::vector<std::string>{"disk", "almost full"}));
  EXPECT_EQ(events[0].stack_trace, "at main");
  EXPECT_EQ(events[0].timestamp_ms, 1234u);
  ASSERT_NE(events[0].user, nullptr);
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(ConsoleCaptureTest, DroppedLinesAndWhatTheyLog) {
  struct Case {
    const char* level;
    std::vector<std::string> parts;
    const char* sdk_key;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"warn", {"ok", "from [Tavrilo] itself"}, "secret-capture", {}},
      {"error", {"Tavrilo::Network failed"}, "secret-capture", {}},
      {"warn", {"no client"}, "secret-nobody", {}},
      {"loud", {"x"}, "secret-capture", {"ConsoleCaptureRegistry: Failed to parse log level: loud"}},
      {"info", {"x"}, "secret-capture", {"ConsoleCaptureRegistry: Log level not allowed: Info"}},
  };
  for (const Case& c : cases) {
    sink_->lines.clear();
    capture_log_line(c.level, c.parts, c.sdk_key, std::nullopt, 1);
    EXPECT_TRUE(sent().empty()) << c.level << " " << c.parts[0];
    EXPECT_EQ(sink_->lines, c.logged) << c.level << " " << c.parts[0];
  }
}

TEST_F(ConsoleCaptureTest, DisabledOrGoneClientTakesNothingSilently) {
  entry_->enabled = false;
  capture_log_line("error", {"x"}, "secret-capture", std::nullopt, 1);
  entry_.reset();
  capture_log_line("error", {"x"}, "secret-capture", std::nullopt, 1);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(sink_->lines.empty());
}

}  // namespace
}  // namespace tavrilo::napi
