// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request
// (zstd bodies decoded) and answers from a script of responses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrilo::events::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string raw_body;
  std::string body;  // decompressed when Content-Encoding is zstd
  bool decode_ok = true;
};

struct ScriptedResponse {
  int status = 200;
  std::string body = R"({"success":true})";
  std::chrono::milliseconds delay{0};  // held before answering
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  [[nodiscard]] std::string url(const std::string& path = "/v1/log_event") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Responses used in order; when the script is empty the default answers.
  void script(std::vector<ScriptedResponse> rs) {
    std::lock_guard lk(mu_);
    for (auto& r : rs) script_.push_back(std::move(r));
  }
  // The answer once the script is used up.
  void set_default(ScriptedResponse r) {
    std::lock_guard lk(mu_);
    default_ = std::move(r);
  }
  [[nodiscard]] std::vector<RecordedRequest> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Waits until at least `n` requests were answered.
  bool wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::thread([this, c] { handle(c); }).detach();
    }
  }

  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  void handle(int c) {
    std::string buf;
    char tmp[65536];
    size_t header_end;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return (void)::close(c);
      buf.append(tmp, static_cast<size_t>(n));
    }
    RecordedRequest req;
    std::string head = buf.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        req.headers[lower(line.substr(0, colon))] = v;
      }
      pos = e + 2;
    }
    size_t content_length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    if (req.headers.count("expect")) {
      const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      ::send(c, cont, sizeof cont - 1, MSG_NOSIGNAL);
    }
    std::string body = buf.substr(header_end + 4);
    while (body.size() < content_length) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      body.append(tmp, static_cast<size_t>(n));
    }
    req.raw_body = body;
    if (req.headers["content-encoding"] == "zstd") {
      unsigned long long size = ZSTD_getFrameContentSize(body.data(), body.size());
      if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        req.decode_ok = false;
      } else {
        req.body.resize(size);
        size_t n = ZSTD_decompress(req.body.data(), req.body.size(), body.data(), body.size());
        req.decode_ok = !ZSTD_isError(n) && n == size;
      }
    } else {
      req.body = body;
    }
    ScriptedResponse resp;
    {
      std::lock_guard lk(mu_);
      resp = default_;
      if (!script_.empty()) {
        resp = script_.front();
        script_.pop_front();
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      resp.body;
    {
      std::lock_guard lk(mu_);
      requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    // Only locals from here on: the server may already be gone.
    if (resp.delay.count() > 0) std::this_thread::sleep_for(resp.delay);
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ScriptedResponse> script_;
  ScriptedResponse default_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tavrilo::events::testing
