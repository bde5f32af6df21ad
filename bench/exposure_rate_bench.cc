// Sustained gate-exposure rate a loopback sink receives, with a real client:
// N caller threads call check_gate with distinct users at a target offered
// rate for a few seconds, then the client shuts down. Each run reports what
// was offered, what the sink decoded, and every drop counter the client has.
//   build/bench_exposure_rate_bench [seconds] [threads,...] [rates,...]
//   e.g. build/bench_exposure_rate_bench 5 1,4,8 50000,100000,200000
// Rates are per second for the whole client, shared evenly by the threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kGate = "bench_gate";
constexpr std::string_view kExposureMark = R"("eventName":"tavrilo::gate_exposure")";

std::string specs_body() {
  return R"({"has_updates":true,"time":1767225600000,
 "condition_map":{"c_us":{"type":"user_field","targetValue":["US"],"operator":"any","field":"country","idType":"userID"}},
 "feature_gates":{"bench_gate":{"type":"feature_gate","entity":"feature_gate","salt":"bg_salt","defaultValue":false,
   "enabled":true,"idType":"userID","rules":[{"name":"us","id":"us_rule","salt":"us_salt","passPercentage":50,
   "returnValue":true,"conditions":["c_us"],"idType":"userID"}]}},
 "dynamic_configs":{},"layer_configs":{},"experiment_to_layer":{}})";
}

size_t count_marks(std::string_view text, std::string_view mark) {
  size_t n = 0;
  for (size_t p = text.find(mark); p != std::string_view::npos; p = text.find(mark, p + mark.size())) ++n;
  return n;
}

// HTTP/1.1 on 127.0.0.1 with keep-alive, one thread per connection. Event
// batches are zstd-decoded and their gate exposures counted; everything else
// is answered with the specs.
class Sink {
 public:
  Sink() : specs_(specs_body()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    std::lock_guard lk(mu_);
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : conns_) ::close(c);
  }

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] uint64_t exposures() const { return exposures_.load(); }
  [[nodiscard]] uint64_t batches() const { return batches_.load(); }
  [[nodiscard]] uint64_t header_count() const { return header_count_.load(); }
  [[nodiscard]] uint64_t bad_bodies() const { return bad_bodies_.load(); }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::lock_guard lk(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] { handle(c); });
    }
  }

  static std::string header(std::string_view head, std::string_view name) {
    // Names compared case-insensitively, at line starts only.
    for (size_t p = head.find("\r\n"); p != std::string_view::npos; p = head.find("\r\n", p + 2)) {
      std::string_view line = head.substr(p + 2, head.find("\r\n", p + 2) - (p + 2));
      if (line.size() <= name.size() || line[name.size()] != ':') continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = std::tolower(line[i]) == name[i];
      if (!same) continue;
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    return {};
  }

  void handle(int c) {
    std::string buf;
    std::vector<char> tmp(1 << 16);
    auto fill = [&] {
      ssize_t n = ::recv(c, tmp.data(), tmp.size(), 0);
      if (n <= 0) return false;  // the destructor closes the socket
      buf.append(tmp.data(), static_cast<size_t>(n));
      return true;
    };
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return;
      }
      const std::string head = buf.substr(0, end);
      const std::string length = header(head, "content-length");
      const size_t body_len = length.empty() ? 0 : std::stoul(length);
      if (!header(head, "expect").empty()) {
        static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        ::send(c, cont.data(), cont.size(), MSG_NOSIGNAL);
      }
      while (buf.size() < end + 4 + body_len) {
        if (!fill()) return;
      }
      std::string_view body(buf.data() + end + 4, body_len);
      const bool events = head.find("log_event") != std::string::npos;
      if (events) count_batch(head, body);
      const std::string& answer = events ? ok_ : specs_;
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(answer.size()) + "\r\n\r\n" + answer;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      buf.erase(0, end + 4 + body_len);
    }
  }

  void count_batch(const std::string& head, std::string_view body) {
    const std::string n = header(head, "tavrilo-event-count");
    if (!n.empty()) header_count_ += std::stoull(n);
    std::string text;
    if (header(head, "content-encoding") == "zstd") {
      unsigned long long size = ZSTD_getFrameContentSize(body.data(), body.size());
      if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) {
        ++bad_bodies_;
        return;
      }
      text.resize(size);
      size_t got = ZSTD_decompress(text.data(), text.size(), body.data(), body.size());
      if (ZSTD_isError(got) || got != size) {
        ++bad_bodies_;
        return;
      }
    } else {
      text.assign(body);
    }
    ++batches_;
    exposures_ += count_marks(text, kExposureMark);
  }

  const std::string specs_;
  const std::string ok_ = R"({"success":true})";
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> exposures_{0}, batches_{0}, header_count_{0}, bad_bodies_{0};
};

tavrilo::TavriloUser user(size_t thread, uint64_t i) {
  tavrilo::UserData d;
  d.user_id = tavrilo::DynamicValue::from_str("u" + std::to_string(thread) + "-" + std::to_string(i));
  d.country = tavrilo::DynamicValue::from_str("US");
  return tavrilo::TavriloUser::from_user_data(std::move(d));
}

