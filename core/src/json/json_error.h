#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace tavrilo::json {

// A reading failure. Readers over text carry the 1-based line and column of
// the input where it happened; the value-tree reader carries none (line 0).
struct JsonError {
  std::string message;
  size_t line = 0;
  size_t column = 0;

  bool has_position() const { return line != 0; }
  // "message at line L column C", or the bare message without a position.
  std::string to_string() const;
};

// Outcome of one reading step: ok, or an error. One pointer wide so that the
// success path costs nothing.
class [[nodiscard]] JsonStatus {
 public:
  JsonStatus() = default;
  static JsonStatus Ok() { return JsonStatus(); }
  explicit JsonStatus(JsonError error) : error_(std::make_unique<JsonError>(std::move(error))) {}

  bool ok() const { return error_ == nullptr; }
  const JsonError& error() const { return *error_; }
  JsonError take_error() { return std::move(*error_); }
  std::string to_string() const { return ok() ? std::string("ok") : error_->to_string(); }

 private:
  std::unique_ptr<JsonError> error_;
};

}  // namespace tavrilo::json

#define TAVRILO_JSON_TRY(expr)                            \
  do {                                                    \
    ::tavrilo::json::JsonStatus tavrilo_json_st_ = (expr); \
    if (!tavrilo_json_st_.ok()) return tavrilo_json_st_;  \
  } while (0)
