// Levelled log lines of the evaluation engine, built only when the level is on.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace tavrilo::eval {

enum class EvalLogLevel { Debug = 1, Info = 2, Warn = 3, Error = 4 };

[[nodiscard]] bool eval_log_enabled(EvalLogLevel level);
void eval_log(EvalLogLevel level, std::string_view tag, std::string_view message);

// `message` is a text or a callable giving one (built only when enabled).
template <class M>
inline void eval_log_at(EvalLogLevel level, std::string_view tag, M&& message) {
  if (!eval_log_enabled(level)) return;
  if constexpr (std::is_invocable_v<M>) {
    eval_log(level, tag, std::string(message()));
  } else {
    eval_log(level, tag, std::string_view(message));
  }
}
template <class M>
inline void elog_d(std::string_view tag, M&& m) { eval_log_at(EvalLogLevel::Debug, tag, static_cast<M&&>(m)); }
template <class M>
inline void elog_w(std::string_view tag, M&& m) { eval_log_at(EvalLogLevel::Warn, tag, static_cast<M&&>(m)); }
template <class M>
inline void elog_e(std::string_view tag, M&& m) { eval_log_at(EvalLogLevel::Error, tag, static_cast<M&&>(m)); }

}  // namespace tavrilo::eval