struct Run {
  size_t threads = 0;
  double target = 0;
  double seconds = 0;
  uint64_t offered = 0;
  uint64_t received_while_offered = 0;
  uint64_t received = 0;
  uint64_t dropped = 0;  // dropped_event_count()
  uint64_t overflow = 0;
  uint64_t failures = 0;
  uint64_t accepted = 0;
  bool shutdown_ok = false;
  double shutdown_ms = 0;
  [[nodiscard]] bool zero_drops() const {
    return received == offered && dropped == 0 && overflow == 0 && failures == 0 && shutdown_ok;
  }
  // The sink took nine in ten while they were offered: no backlog that a longer run would overflow.
  [[nodiscard]] bool kept_up() const { return double(received_while_offered) >= 0.9 * double(offered); }
};

Run run_one(size_t threads, double rate, double seconds) {
  Sink sink;
  auto o = std::make_shared<tavrilo::TavriloOptions>();
  o->specs_url = sink.url("/v2/download_config_specs");
  o->id_lists_url = sink.url("/v1/get_id_lists");
  o->log_event_url = sink.url("/v1/log_event");
  o->disable_country_lookup = true;
  o->disable_user_agent_parsing = true;
  o->output_log_level = tavrilo::OutputLogLevel::Error;
  auto client = tavrilo::Tavrilo::create("secret-exposure-rate-bench", o);
  auto init = client->initialize_with_details();
  if (!init.ok() || !init.value().is_config_spec_ready) {
    std::fprintf(stderr, "initialize failed: specs not loaded\n");
    std::exit(1);
  }

  Run r;
  r.threads = threads;
  r.target = rate;
  std::atomic<uint64_t> offered{0};
  const double per_thread = rate / double(threads);
  const auto start = Clock::now();
  const auto stop_at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> callers;
  for (size_t t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      uint64_t i = 0;
      for (auto now = Clock::now(); now < stop_at; now = Clock::now()) {
        const auto due = uint64_t(std::chrono::duration<double>(now - start).count() * per_thread);
        if (i >= due) {
          std::this_thread::sleep_for(200us);
          continue;
        }
        // At most 1 ms of calls between clock reads, so the end is kept.
        for (uint64_t end = std::min(due, i + uint64_t(per_thread / 1000) + 1); i < end; ++i) {
          (void)client->check_gate(user(t, i), std::string(kGate));
        }
      }
      offered += i;
    });
  }
  for (auto& c : callers) c.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.received_while_offered = sink.exposures();
  r.offered = offered.load();

  const auto t0 = Clock::now();
  r.shutdown_ok = client->shutdown_with_timeout(60s).ok();
  r.shutdown_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  r.received = sink.exposures();
  r.dropped = client->dropped_event_count();
  const auto stats = client->delivery_stats();
  r.overflow = stats.queue.standard.overflow_drops;
  r.failures = stats.http.failures;
  r.accepted = stats.http.accepted_standard;
  if (sink.bad_bodies() != 0) std::fprintf(stderr, "sink could not decode %llu bodies\n",
                                           (unsigned long long)sink.bad_bodies());
  return r;
}

std::vector<double> list(const char* arg, std::vector<double> fallback) {
  if (arg == nullptr) return fallback;
  std::vector<double> out;
  std::stringstream ss(arg);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(std::stod(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 5.0;
  const auto threads = list(argc > 2 ? argv[2] : nullptr, {1, 4, 8});
  const auto rates = list(argc > 3 ? argv[3] : nullptr, {50000, 100000, 150000, 200000, 300000});

  std::printf("%7s %9s %10s %10s %12s %10s %10s %8s %8s %8s %10s %6s %6s\n", "threads", "target/s", "offered/s",
              "recv/s", "offered", "received", "accepted", "dropped", "overflow", "failures", "shutdownms", "clean", "keptup");
  std::map<size_t, double> best;
  for (double t : threads) {
    for (double rate : rates) {
      const Run r = run_one(size_t(t), rate, seconds);
      std::printf("%7zu %9.0f %10.0f %10.0f %12llu %10llu %10llu %8llu %8llu %8llu %10.0f %6s %6s\n", r.threads, r.target,
                  double(r.offered) / r.seconds, double(r.received_while_offered) / r.seconds,
                  (unsigned long long)r.offered, (unsigned long long)r.received, (unsigned long long)r.accepted,
                  (unsigned long long)r.dropped, (unsigned long long)r.overflow, (unsigned long long)r.failures,
                  r.shutdown_ms, r.zero_drops() ? "yes" : "no", r.kept_up() ? "yes" : "no");
      std::fflush(stdout);
      if (r.zero_drops() && r.kept_up()) best[r.threads] = std::max(best[r.threads], double(r.offered) / r.seconds);
    }
  }
  std::printf("\nhighest offered rate received with zero drops, kept up while offered (events/s):\n");
  for (double t : threads) std::printf("  %zu thread(s): %.0f\n", size_t(t), best[size_t(t)]);
  return 0;
}
