// The client's public evaluation calls over the demo specs, for 1,000
// cycling users: gate check (exposures de-duplicated after the first round),
// gate check without exposure, experiment; gate checks also on 8 threads; and the gate and
// users of bench/node/per_request.js, with exposures on and off. Events go to a sink that
// drops them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "events/event_logging_adapter.h"
#include "sync/specs_adapter.h"
#include "client/client.h"

namespace {

using namespace tavrilo;

// The path starts from the TAVRILO_SOURCE_DIR macro, so the benchmark finds the specs from
// whatever directory it is started in. A file that cannot be opened raises nothing here: the
// function returns an empty string, which then goes to the client as its specs.
std::string demo_specs() {
  std::ifstream f(std::string(TAVRILO_SOURCE_DIR) + "/tools/demo_specs.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// bench/node/per_request.js's gate "f": country "US" AND a 50% rollout.
const char* kPerRequestSpecs = R"({"has_updates":true,"time":1767225600000,
  "condition_map":{"c_us":{"type":"user_field","targetValue":["US"],"operator":"any","field":"country","idType":"userID"}},
  "feature_gates":{"f":{"type":"feature_gate","entity":"feature_gate","salt":"f_salt","defaultValue":false,
    "enabled":true,"idType":"userID","rules":[{"name":"r1","id":"r1","salt":"r1_salt","passPercentage":50,
    "returnValue":true,"conditions":["c_us"],"idType":"userID"}]}},
  "dynamic_configs":{},"layer_configs":{},"experiment_to_layer":{}})";

// Hands one fixed specs text to the client, so no download takes part in the run. initialize() has
// to come before start(), because start() calls through listener_ without checking it.
class FileSpecsAdapter final : public sync::SpecsAdapter {
 public:
  explicit FileSpecsAdapter(std::string specs) : specs_(std::move(specs)) {}
  void initialize(std::shared_ptr<sync::SpecsUpdateListener> l) override { listener_ = std::move(l); }
  // Delivers the specs inside the call and passes the listener's status on, so a rejected text
  // shows up as the result of start(). The update is labelled as a Network one although it comes
  // from memory.
  asio::awaitable<sync::Status> start(std::shared_ptr<TavriloRuntime>) override {
    co_return listener_->did_receive_specs_update(
        {specs::ResponseData::from_cursor(specs_), specs::SpecsSource::Kind::Network, 1, {}});
  }
  asio::awaitable<sync::Status> shutdown(std::chrono::nanoseconds) override { co_return sync::Status{}; }
  // Finishes at once and schedules nothing, so this adapter does not replace the specs while a
  // benchmark is timing evaluations.
  asio::awaitable<sync::Status> schedule_background_sync(std::shared_ptr<sync::SpecsAdapter>,
                                                        std::shared_ptr<TavriloRuntime>) override {
    co_return sync::Status{};
  }
  std::string get_type_name() const override { return "FileSpecsAdapter"; }

 private:
  std::string specs_;
  std::shared_ptr<sync::SpecsUpdateListener> listener_;
};

class DroppingSink final : public events::EventLoggingAdapter {
 public:
  asio::awaitable<Result<void>> start() override { co_return Result<void>(); }
  // Reports success without looking at the request, so this sink gives the logger no failure to
  // handle.
  asio::awaitable<Result<bool>> log_events(events::LogEventRequest) override { co_return true; }
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>(); }
};

struct Fixture {
  // per_request picks the user set that goes with kPerRequestSpecs: IDs with a dash instead of an
  // underscore, and a different mix of countries. It has to be true for those specs and false for
  // the demo ones.
  Fixture(std::string specs, bool per_request = false) {
    auto o = std::make_shared<TavriloOptions>();
    o->spec_adapter = std::make_shared<FileSpecsAdapter>(std::move(specs));
    o->event_logging_adapter = std::make_shared<DroppingSink>();
    o->disable_country_lookup = true;
    o->disable_user_agent_parsing = true;
    o->output_log_level = OutputLogLevel::None;
    client = Tavrilo::create("secret-bench", o);
    (void)client->initialize_with_details();
    const char* countries[] = {"US", "FR", "CA", "JP"};
    for (int i = 0; i < 1000; ++i) {
      UserData d;
      d.user_id = DynamicValue::from_str((per_request ? "user-" : "user_") + std::to_string(i));
      // With per_request, user 4 gets "CA" because 4 % 4 is 0, and user 5 gets "US". So 250 of the
      // 1,000 users fail the country condition and 750 go on to the 50% rollout. Without it, each
      // of the four countries gets 250 users.
      d.country = DynamicValue::from_str(per_request ? (i % 4 == 0 ? "CA" : "US") : countries[i % 4]);
      users.push_back(TavriloUser::from_user_data(std::move(d)));
    }
  }
  std::shared_ptr<Tavrilo> client;
  std::vector<TavriloUser> users;
};

Fixture& fixture() {
  // A function-local static is built once even when eight benchmark threads arrive together, so
  // they share one client and one user list. The benchmarks call this before their timed loop,
  // which keeps initialization out of the figures.
  static Fixture f(demo_specs());
  return f;
}

// The specs and users of bench/node/per_request.js, to set its checkGate rows against the core's.
Fixture& per_request_fixture() {
  static Fixture f(kPerRequestSpecs, true);
  return f;
}

void BM_CheckGate(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string name = "new_checkout";
  // Each thread has its own counter starting at 0, so with 8 threads they all walk the same users
  // in the same order, wrapping from user 999 back to user 0.
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.client->check_gate(f.users[i++ % f.users.size()], name));
}

void BM_GetExperiment(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string name = "button_color";
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.client->get_experiment(f.users[i++ % f.users.size()], name));
}

void BM_CheckGateExposureDisabled(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string name = "new_checkout";
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.client->check_gate(f.users[i++ % f.users.size()], name, GateOptions{true}));
  }
}

void BM_CheckGatePerRequest(benchmark::State& state) {
  Fixture& f = per_request_fixture();
  const std::string name = "f";
  // The option switches exposures off, so the benchmark argument is inverted: argument 0 gives
  // GateOptions{true}, argument 1 gives GateOptions{false}.
  const GateOptions opts{state.range(0) == 0};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.client->check_gate(f.users[i++ % f.users.size()], name, opts));
}

// As the binding calls it: the name arrives as text, copied out of the caller's string.
void BM_CheckGateTextName(benchmark::State& state) {
  Fixture& f = fixture();
  const char* text = "new_checkout";
  size_t i = 0;
  for (auto _ : state) {
    // Built inside the loop on purpose: the copy of the name is part of the measured cost, which
    // is the difference from BM_CheckGate.
    const std::string name(text);
    benchmark::DoNotOptimize(f.client->check_gate(f.users[i++ % f.users.size()], name));
  }
}

}  // namespace

// UseRealTime bases the figures on wall-clock time, so the 1-thread and 8-thread rows can be
// compared as throughput.
BENCHMARK(BM_CheckGateTextName)->Name("client/check_gate_text_name")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckGate)->Name("client/check_gate")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckGateExposureDisabled)->Name("client/check_gate_no_exposure")->Threads(1)->Threads(8)->UseRealTime();
// 1: exposures on, 0: off.
BENCHMARK(BM_CheckGatePerRequest)->Name("client/check_gate_per_request_gate")->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_GetExperiment)->Name("client/get_experiment")->Threads(1)->UseRealTime();

BENCHMARK_MAIN();
