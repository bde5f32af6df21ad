// Sustained gate-exposure rate a loopback sink receives, with a real client:
// N caller threads call check_gate with distinct users at a target offered
// rate for a few seconds, then the client shuts down. Each run reports what
// was offered, what the sink decoded, and every drop counter the client has.
//   build/bench_exposure_rate_bench [seconds] [threads,...] [rates,...]
//   e.g. build/bench_exposure_rate_bench 5 1,4,8 50000,100000,200000
// Rates are per second for the whole client, shared evenly by the threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/client.h"
#include "events/loopback_http_server.h"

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

// Event batches are zstd-decoded and their gate exposures counted; everything
// else is answered with the specs.
tavrilo::events::testing::CountingMode sink_mode() {
  return {"log_event", std::string(kExposureMark), "tavrilo-event-count", specs_body()};
}

// The dash keeps IDs unique across threads: thread 1 with i = 23 gives "u1-23" and thread 12 with
// i = 3 gives "u12-3". A repeated user could be de-duplicated, and the received count would then
// fall below the offered one without any drop.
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
  // Read once the callers have stopped but before shutdown, whereas `received` is read after
  // shutdown and so includes the final flush.
  uint64_t received_while_offered = 0;
  uint64_t received = 0;
  uint64_t dropped = 0;  // dropped_event_count()
  uint64_t overflow = 0;
  uint64_t failures = 0;
  uint64_t accepted = 0;
  bool shutdown_ok = false;
  double shutdown_ms = 0;
  // Comparing received with offered catches a loss that no counter reports. The counters and the
  // shutdown result must be clear as well.
  [[nodiscard]] bool zero_drops() const {
    return received == offered && dropped == 0 && overflow == 0 && failures == 0 && shutdown_ok;
  }
  // The sink took nine in ten while they were offered: no backlog that a longer run would overflow.
  [[nodiscard]] bool kept_up() const { return double(received_while_offered) >= 0.9 * double(offered); }
};

// Each run gets its own sink and client, so counters and remembered exposures do not carry over
// from the run before. The sink is declared first and therefore destroyed last, after the client
// that sends to it.
Run run_one(size_t threads, double rate, double seconds) {
  tavrilo::events::testing::LoopbackHttpServer sink(sink_mode());
  auto o = std::make_shared<tavrilo::TavriloOptions>();
  o->specs_url = sink.url("/v2/download_config_specs");
  o->id_lists_url = sink.url("/v1/get_id_lists");
  o->log_event_url = sink.url("/v1/log_event");
  o->disable_country_lookup = true;
  o->disable_user_agent_parsing = true;
  o->output_log_level = tavrilo::OutputLogLevel::Error;
  auto client = tavrilo::Tavrilo::create("secret-exposure-rate-bench", o);
  auto init = client->initialize_with_details();
  // Without specs the gate does not exist and the figures would mean nothing, so the whole program
  // ends here instead of skipping one row.
  if (!init.ok() || !init.value().is_config_spec_ready) {
    std::fprintf(stderr, "initialize failed: specs not loaded\n");
    std::exit(1);
  }

  Run r;
  r.threads = threads;
  r.target = rate;
  std::atomic<uint64_t> offered{0};
  // A rate of 100,000 over 4 threads gives each caller 25,000 calls a second.
  const double per_thread = rate / double(threads);
  const auto start = Clock::now();
  const auto stop_at = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> callers;
  for (size_t t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      uint64_t i = 0;
      for (auto now = Clock::now(); now < stop_at; now = Clock::now()) {
        // The number of calls this thread should have made by now: at 25,000 a second, 2,500 after
        // 0.1 s. Working from the start time rather than the last call lets a delayed thread catch
        // up. One pass then makes at most 25 + 1 calls at that rate; the extra one keeps rates
        // below 1,000 a second moving, where the division gives 0.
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
      // Added once per thread at its end, so the callers do not compete for the counter while they
      // are timed. It holds the calls really made, which is less than the target if a thread could
      // not keep pace.
      offered += i;
    });
  }
  for (auto& c : callers) c.join();
  // Measured after the joins, so the per-second figures divide by the time really taken, including
  // any overrun past stop_at.
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Must stay ahead of the shutdown below. Read later, it would include the backlog that shutdown
  // delivers, and kept_up() would no longer reveal a sender that had fallen behind.
  r.received_while_offered = sink.marks();
  r.offered = offered.load();

  const auto t0 = Clock::now();
  r.shutdown_ok = client->shutdown_with_timeout(60s).ok();
  r.shutdown_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // This and the client's counters are read after shutdown, so events sent or dropped during it
  // are included.
  r.received = sink.marks();
  r.dropped = client->dropped_event_count();
  const auto stats = client->delivery_stats();
  r.overflow = stats.queue.standard.overflow_drops;
  r.failures = stats.http.failures;
  r.accepted = stats.http.accepted_standard;
  if (sink.bad_bodies() != 0) std::fprintf(stderr, "sink could not decode %llu bodies\n",
                                           (unsigned long long)sink.bad_bodies());
  return r;
}

// Parses "1,4,8" into 1, 4 and 8. A missing argument gives the fallback and an empty string gives
// an empty list, so no runs. std::stod throws on an item that does not start with a number,
// including the empty item in "1,,4".
std::vector<double> list(const char* arg, std::vector<double> fallback) {
  if (arg == nullptr) return fallback;
  std::vector<double> out;
  std::stringstream ss(arg);
  for (std::string item; std::getline(ss, item, ',');) out.push_back(std::stod(item));
  return out;
}

}  // namespace

// Runs every thread count against every rate, one run at a time. Thread counts pass through the
// same parser as rates and are cut to whole numbers when used.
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
      // Shows each row as soon as its run ends, even when the output goes to a pipe or a file.
      std::fflush(stdout);
      // Only runs that lost nothing and kept up compete for the best rate. operator[] starts a new
      // entry at 0, so a thread count with no such run is printed as 0 below.
      if (r.zero_drops() && r.kept_up()) best[r.threads] = std::max(best[r.threads], double(r.offered) / r.seconds);
    }
  }
  std::printf("\nhighest offered rate received with zero drops, kept up while offered (events/s):\n");
  for (double t : threads) std::printf("  %zu thread(s): %.0f\n", size_t(t), best[size_t(t)]);
  return 0;
}
