/*
 * Forwards the engine's level checks and messages to the base logger, casting levels by number, so
 * both enums must agree.
 */
#include "eval/eval_log.h"

#include "base/output_logger.h"

namespace tavrilo::eval {

bool eval_log_enabled(EvalLogLevel level) { return log_level_enabled(static_cast<LogLevel>(level)); }

void eval_log(EvalLogLevel level, std::string_view tag, std::string_view message) {
  log_message(tag, static_cast<LogLevel>(level), message);
}

}  // namespace tavrilo::eval
