#pragma once

// Level-checked logging helpers. The message argument is only built when the level is on:
//
//   log_e(kTag, "Failed to lock spawned tasks for shutdown");
//   log_d(kTag, [&] { return "Spawning task " + tag; });   // lazy: lambda runs only if enabled
//   log_w_fmt(kTag, "Dropping {} events", n);               // fmt formatting, also lazy

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/output_logger.h"
#include "base/err.h"

namespace tavrilo {

template <class M>
inline void log_at(LogLevel level, std::string_view tag, M&& message) {
  if (!log_level_enabled(level)) return;
  if constexpr (std::is_invocable_v<M>) {
    log_message(tag, level, std::string_view(std::string(message())));
  } else {
    log_message(tag, level, std::string_view(message));
  }
}

template <class M>
inline void log_d(std::string_view tag, M&& message) {
  log_at(LogLevel::Debug, tag, std::forward<M>(message));
}
template <class M>
inline void log_i(std::string_view tag, M&& message) {
  log_at(LogLevel::Info, tag, std::forward<M>(message));
}
template <class M>
inline void log_w(std::string_view tag, M&& message) {
  log_at(LogLevel::Warn, tag, std::forward<M>(message));
}
template <class M>
inline void log_e(std::string_view tag, M&& message) {
  log_at(LogLevel::Error, tag, std::forward<M>(message));
}

// Logs the error's display text at `level`.
inline void log_err(LogLevel level, std::string_view tag, const TavriloErr& err) {
  if (log_level_enabled(level)) log_message(tag, level, err.to_string());
}

template <class... Args>
inline void log_fmt(LogLevel level, std::string_view tag, fmt::format_string<Args...> f,
                    Args&&... args) {
  if (!log_level_enabled(level)) return;
  log_message(tag, level, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
inline void log_d_fmt(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_fmt(LogLevel::Debug, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
inline void log_i_fmt(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_fmt(LogLevel::Info, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
inline void log_w_fmt(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_fmt(LogLevel::Warn, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
inline void log_e_fmt(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  log_fmt(LogLevel::Error, tag, f, std::forward<Args>(args)...);
}

}  // namespace tavrilo
