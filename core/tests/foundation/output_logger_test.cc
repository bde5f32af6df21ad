/*
 * Tests the process-wide output logger and the text handling in front of it. A message passes the
 * level check, is cut to 400 characters, has its secret keys masked, and then goes to the provider
 * or, without one, to stderr. Because the logger is global state, tests that change it put back
 * level Warn with no provider at the end. Leases let several owners share the logger, with the
 * newest live one in force.
 */
#include "base/output_logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/logging_utils.h"

namespace tavrilo {
namespace {

struct Line {
  std::string level, tag, message;
};

// Stands in for a real provider and stores what it receives: lifecycle calls in one list, lines
// with their level in the other, so tests can check both order and content.
class RecordingProvider : public OutputLogProvider {
 public:
  void initialize() override { calls.push_back("initialize"); }
  void debug(std::string_view tag, std::string m) override { add("debug", tag, std::move(m)); }
  void info(std::string_view tag, std::string m) override { add("info", tag, std::move(m)); }
  void warn(std::string_view tag, std::string m) override { add("warn", tag, std::move(m)); }
  void error(std::string_view tag, std::string m) override { add("error", tag, std::move(m)); }
  void shutdown() override { calls.push_back("shutdown"); }

  std::vector<std::string> calls;
  std::vector<Line> lines;

 private:
  void add(const char* level, std::string_view tag, std::string m) {
    // The tag is a view that may not outlive the call, so it is copied into the line.
    lines.push_back({level, std::string(tag), std::move(m)});
  }
};

// Installs a fresh recording provider at Debug, the lowest LogLevel used here, so that a test sees
// its lines unless it raises the level itself.
class OutputLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<RecordingProvider>();
    initialize_output_logger(LogLevel::Debug, provider);
  }
  void TearDown() override {
    // Shutting down first ends the provider under test; the second call leaves a plain console
    // logger for the tests that follow.
    shutdown_output_logger();
    initialize_output_logger(LogLevel::Warn, nullptr);
  }
  std::shared_ptr<RecordingProvider> provider;
};

