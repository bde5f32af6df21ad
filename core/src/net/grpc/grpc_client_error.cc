/*
 * Words an error as a fixed phrase for its kind, followed by text_ except for LockFailure; the
 * numeric status code is left out and is read through status_code().
 */
#include "net/grpc/grpc_client_error.h"

namespace tavrilo::net {

std::string GrpcClientError::to_string() const {
  switch (kind_) {
    case Kind::LockFailure: return "Failed to acquire lock";
    case Kind::AuthenticationFailure: return "Failed to authenticate with server " + text_;
    case Kind::ConnectionFailure: return "Failed to connect to GRPC Servers " + text_;
    case Kind::Status: return "GRPC error status " + text_;
    case Kind::InvalidSetting: return "Invalid gRPC client setting " + text_;
  }
  return text_;
}

}  // namespace tavrilo::net
