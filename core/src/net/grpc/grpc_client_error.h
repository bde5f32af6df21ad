// What can go wrong between the client and the forward proxy.
#pragma once

#include <string>

namespace tavrilo::net {

class GrpcClientError {
 public:
  enum class Kind { LockFailure, AuthenticationFailure, ConnectionFailure, Status, InvalidSetting };

  static GrpcClientError LockFailure() { return {Kind::LockFailure, 0, {}}; }
  static GrpcClientError AuthenticationFailure(std::string s) { return {Kind::AuthenticationFailure, 0, std::move(s)}; }
  static GrpcClientError ConnectionFailure(std::string s) { return {Kind::ConnectionFailure, 0, std::move(s)}; }
  // A gRPC status code (grpc::StatusCode) and its message.
  static GrpcClientError Status(int code, std::string message) { return {Kind::Status, code, std::move(message)}; }
  // An unusable address or authentication mode.
  static GrpcClientError InvalidSetting(std::string s) { return {Kind::InvalidSetting, 0, std::move(s)}; }

  Kind kind() const { return kind_; }
  int status_code() const { return code_; }
  const std::string& text() const { return text_; }
  // "Failed to connect to GRPC Servers <text>", "GRPC error status <message>", ...
  std::string to_string() const;

 private:
  GrpcClientError(Kind kind, int code, std::string text) : kind_(kind), code_(code), text_(std::move(text)) {}
  Kind kind_;
  int code_;
  std::string text_;
};

}  // namespace tavrilo::net
