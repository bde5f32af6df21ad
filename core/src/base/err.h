#pragma once

// The one error type of the core, and Result<T> (a value or a TavriloErr).
//
//   Result<int> parse(std::string_view s) {
//     if (s.empty()) return TavriloErr::CustomError("empty");
//     return 42;
//   }
//   Result<void> f() { return {}; }            // success
//   auto r = parse("x"); if (!r.ok()) log(r.error().to_string());
//
// Every text form of an error (display, JSON) masks server secret keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrilo {

// A network failure, built by the network client. Kinds 3..6 carry the request URL first and
// the message last.
class NetworkError {
 public:
  enum class Kind : uint8_t {
    ShutdownError = 0,
    RequestTimedOut = 1,
    DisableNetworkOn = 2,
    SerializationError = 3,
    RequestFailed = 4,
    RetriesExhausted = 5,
    RequestNotRetryable = 6,
  };

  static NetworkError ShutdownError(std::string message);
  static NetworkError RequestTimedOut(std::string message);
  static NetworkError DisableNetworkOn(std::string message);
  static NetworkError SerializationError(std::string url, std::string message);
  static NetworkError RequestFailed(std::string url, std::optional<uint16_t> status,
                                    std::string message);
  static NetworkError RetriesExhausted(std::string url, std::optional<uint16_t> status,
                                       uint32_t attempts, std::string message);
  static NetworkError RequestNotRetryable(std::string url, std::optional<uint16_t> status,
                                          std::string message);

  Kind kind() const { return kind_; }
  // Empty for kinds 0..2.
  const std::string& url() const { return url_; }
  const std::string& message() const { return message_; }
  // Present only when the kind carries a status and the request got one.
  std::optional<uint16_t> status() const { return status_; }
  uint32_t attempts() const { return attempts_; }

  // The kind name, e.g. "RequestFailed".
  const char* name() const;
  // "RequestFailed: <url> None <message>", secret keys masked.
  std::string to_string() const;
  // The externally tagged JSON form, e.g. {"RequestFailed":["u",null,"m"]}, masked.
  void append_json(std::string& out) const;
  std::string debug_string() const;

  bool operator==(const NetworkError&) const = default;

 private:
  NetworkError(Kind kind, std::string url, std::optional<uint16_t> status, uint32_t attempts,
               std::string message)
      : kind_(kind),
        url_(std::move(url)),
        message_(std::move(message)),
        status_(status),
        attempts_(attempts) {}

  Kind kind_;
  std::string url_;
  std::string message_;
  std::optional<uint16_t> status_;
  uint32_t attempts_ = 0;
};

template <class T>
class Result;

class TavriloErr {
 public:
  // Declaration order is the variant index.
  enum class Kind : uint8_t {
    CustomError = 0,
    LockFailure,
    ThreadFailure,
    StackOverflowError,
    SharedInstanceFailure,
    ObservabilityClientFailure,
    UnstartedAdapter,
    IdListsAdapterFailedToInsertIdList,
    SpecsAdapterSkipPoll,
    DataStoreFailure,
    BytesNotImplemented,
    NetworkError,
    GrpcError,
    SerializationError,
    JsonParseError,
    ProtobufParseError,
    ChecksumFailure,
    ZstdDictCompressionError,
    GzipError,
    ZstdError,
    FileError,
    LogEventError,
    EvaluationError,
    InitializationError,
    ShutdownFailure,
    InvalidOperation,
    ScheduleFailure,
    TaskShutdownFailure,
    GCIRError,
  };
  static constexpr int kKindCount = 29;

