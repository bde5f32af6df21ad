// A stand-in for the forward proxy: a grpc++ server on 127.0.0.1 that serves the specs
// streaming call in plain text, TLS or mutual TLS, scripted by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
class Service;
}  // namespace grpc

namespace tavrilo::net::testing {

// A ConfigSpecResponse payload; `dict` writes tag 3.
std::string config_spec_payload(const std::string& spec, uint64_t last_updated,
                                std::optional<std::string> dict = std::nullopt);

class ForwardProxyStub {
 public:
  enum class Security { Plain, Tls, MutualTls };
  struct Options {
    Security security = Security::Plain;
    std::string cert_pem, key_pem;  // the server's, for TLS
    std::string client_ca_pem;      // verifies client certificates (mutual TLS)
  };

  ForwardProxyStub();
  explicit ForwardProxyStub(Options options);
  ~ForwardProxyStub();

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sent to every open call and, as the current specs, first to every later call.
  void publish(const std::string& payload);
  // Sent to the open calls only (a malformed message, say).
  void send_raw(const std::string& payload);
  // New calls are accepted but get nothing until published to.
  void set_silent(bool silent);
  // Ends the open calls with OK.
  void end_open_calls();
  // Stops the server (open calls fail); restart() serves again on the same port.
  void kill();
  void restart();

  // Request payloads received, one per call.
  std::vector<std::string> requests() const;
  size_t call_count() const;
  size_t open_calls() const;
  bool wait_for_calls(size_t n, std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  void start(int port);

  Options options_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<grpc::Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace tavrilo::net::testing
