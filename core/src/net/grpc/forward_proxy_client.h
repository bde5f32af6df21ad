// The client side of the forward-proxy channel: one gRPC channel to the proxy address, in
// plain text or with TLS ("tls": the CA file verifies the proxy; "mtls": the client also
// shows its certificate), and the server-streaming call that reads the specs stream.
//
//   auto c = ForwardProxyClient::connect(settings);            // no traffic yet
//   if (auto* err = std::get_if<GrpcClientError>(&c)) ...
//   auto stream = std::get<0>(c)->stream_config_spec(request);
//   for (;;) {
//     ConfigSpecStream::Item item = co_await stream->next();  // cancellable
//     if (item.message) ...; else break;                      // error, or the server ended it
//   }
//
// A TLS setting that cannot be honoured fails connect; it never falls back to plain text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "net/grpc/forward_proxy_messages.h"
#include "net/grpc/grpc_client_error.h"

namespace tavrilo::net {

struct GrpcClientSettings {
  std::string address;  // "host:port", optionally behind "http://" or "https://"
  std::optional<std::string> authentication_mode;  // "tls", "mtls" or none
  std::optional<std::string> ca_cert_path;
  std::optional<std::string> client_cert_path;
  std::optional<std::string> client_key_path;
  std::optional<std::string> domain_name;  // the name the proxy's certificate is checked against
};

// Largest message accepted from the proxy (the HTTP body bound).
inline constexpr int kMaxReceiveMessageBytes = 256 << 20;

class ConfigSpecStream {
 public:
  struct Item {
    std::optional<ConfigSpecResponse> message;
    std::optional<GrpcClientError> error;  // neither set: the server ended the stream
  };
  struct State;

  explicit ConfigSpecStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ConfigSpecStream();  // cancels the call
  ConfigSpecStream(const ConfigSpecStream&) = delete;
  ConfigSpecStream& operator=(const ConfigSpecStream&) = delete;

  // The next message, or how the stream ended. A message that does not decode ends the call
  // with a status carrying the decoder's text. Await it on a strand.
  asio::awaitable<Item> next();
  void cancel();

 private:
  std::shared_ptr<State> state_;
};

class ForwardProxyClient {
 public:
  [[nodiscard]] static std::variant<std::shared_ptr<ForwardProxyClient>, GrpcClientError> connect(
      const GrpcClientSettings& settings);

  // Opens the call and sends its one request.
  [[nodiscard]] std::unique_ptr<ConfigSpecStream> stream_config_spec(const StreamConfigSpecRequest& request);

  bool uses_tls() const;

  struct Impl;
  explicit ForwardProxyClient(std::unique_ptr<Impl> impl);
  ~ForwardProxyClient();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrilo::net