  // Factories, one per variant.
  static TavriloErr CustomError(std::string s) { return {Kind::CustomError, std::move(s)}; }
  static TavriloErr LockFailure(std::string s) { return {Kind::LockFailure, std::move(s)}; }
  static TavriloErr ThreadFailure(std::string s) { return {Kind::ThreadFailure, std::move(s)}; }
  static TavriloErr StackOverflowError() { return {Kind::StackOverflowError, {}}; }
  static TavriloErr SharedInstanceFailure(std::string s) {
    return {Kind::SharedInstanceFailure, std::move(s)};
  }
  static TavriloErr ObservabilityClientFailure(std::string s) {
    return {Kind::ObservabilityClientFailure, std::move(s)};
  }
  static TavriloErr UnstartedAdapter(std::string s) {
    return {Kind::UnstartedAdapter, std::move(s)};
  }
  static TavriloErr IdListsAdapterFailedToInsertIdList() {
    return {Kind::IdListsAdapterFailedToInsertIdList, {}};
  }
  static TavriloErr SpecsAdapterSkipPoll(std::string adapter_name) {
    return {Kind::SpecsAdapterSkipPoll, std::move(adapter_name)};
  }
  static TavriloErr DataStoreFailure(std::string s) {
    return {Kind::DataStoreFailure, std::move(s)};
  }
  static TavriloErr BytesNotImplemented() { return {Kind::BytesNotImplemented, {}}; }
  static TavriloErr NetworkError(tavrilo::NetworkError e);
  static TavriloErr GrpcError(std::string s) { return {Kind::GrpcError, std::move(s)}; }
  static TavriloErr SerializationError(std::string s) {
    return {Kind::SerializationError, std::move(s)};
  }
  static TavriloErr JsonParseError(std::string what, std::string message) {
    return {Kind::JsonParseError, std::move(what), std::move(message)};
  }
  static TavriloErr ProtobufParseError(std::string what, std::string message) {
    return {Kind::ProtobufParseError, std::move(what), std::move(message)};
  }
  static TavriloErr ChecksumFailure(std::string s) {
    return {Kind::ChecksumFailure, std::move(s)};
  }
  static TavriloErr ZstdDictCompressionError(std::string s) {
    return {Kind::ZstdDictCompressionError, std::move(s)};
  }
  static TavriloErr GzipError(std::string s) { return {Kind::GzipError, std::move(s)}; }
  static TavriloErr ZstdError(std::string s) { return {Kind::ZstdError, std::move(s)}; }
  static TavriloErr FileError(std::string s) { return {Kind::FileError, std::move(s)}; }
  static TavriloErr LogEventError(std::string s) { return {Kind::LogEventError, std::move(s)}; }
  static TavriloErr EvaluationError(std::string s) {
    return {Kind::EvaluationError, std::move(s)};
  }
  static TavriloErr InitializationError(std::string s) {
    return {Kind::InitializationError, std::move(s)};
  }
  static TavriloErr ShutdownFailure(std::string s) {
    return {Kind::ShutdownFailure, std::move(s)};
  }
  static TavriloErr InvalidOperation(std::string s) {
    return {Kind::InvalidOperation, std::move(s)};
  }
  static TavriloErr ScheduleFailure(std::string s) {
    return {Kind::ScheduleFailure, std::move(s)};
  }
  static TavriloErr TaskShutdownFailure() { return {Kind::TaskShutdownFailure, {}}; }
  static TavriloErr GCIRError(std::string s) { return {Kind::GCIRError, std::move(s)}; }

  TavriloErr(const TavriloErr& other);
  TavriloErr& operator=(const TavriloErr& other);
  TavriloErr(TavriloErr&&) noexcept = default;
  TavriloErr& operator=(TavriloErr&&) noexcept = default;
  ~TavriloErr() = default;

  Kind kind() const { return kind_; }
  // The first text payload (empty for variants without one).
  const std::string& text() const { return text_; }
  // The second text of JsonParseError / ProtobufParseError.
  const std::string& detail() const { return detail_; }
  // Only for Kind::NetworkError.
  const tavrilo::NetworkError* network_error() const { return network_.get(); }

  // The variant name; for a network error, the kind's name ("RequestFailed").
  const char* name() const;
  // The display message, secret keys masked.
  std::string to_string() const;
  // Compact, externally tagged JSON, secret keys masked. Fails only if writing fails.
  Result<std::string> to_json_string() const;
  // to_json_string, or "" when writing failed.
  std::string json_string_or_empty() const;
  // LockFailure("x"), NetworkError(RequestFailed("u", None, "m")), StackOverflowError.
  std::string debug_string() const;

  bool operator==(const TavriloErr& other) const;

 private:
  TavriloErr(Kind kind, std::string text, std::string detail = {})
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string text_;
  std::string detail_;
  std::unique_ptr<tavrilo::NetworkError> network_;
};

// A value of T or a TavriloErr.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit
  Result(TavriloErr err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T take_value() { return std::move(std::get<0>(v_)); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const TavriloErr& error() const { return std::get<1>(v_); }
  TavriloErr take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, TavriloErr> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Success. User-provided, so `return {};` leaves the error's storage alone instead of
  // zeroing all of it on every successful return.
  Result() noexcept {}
  Result(TavriloErr err) : err_(std::move(err)) {}  // NOLINT: implicit

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const TavriloErr& error() const { return *err_; }
  TavriloErr take_error() { return std::move(*err_); }

 private:
  std::optional<TavriloErr> err_;
};

}  // namespace tavrilo