TEST(MaskSecretKeys, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // At most five bytes of the body stay in front of the stars, and a quote or space ends the body.
  // A prefix directly followed by another counts as a key with an empty body, hence two masks. In
  // the two-byte case a third character would end at byte 6, so the cut falls at byte 4.
  const Case cases[] = {
      {"no key here", "no key here"},
      {"\"secret-abcdefghijklmnopqrst\"", "\"secret-abcde*****\""},  // 20-char body
      {"secret-abc", "secret-abc*****"},                            // 3-char body stays whole
      {"secret- tail", "secret-***** tail"},                        // prefix only
      {"secret-", "secret-*****"},
      {"a secret-12345 b secret-6789012 c", "a secret-12345***** b secret-67890***** c"},
      {"secret-secret-abcdefg", "secret-*****secret-abcde*****"},
      // Multibyte body: cut at a character boundary at or below 5 bytes, never inside.
      {"secret-\xC3\xA9\xC3\xA9\xC3\xA9x", "secret-\xC3\xA9\xC3\xA9*****"},
      {"secret-ab\xE6\x97\xA5\xE6\x9C\xAC", "secret-ab\xE6\x97\xA5*****"},
      {"secret-\xF0\x9D\x9F\x98\xF0\x9D\x9F\x98", "secret-\xF0\x9D\x9F\x98*****"},  // math digits
      {"Secret-abcdefg", "Secret-abcdefg"},  // the prefix is case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_keys(c.in), c.out) << c.in;
}

TEST(TruncateLogMessage, Edges) {
  // Exactly 400 characters is still within the limit; one more triggers the cut.
  EXPECT_FALSE(truncate_log_message(std::string(400, 'a')).has_value());
  auto cut = truncate_log_message(std::string(401, 'a'));
  ASSERT_TRUE(cut.has_value());
  // The marker is 14 characters long and counts towards the limit: 386 + 14 = 400.
  EXPECT_EQ(*cut, std::string(386, 'a') + "...[TRUNCATED]");
  EXPECT_EQ(cut->size(), 400u);
  // 400 two-byte characters (800 bytes) are 400 characters: whole.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
  EXPECT_FALSE(truncate_log_message(wide).has_value());
  wide += "\xC3\xA9";
  cut = truncate_log_message(wide);
  ASSERT_TRUE(cut.has_value());
  // The limit counts characters, so the kept part is 386 * 2 = 772 bytes.
  EXPECT_EQ(cut->substr(0, 772), wide.substr(0, 772));  // 386 whole characters
  EXPECT_EQ(cut->substr(772), "...[TRUNCATED]");
  EXPECT_FALSE(truncate_log_message(std::string(31, 'a')).has_value());
}

TEST_F(OutputLoggerTest, ProviderGetsTruncatedMaskedLineOfItsLevel) {
  EXPECT_EQ(provider->calls, std::vector<std::string>{"initialize"});
  // This is 390 + 1 + 17 = 408 characters, and the key starts after the cut at 386, so no trace of
  // it is left.
  std::string msg = std::string(390, 'x') + " secret-abcdefghij";
  log_message("Tag", LogLevel::Error, msg);
  log_message("Other", LogLevel::Info, "short secret-abcdefghij");
  ASSERT_EQ(provider->lines.size(), 2u);
  EXPECT_EQ(provider->lines[0].level, "error");
  EXPECT_EQ(provider->lines[0].tag, "Tag");
  // Truncated first (the key is cut off), then masked.
  EXPECT_EQ(provider->lines[0].message, std::string(386, 'x') + "...[TRUNCATED]");
  EXPECT_EQ(provider->lines[1].level, "info");
  EXPECT_EQ(provider->lines[1].message, "short secret-abcde*****");
  // TearDown shuts down again, so a second shutdown has to be harmless.
  shutdown_output_logger();
  EXPECT_EQ(provider->calls.back(), "shutdown");
  EXPECT_FALSE(output_logger_initialized());
}

TEST_F(OutputLoggerTest, LevelChecks) {
  // Initializing again replaces the level that SetUp chose while the same provider goes on
  // recording.
  initialize_output_logger(LogLevel::Warn, provider);
  EXPECT_FALSE(log_level_enabled(LogLevel::Debug));
  EXPECT_FALSE(log_level_enabled(LogLevel::Info));
  EXPECT_TRUE(log_level_enabled(LogLevel::Warn));
  EXPECT_TRUE(log_level_enabled(LogLevel::Error));
  log_d("T", "dropped");
  log_i_fmt("T", "dropped {}", 1);
  // A callable can be given instead of a text; the string it returns becomes the message.
  log_w("T", [] { return std::string("kept"); });
  log_e_fmt("T", "kept {}", 2);
  ASSERT_EQ(provider->lines.size(), 2u);
  EXPECT_EQ(provider->lines[0].message, "kept");
  EXPECT_EQ(provider->lines[1].message, "kept 2");

  initialize_output_logger(LogLevel::None, provider);
  for (auto l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error}) {
    EXPECT_FALSE(log_level_enabled(l));
  }
  // None lets through none of the four line levels, yet the check for None itself is true.
  EXPECT_TRUE(log_level_enabled(LogLevel::None));
  // Without a level the logger falls back to Warn.
  initialize_output_logger(std::nullopt, nullptr);
  EXPECT_EQ(current_log_level(), LogLevel::Warn);
}

