// Errors of the Node binding: a Node-API status plus a reason text, carried as values
// through every conversion and thrown to JavaScript only at the callback boundary.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrilo::napi {

// Statuses 0..22 keep their Node-API number; anything else maps to kUnknownStatus.
inline constexpr int kUnknownStatus = 1024;

class BindingError {
 public:
  BindingError(int status, std::string reason) : status_(normalize(status)), reason_(std::move(reason)) {}

  // From a plain text: generic failure.
  static BindingError from_reason(std::string reason) { return {napi_generic_failure, std::move(reason)}; }
  static BindingError panic() { return from_reason("Panic in async function"); }
  static BindingError invalid_arg(std::string reason) { return {napi_invalid_arg, std::move(reason)}; }
  static BindingError missing_field(std::string_view field) {
    return invalid_arg("Missing field `" + std::string(field) + "`");
  }

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }

  // Appends " on Record.key"; enclosing records call this innermost first.
  [[nodiscard]] BindingError on(std::string_view record, std::string_view key) && {
    reason_.append(" on ").append(record).append(".").append(key);
    return std::move(*this);
  }

  // "InvalidArg", "StringExpected", ...: the value of the thrown error's `code`.
  [[nodiscard]] std::string_view status_name() const;

  // Throws into JavaScript as an Error with message and code. Never throws in C++.
  void throw_js(napi_env env) const;
  // The same Error as a value (for rejecting a promise); null only when Node-API fails.
  [[nodiscard]] napi_value to_js(napi_env env) const;

 private:
  static int normalize(int status) { return status >= 0 && status <= 22 ? status : kUnknownStatus; }

  int status_;
  std::string reason_;
};

// A value or a BindingError.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Outcome(BindingError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT(implicit)

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  BindingError& error() & { return std::get<1>(v_); }
  BindingError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, BindingError> v_;
};

struct Unit {};
using Status = Outcome<Unit>;
inline Status ok_status() { return Unit{}; }

// Status of a raw Node-API call with the given reason when it failed.
inline Status check(napi_status st, std::string_view reason = {}) {
  if (st == napi_ok) return Unit{};
  return BindingError(st, std::string(reason));
}

}  // namespace tavrilo::napi

#define TAVRILO_NAPI_CONCAT_(a, b) a##b
#define TAVRILO_NAPI_CONCAT(a, b) TAVRILO_NAPI_CONCAT_(a, b)

// Returns the error of an Outcome expression from the enclosing function.
#define NAPI_TRY(expr)                                                    \
  do {                                                                    \
    auto&& tavrilo_try_ = (expr);                                         \
    if (!tavrilo_try_.ok()) return std::move(tavrilo_try_).error();       \
  } while (0)

// Declares `lhs` from the value of an Outcome expression, or returns its error.
#define NAPI_ASSIGN(lhs, expr) NAPI_ASSIGN_IMPL_(TAVRILO_NAPI_CONCAT(tavrilo_o_, __LINE__), lhs, expr)
#define NAPI_ASSIGN_IMPL_(tmp, lhs, expr)               \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) return std::move(tmp).error();         \
  lhs = std::move(tmp).value()

// As NAPI_ASSIGN, adding " on record.key" to a failure.
#define NAPI_ASSIGN_ON(lhs, expr, record, key) \
  NAPI_ASSIGN_ON_IMPL_(TAVRILO_NAPI_CONCAT(tavrilo_o_, __LINE__), lhs, expr, record, key)
#define NAPI_ASSIGN_ON_IMPL_(tmp, lhs, expr, record, key)              \
  auto tmp = (expr);                                                   \
  if (!tmp.ok()) return std::move(tmp).error().on(record, key);       \
  lhs = std::move(tmp).value()
