#include "base/output_logger.h"

#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/hashing.h"
#include "base/timed_lock.h"

namespace tavrilo {
namespace {

constexpr std::string_view kKeyPrefix = "secret-";
constexpr std::string_view kTruncatedSuffix = "...[TRUNCATED]";
constexpr size_t kMaxLogChars = 400;
constexpr size_t kKeptLogChars = 386;
constexpr size_t kMinCountedBytes = 32;
constexpr size_t kVisibleKeyBytes = 5;

struct LoggerState {
  TimedRwLock lock;
  LogLevel level = LogLevel::Warn;  // guarded by lock
  std::shared_ptr<OutputLogProvider> provider;  // guarded by lock
  bool initialized = false;  // guarded by lock
  struct Lease {
    uint64_t id;
    LogLevel level;
    std::shared_ptr<OutputLogProvider> provider;
  };
  std::vector<Lease> leases;  // oldest first; guarded by lock
  uint64_t in_force = 0;       // the lease whose settings are in force, 0 for none; guarded by lock
  uint64_t next_lease = 1;     // guarded by lock
  // Mirror of `level` so level checks on hot paths need no lock.
  std::atomic<uint8_t> level_mirror{static_cast<uint8_t>(LogLevel::Warn)};
};

LoggerState& state() {
  // Never destroyed: worker threads may log while the process exits.
  static LoggerState* s = new LoggerState();
  return *s;
}

bool is_alphanumeric(uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (cp == 0xFFFD) return false;
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void write_console(std::string_view tag, LogLevel level, std::string_view message) {
  static const bool color = isatty(STDERR_FILENO) == 1;
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  const char* on = "";
  const char* off = "";
  if (color) {
    off = "\x1b[0m";
    switch (level) {
      case LogLevel::Error: on = "\x1b[31m"; break;
      case LogLevel::Warn: on = "\x1b[33m"; break;
      case LogLevel::Info: on = "\x1b[32m"; break;
      default: on = "\x1b[34m"; break;
    }
  }
  std::string line;
  line.reserve(64 + tag.size() + message.size());
  line += stamp;
  line += ' ';
  line += on;
  line += log_level_name(level);
  line += off;
  line += " Tavrilo::";
  line += tag;
  line += ": ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

int log_level_rank(LogLevel level) {
  switch (level) {
    case LogLevel::None: return 0;
    case LogLevel::Error: return 1;
    case LogLevel::Warn: return 2;
    case LogLevel::Info: return 3;
    case LogLevel::Debug: return 4;
  }
  return 0;
}

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::None: return "NONE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "NONE";
}

bool log_level_enabled(LogLevel level) {
  auto current = static_cast<LogLevel>(state().level_mirror.load(std::memory_order_relaxed));
  return log_level_rank(current) >= log_level_rank(level);
}

LogLevel current_log_level() {
  return static_cast<LogLevel>(state().level_mirror.load(std::memory_order_relaxed));
}

std::optional<std::string> truncate_log_message(std::string_view message) {
  if (message.size() < kMinCountedBytes || message.size() <= kMaxLogChars) return std::nullopt;
  size_t chars = 0;
  size_t cut = 0;
  for (size_t i = 0; i < message.size();) {
    if (chars == kKeptLogChars) cut = i;
    utf8_next(message, i);
    if (++chars > kMaxLogChars) break;
  }
  if (chars <= kMaxLogChars) return std::nullopt;
  std::string out(message.substr(0, cut));
  out += kTruncatedSuffix;
  return out;
}

std::string mask_secret_keys(std::string_view text) {
  size_t at = text.find(kKeyPrefix);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  while (at != std::string_view::npos) {
    size_t piece_start = at + kKeyPrefix.size();
    size_t next = text.find(kKeyPrefix, piece_start);
    std::string_view piece =
        text.substr(piece_start, next == std::string_view::npos ? std::string_view::npos
                                                                 : next - piece_start);
    size_t body_end = 0;
    size_t kept_end = 0;  // last character boundary within the visible bytes
    while (body_end < piece.size()) {
      size_t pos = body_end;
      if (!is_alphanumeric(utf8_next(piece, pos))) break;
      body_end = pos;
      if (body_end <= kVisibleKeyBytes) kept_end = body_end;
    }
    out += kKeyPrefix;
    out += piece.substr(0, kept_end);
    out += "*****";
    out += piece.substr(body_end);
    at = next;
  }
  return out;
}

void log_message(std::string_view tag, LogLevel level, std::string_view message) {
  // Lines below the level in force reach no sink, whatever the caller checked.
  if (level == LogLevel::None || !log_level_enabled(level)) return;
  std::optional<std::string> truncated = truncate_log_message(message);
  std::string masked = mask_secret_keys(truncated ? std::string_view(*truncated) : message);
  LoggerState& s = state();
  {
    auto guard = read_lock_with_timeout(s.lock);
    if (guard) {
      if (s.provider) {
        switch (level) {
          case LogLevel::Debug: s.provider->debug(tag, std::move(masked)); break;
          case LogLevel::Info: s.provider->info(tag, std::move(masked)); break;
          case LogLevel::Warn: s.provider->warn(tag, std::move(masked)); break;
          case LogLevel::Error: s.provider->error(tag, std::move(masked)); break;
          case LogLevel::None: break;
        }
        return;
      }
    } else {
      std::fputs("[Tavrilo] Failed to acquire read lock for logger: Failed to lock LOGGER_STATE\n",
                 stderr);
    }
  }
  write_console(tag, level, masked);
}

namespace {

void put_in_force(LoggerState& s, LogLevel level, std::shared_ptr<OutputLogProvider> provider, uint64_t lease) {
  s.level = level;
  s.level_mirror.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
  s.provider = std::move(provider);
  s.in_force = lease;
}

void report_set_up_lock_miss() {
  std::fputs(
      "[Tavrilo] Failed to acquire write lock for initialize_output_logger: Failed to lock "
      "LOGGER_STATE\n",
      stderr);
}

}  // namespace

void initialize_output_logger(std::optional<LogLevel> level,
                              std::shared_ptr<OutputLogProvider> provider) {
  LoggerState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) {
    report_set_up_lock_miss();
    return;
  }
  if (provider) provider->initialize();
  put_in_force(s, level.value_or(LogLevel::Warn), std::move(provider), 0);
  s.initialized = true;
}

OutputLoggerLease::OutputLoggerLease(std::optional<LogLevel> level, std::shared_ptr<OutputLogProvider> provider) {
  LoggerState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) {
    report_set_up_lock_miss();
    return;
  }
  if (provider) provider->initialize();
  id_ = s.next_lease++;
  s.leases.push_back({id_, level.value_or(LogLevel::Warn), provider});
  put_in_force(s, level.value_or(LogLevel::Warn), std::move(provider), id_);
  s.initialized = true;
}

OutputLoggerLease::~OutputLoggerLease() { end(); }

void OutputLoggerLease::end() {
  LoggerState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) {
    std::fputs(
        "[Tavrilo] Failed to acquire write lock for shutdown_output_logger: Failed to lock "
        "LOGGER_STATE\n",
        stderr);
    return;
  }
  const uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  auto it = std::find_if(s.leases.begin(), s.leases.end(), [id](const auto& l) { return l.id == id; });
  if (it == s.leases.end()) return;
  std::shared_ptr<OutputLogProvider> provider = std::move(it->provider);
  s.leases.erase(it);
  const bool shared =
      std::any_of(s.leases.begin(), s.leases.end(), [&](const auto& l) { return l.provider == provider; });
  if (provider && !shared) provider->shutdown();
  if (s.in_force != id) return;
  if (!s.leases.empty()) {
    put_in_force(s, s.leases.back().level, s.leases.back().provider, s.leases.back().id);
  } else {
    put_in_force(s, s.level, nullptr, 0);
    s.initialized = false;
  }
}

