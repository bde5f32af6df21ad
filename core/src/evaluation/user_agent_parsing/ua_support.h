// Logging and timed-lock glue used by the user-agent parsers, the country
// lookup and their loaders.
// TODO(ua): stand-in until the shared logger and timed locks land.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tavrilo::eval::ua_support {

enum class Level { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

inline bool log_enabled(Level level) { return level >= Level::kWarn; }

inline void log(std::string_view tag, Level level, std::string_view message) {
  if (!log_enabled(level)) return;
  std::fprintf(stderr, "[Tavrilo] %.*s: %.*s\n", static_cast<int>(tag.size()), tag.data(),
               static_cast<int>(message.size()), message.data());
}

using RwLock = std::shared_timed_mutex;
constexpr auto kLockTimeout = std::chrono::seconds(5);

inline std::shared_lock<RwLock> read_lock(RwLock& m) {
  return std::shared_lock<RwLock>(m, kLockTimeout);
}
inline std::unique_lock<RwLock> write_lock(RwLock& m) {
  return std::unique_lock<RwLock>(m, kLockTimeout);
}

}  // namespace tavrilo::eval::ua_support
