#pragma once

// The process-wide output logger. Callers ask log_level_enabled() before building a message
// (see logging_utils.h for the log_d/log_i/log_w/log_e helpers that do that).
// Lines go to the application's OutputLogProvider when one is installed, else to stderr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilo {

enum class LogLevel : uint8_t { None = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };
using OutputLogLevel = LogLevel;

// Verbosity rank: None 0, Error 1, Warn 2, Info 3, Debug 4.
int log_level_rank(LogLevel level);
const char* log_level_name(LogLevel level);  // "NONE", "DEBUG", ...

// The application's sink for log lines. Called with the logger's read lock held, so it must
// not call initialize_output_logger / shutdown_output_logger.
class OutputLogProvider {
 public:
  virtual ~OutputLogProvider() = default;
  virtual void initialize() = 0;
  virtual void debug(std::string_view tag, std::string message) = 0;
  virtual void info(std::string_view tag, std::string message) = 0;
  virtual void warn(std::string_view tag, std::string message) = 0;
  virtual void error(std::string_view tag, std::string message) = 0;
  virtual void shutdown() = 0;
};

// True when lines of `level` are written under the current level.
bool log_level_enabled(LogLevel level);

// Truncates, masks and delivers one line. `level` is Debug, Info, Warn or Error.
void log_message(std::string_view tag, LogLevel level, std::string_view message);

// Stores level (Warn when none) and provider; calls provider->initialize() first. The last
// call wins.
void initialize_output_logger(std::optional<LogLevel> level,
                              std::shared_ptr<OutputLogProvider> provider);
// Calls the provider's shutdown() and marks the logger as not set up. The level stays.
void shutdown_output_logger();
bool output_logger_initialized();

// One client's use of the process-wide logger. The newest live lease's level and provider are
// in force; a lease's provider is initialized when the lease begins and shut down when it ends,
// unless another live lease holds the same provider. Once no lease is live the logger is not set
// up and lines go to the console at the level last in force. end() runs once; later calls and
// the destructor do nothing more.
class OutputLoggerLease {
 public:
  OutputLoggerLease(std::optional<LogLevel> level, std::shared_ptr<OutputLogProvider> provider);
  ~OutputLoggerLease();
  OutputLoggerLease(const OutputLoggerLease&) = delete;
  OutputLoggerLease& operator=(const OutputLoggerLease&) = delete;
  void end();

 private:
  uint64_t id_ = 0;  // 0 once ended; guarded by the logger's lock
};
LogLevel current_log_level();

// Server secret keys in `text`: "secret-" plus at most 5 bytes of the key body (cut at a
// character boundary), then "*****".
std::string mask_secret_keys(std::string_view text);

// Messages of 32 bytes or more with over 400 characters become 386 characters plus
// "...[TRUNCATED]". Returns nullopt when `message` stays whole.
std::optional<std::string> truncate_log_message(std::string_view message);

// Console (JavaScript console method) levels, as named by tavriloCaptureLogLine callers.
enum class LogLineLevel : uint8_t { Trace = 0, Debug = 1, Log = 2, Info = 3, Warn = 4, Error = 5 };
// "trace", "debug", "log", "info", "warn"/"warning", "error"/"err", after ASCII lower-casing.
std::optional<LogLineLevel> log_line_level_from_str(std::string_view text);
// "Trace", "Debug", "Log", "Info", "Warn", "Error".
const char* log_line_level_name(LogLineLevel level);

}  // namespace tavrilo