void shutdown_output_logger() {
  LoggerState& s = state();
  auto guard = write_lock_with_timeout(s.lock);
  if (!guard) {
    std::fputs(
        "[Tavrilo] Failed to acquire write lock for shutdown_output_logger: Failed to lock "
        "LOGGER_STATE\n",
        stderr);
    return;
  }
  if (s.provider) s.provider->shutdown();
  s.initialized = false;
}

bool output_logger_initialized() {
  LoggerState& s = state();
  auto guard = read_lock_with_timeout(s.lock);
  return guard && s.initialized;
}

std::optional<LogLineLevel> log_line_level_from_str(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "trace") return LogLineLevel::Trace;
  if (lower == "debug") return LogLineLevel::Debug;
  if (lower == "log") return LogLineLevel::Log;
  if (lower == "info") return LogLineLevel::Info;
  if (lower == "warn" || lower == "warning") return LogLineLevel::Warn;
  if (lower == "error" || lower == "err") return LogLineLevel::Error;
  return std::nullopt;
}

const char* log_line_level_name(LogLineLevel level) {
  switch (level) {
    case LogLineLevel::Trace: return "Trace";
    case LogLineLevel::Debug: return "Debug";
    case LogLineLevel::Log: return "Log";
    case LogLineLevel::Info: return "Info";
    case LogLineLevel::Warn: return "Warn";
    case LogLineLevel::Error: return "Error";
  }
  return "Log";
}

}  // namespace tavrilo