TEST(OutputLogger, ConsoleLineCarriesTargetAndMaskedMessage) {
  initialize_output_logger(LogLevel::Info, nullptr);
  // The capture has to begin before the lines are logged and end before they are examined.
  testing::internal::CaptureStderr();
  log_message("Runtime", LogLevel::Warn, "key secret-abcdefghij");
  log_message("Runtime", LogLevel::Debug, "not admitted");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WARN"), std::string::npos) << err;
  // The tag appears behind a "Tavrilo::" prefix, and masking applies on the console as it does for
  // a provider.
  EXPECT_NE(err.find("Tavrilo::Runtime: key secret-abcde*****\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("not admitted"), std::string::npos) << err;
  initialize_output_logger(LogLevel::Warn, nullptr);
}

TEST_F(OutputLoggerTest, ProviderReceivesNoLineBelowTheLevelEvenUnasked) {
  initialize_output_logger(LogLevel::Error, provider);
  // log_message is called without asking log_level_enabled first, so it must filter by itself.
  for (auto l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error}) log_message("T", l, "line");
  ASSERT_EQ(provider->lines.size(), 1u);
  EXPECT_EQ(provider->lines[0].level, "error");
}

// Two clients' leases: the newest is in force, ending one never silences the other, and each
// provider is shut down once, when its own lease ends.
TEST(OutputLoggerLease, NewestLiveLeaseIsInForceAndEachProviderEndsWithItsLease) {
  auto first = std::make_shared<RecordingProvider>();
  auto second = std::make_shared<RecordingProvider>();
  {
    OutputLoggerLease a(LogLevel::Info, first);
    // Held by pointer so that the newer lease can be ended and later destroyed while the older one
    // is still alive.
    auto b = std::make_unique<OutputLoggerLease>(LogLevel::Error, second);
    EXPECT_EQ(current_log_level(), LogLevel::Error);
    log_message("T", LogLevel::Error, "to second");
    b->end();
    b->end();  // once only
    EXPECT_EQ(second->calls, (std::vector<std::string>{"initialize", "shutdown"}));
    EXPECT_TRUE(output_logger_initialized());
    // Ending the newer lease brings back the older one's level and provider without initializing
    // that provider again.
    EXPECT_EQ(current_log_level(), LogLevel::Info);
    log_message("T", LogLevel::Info, "to first");
    // Destroying a lease that has already ended must not shut its provider down a second time.
    b.reset();
    EXPECT_EQ(second->calls.size(), 2u);
  }
  // Lease a was never ended by hand; leaving the block did it.
  EXPECT_EQ(first->calls, (std::vector<std::string>{"initialize", "shutdown"}));
  ASSERT_EQ(second->lines.size(), 1u);
  ASSERT_EQ(first->lines.size(), 1u);
  EXPECT_EQ(first->lines[0].message, "to first");
  EXPECT_FALSE(output_logger_initialized());

  // A later lease after all ended is in force again, with its own level.
  auto third = std::make_shared<RecordingProvider>();
  OutputLoggerLease c(LogLevel::Debug, third);
  log_message("T", LogLevel::Debug, "to third");
  ASSERT_EQ(third->lines.size(), 1u);
  c.end();
  // The line for the third provider must not have reached the two whose leases are over.
  EXPECT_TRUE(first->lines.size() == 1u && second->lines.size() == 1u);
  initialize_output_logger(LogLevel::Warn, nullptr);
}

TEST(LogLineLevel, FromStrAndNames) {
  struct Case {
    const char* text;
    std::optional<LogLineLevel> level;
  };
  // "warning" and "err" are aliases, and an upper-case name is accepted. Unknown and empty texts
  // give no level rather than a default.
  const Case cases[] = {
      {"trace", LogLineLevel::Trace}, {"debug", LogLineLevel::Debug}, {"log", LogLineLevel::Log},
      {"info", LogLineLevel::Info},   {"warn", LogLineLevel::Warn},   {"warning", LogLineLevel::Warn},
      {"error", LogLineLevel::Error}, {"err", LogLineLevel::Error},   {"WARN", LogLineLevel::Warn},
      {"fatal", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line_level_from_str(c.text), c.level) << c.text;
  EXPECT_STREQ(log_line_level_name(LogLineLevel::Trace), "Trace");
  EXPECT_STREQ(log_line_level_name(LogLineLevel::Warn), "Warn");
  EXPECT_STREQ(log_line_level_name(LogLineLevel::Error), "Error");
}

}  // namespace
}  // namespace tavrilo
