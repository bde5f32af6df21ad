// Real components for the network tests, each started by the test itself:
// a test CA (openssl CLI), the loopback HTTP/1.1 + HTTP/2 server (Node.js)
// and a forward proxy (tinyproxy).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <thread>
#include <nlohmann/json.hpp>

#include "observability/ops_stats.h"
#include "base/output_logger.h"

namespace tavrilo::net::testing {

// A CA and a server certificate for localhost and 127.0.0.1, made once per
// process in a temporary directory.
struct TestCa {
  std::string dir;
  std::string ca_cert_file;  // PEM
  std::string server_cert_file;
  std::string server_key_file;
  static const TestCa& get();
};

std::string read_file(const std::string& path);
std::string write_temp_file(const std::string& name, const std::string& contents);

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool capture_stdout);
  ~ChildProcess();
  std::string read_line();  // first line of stdout
  pid_t pid() const { return pid_; }
  // True once the process has ended (reaped here).
  bool exited();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
};

class TestServer {
 public:
  TestServer();
  std::string https(const std::string& path, const std::string& host = "127.0.0.1") const;
  std::string http(const std::string& path) const;
  int https_port() const { return https_port_; }
  // Requests seen so far (control calls excluded).
  nlohmann::json requests() const;
  // Canned responses for a path: [{status, body, headers, delayMs, gzip}].
  void script(const std::string& path, const nlohmann::json& responses) const;

 private:
  std::unique_ptr<ChildProcess> child_;
  int https_port_ = 0;
  int http_port_ = 0;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(std::optional<std::string> basic_auth);  // "user:pass"
  ~Tinyproxy();
  int port() const { return port_; }
  std::string log() const;

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string dir_;
  int port_ = 0;
};

// Captures log lines for the whole test.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines(LogLevel level) const;
  bool contains(LogLevel level, const std::string& text) const;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Every ops-stats event of an SDK key sent while it lives.
class OpsCapture {
 public:
  explicit OpsCapture(const std::string& sdk_key);
  std::vector<ObservabilityEvent> metrics(const std::string& name);
  std::vector<ErrorBoundaryEvent> errors();
  std::vector<DiagnosticsEvent> markers();

 private:
  void drain();
  OpsStatsReceiver rx_;
  std::vector<OpsStatsEvent> events_;
};

// Removes proxy and trust-root variables so loopback traffic is direct and
// trust comes only from what a test sets.
void clear_network_env();

// Runs a coroutine to completion on a fresh io_context with two threads.
template <class T>
T run(asio::awaitable<T> aw) {
  asio::io_context ctx;
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
      [&](std::exception_ptr e) { failure = e; });
  std::thread helper([&ctx] { ctx.run(); });
  ctx.run();
  helper.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace tavrilo::net::testing
