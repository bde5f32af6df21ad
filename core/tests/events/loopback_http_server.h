// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. By default
// it records every request (zstd bodies decoded), answers from a script of
// responses and closes each connection. In counting mode it keeps
// connections open, records nothing and counts marks in the decoded bodies
// of the requests it counts, so a benchmark can push it for long.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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

// What a counting server counts: requests whose path holds `path_mark` are
// answered {"success":true}, their `body_mark`s and `count_header` values
// summed; every other request is answered with `other_body`.
struct CountingMode {
  std::string path_mark;
  std::string body_mark;
  std::string count_header;  // lower case
  std::string other_body;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() { start(); }
  explicit LoopbackHttpServer(CountingMode counting) : counting_(std::move(counting)), counts_(true) { start(); }
  ~LoopbackHttpServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    // Handlers still reading are woken; each says when it stops touching the server.
    std::unique_lock lk(mu_);
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    cv_.wait(lk, [&] { return handlers_ == 0; });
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

  // Counting mode's sums.
  [[nodiscard]] uint64_t marks() const { return marks_.load(); }
  [[nodiscard]] uint64_t counted_requests() const { return counted_.load(); }
  [[nodiscard]] uint64_t header_total() const { return header_total_.load(); }
  [[nodiscard]] uint64_t bad_bodies() const { return bad_bodies_.load(); }

 private:
  void start() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      {
        std::lock_guard lk(mu_);
        open_.insert(c);
        ++handlers_;
      }
      std::thread([this, c] { handle(c); }).detach();
    }
  }

  // The handler of `c` touches the server no more; `c` is its own to close.
  void leave(int c) {
    std::lock_guard lk(mu_);
    open_.erase(c);
    --handlers_;
    cv_.notify_all();
  }

  static std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  // Reads one request off `c`; bytes after it stay in `buf`.
  static bool read_request(int c, std::string& buf, RecordedRequest& req) {
    char tmp[65536];
    auto fill = [&] {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    };
    size_t header_end;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    std::string head = buf.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (line_end != std::string::npos && pos < head.size()) {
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
    // Without a length the body is what came with the head.
    const size_t content_length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"])
                                                                        : buf.size() - header_end - 4;
    if (req.headers.count("expect")) {
      const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      ::send(c, cont, sizeof cont - 1, MSG_NOSIGNAL);
    }
    while (buf.size() < header_end + 4 + content_length) {
      if (!fill()) break;
    }
    req.raw_body = buf.substr(header_end + 4, content_length);
    buf.erase(0, std::min(buf.size(), header_end + 4 + content_length));
    const std::string& body = req.raw_body;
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
    return true;
  }

  static std::string response(int status, const std::string& body, bool close) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n" + body;
  }

  void handle(int c) {
    std::string buf;
    if (counts_) {
      for (RecordedRequest req; read_request(c, buf, req); req = RecordedRequest()) {
        std::string out = response(200, count(req) ? ok_ : counting_.other_body, false);
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      leave(c);
      ::close(c);
      return;
    }
    RecordedRequest req;
    if (!read_request(c, buf, req)) {
      leave(c);
      ::close(c);
      return;
    }
    ScriptedResponse resp;
    {
      std::lock_guard lk(mu_);
      resp = default_;
      if (!script_.empty()) {
        resp = script_.front();
        script_.pop_front();
      }
      requests_.push_back(std::move(req));
    }
    cv_.notify_all();
    leave(c);
    // Only locals from here on: the server may already be gone.
    std::string out = response(resp.status, resp.body, true);
    if (resp.delay.count() > 0) std::this_thread::sleep_for(resp.delay);
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  // True when the request is one the counting mode counts.
  bool count(const RecordedRequest& req) {
    if (req.path.find(counting_.path_mark) == std::string::npos) return false;
    if (auto h = req.headers.find(counting_.count_header); h != req.headers.end()) {
      header_total_ += std::stoull(h->second);
    }
    if (!req.decode_ok) {
      ++bad_bodies_;
      return true;
    }
    ++counted_;
    const std::string& mark = counting_.body_mark;
    uint64_t n = 0;
    for (size_t p = req.body.find(mark); p != std::string::npos; p = req.body.find(mark, p + mark.size())) ++n;
    marks_ += n;
    return true;
  }

  const CountingMode counting_;
  const bool counts_ = false;
  const std::string ok_ = R"({"success":true})";
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int> open_;  // connections whose handler still reads
  size_t handlers_ = 0;
  std::deque<ScriptedResponse> script_;
  ScriptedResponse default_;
  std::vector<RecordedRequest> requests_;
  std::atomic<uint64_t> marks_{0}, counted_{0}, header_total_{0}, bad_bodies_{0};
};

}  // namespace tavrilo::events::testing
