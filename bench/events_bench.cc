// Exposure enqueue cost on the caller's thread, and batch JSON + zstd-12.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "events/event_batch.h"
#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "events/http_event_logging_adapter.h"
#include "eval/evaluator_result.h"
#include "values/options.h"

namespace tavrilo::events {
namespace {

TavriloUser make_user(uint64_t i) {
  UserData d;
  d.user_id = DynamicValue::from_str("user-" + std::to_string(i));
  d.email = DynamicValue::from_str("someone@example.com");
  d.custom_ids = OrderedDynamicValueMap();
  d.custom_ids->insert("stableID", DynamicValue::from_str("stable-" + std::to_string(i)));
  return TavriloUser::from_user_data(std::move(d));
}

const InternedString& gate_name() {
  static const InternedString s = InternedString::from_str("checkout_redesign");
  return s;
}
const InternedString& rule_name() {
  static const InternedString s = InternedString::from_str("4kQm2Xb9");
  return s;
}

QueuedExposure gate_exposure(const TavriloUser& user, uint64_t t) {
  QueuedExposure q;
  q.kind = ExposureKind::Gate;
  q.event_name = kGateExposureName;
  q.spec_name = gate_name();
  q.rule_id = rule_name();
  q.details.reason = eval::ReasonText::from_static("Network:Recognized");  // a fixed text, as the client gives it
  q.details.lcut = 1700000000000;
  q.details.received_at = 1700000000123;
  q.gate_value = true;
  q.time = t;
  q.user = TavriloUserLoggable(user, nullptr, nullptr);
  return q;
}

// One logger shared by all benchmark threads; a drainer plays the flush loop,
// taking each record in its slot as the flush does.
struct Shared {
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>(2000, 100);
  std::shared_ptr<EventLogger> logger;
  std::atomic<bool> stop{false};
  std::thread drainer;
  // `slow`: the drainer drains every 10 ms instead of every millisecond.
  explicit Shared(bool slow = false) {
    EventLogger::Deps deps;
    deps.queue = queue;
    logger = std::make_shared<EventLogger>(std::move(deps));
    auto sampling = std::make_shared<ExposureSampling>(100000, nullptr);
    logger->set_exposure_setup({sampling, nullptr, false, false, 0});
    drainer = std::thread([this, slow] {
      while (!stop.load()) {
        (void)queue->drain_pending_shards([](QueuedEvent&&, RetentionTicket&&) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 10 : 1));
      }
    });
  }
  ~Shared() {
    stop = true;
    drainer.join();
  }
};
Shared* g_shared = nullptr;

// Ends a run on every thread; thread 0 reports the adds the queue refused
// (when asked) and frees the shared state.
void finish_run(benchmark::State& state, uint64_t items, bool report_drops) {
  state.SetItemsProcessed(static_cast<int64_t>(items));
  if (state.thread_index() != 0) return;
  if (report_drops) {
    state.counters["dropped_at_add"] = static_cast<double>(g_shared->queue->stats().standard.overflow_drops);
  }
  delete g_shared;
  g_shared = nullptr;
}

// Users of one benchmark thread, alive for one run only: every user's texts
// sit in the process-wide intern store, whose size the run should not inherit.
std::vector<TavriloUser> make_users(int thread, size_t n) {
  std::vector<TavriloUser> users;
  users.reserve(n);
  for (size_t i = 0; i < n; ++i) users.push_back(make_user(thread * 1000000 + i));
  return users;
}
// More users than the de-duplication capacity, so every exposure is new.
constexpr size_t kUsers = 1 << 17;

void BM_EnqueueExposure(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared = new Shared();
  const std::vector<TavriloUser> users = make_users(state.thread_index(), kUsers);
  uint64_t n = 0;
  for (auto _ : state) {
    g_shared->logger->enqueue_exposure_with_sampling(gate_exposure(users[n % kUsers], n));
    ++n;
  }
  finish_run(state, n, true);
}
BENCHMARK(BM_EnqueueExposure)->Threads(1)->Threads(8)->UseRealTime();

// The common repeat: the same few users check the same gate again, so after
// the first round every exposure is a duplicate and goes no further.
void BM_EnqueueDuplicateExposure(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared = new Shared();
  const std::vector<TavriloUser> users = make_users(state.thread_index(), 1024);
  uint64_t n = 0;
  for (auto _ : state) {
    g_shared->logger->enqueue_exposure_with_sampling(gate_exposure(users[n % 1024], n));
    ++n;
  }
  finish_run(state, n, false);
}
BENCHMARK(BM_EnqueueDuplicateExposure)->Threads(1)->Threads(8)->UseRealTime();

// What the client runs on the caller's thread after a gate check: the
// exposure's facts read from the evaluation, then de-duplication and
// sampling, and for a kept one the exposure built (loggable user, the spec's
// name, details, the result's rule, version and secondary exposures) and
// queued; the client's default capacity and settings lookup, a user with
// four fields. Argument 0: every exposure new (256 gates x 1,024 users
// cycle through a 100,000-key LRU); 1: one gate, the same 1,024 users again
// (duplicates); 2: every exposure new, each user checking 8 gates in turn
// as one request does; 3: the duplicates of 1 built before the decision, as
// manual and layer exposures are. A drainer empties the queue every 10 ms.
void BM_ClientGateExposure(benchmark::State& state) {
  static std::shared_ptr<GlobalConfigs> configs;
  static std::shared_ptr<const OrderedDynamicValueMap> environment;
  if (state.thread_index() == 0) {
    g_shared = new Shared(true);
    configs = std::make_shared<GlobalConfigs>();
    auto sampling = std::make_shared<ExposureSampling>(100000, global_configs_lookup(configs));
    g_shared->logger->set_exposure_setup({sampling, nullptr, false, false, 0});
    TavriloOptions options;
    options.environment = "production";
    environment = environment_from_options(options);
  }
  constexpr size_t kRequestUsers = 1024;
  std::vector<TavriloUser> users;
  users.reserve(kRequestUsers);
  for (size_t i = 0; i < kRequestUsers; ++i) {
    UserData d;
    d.user_id = DynamicValue::from_str("user-" + std::to_string(state.thread_index() * 1000000 + i));
    d.email = DynamicValue::from_str("someone@example.com");
    d.country = DynamicValue::from_str("US");
    d.custom_ids = OrderedDynamicValueMap();
    d.custom_ids->insert("stableID", DynamicValue::from_str("stable-" + std::to_string(i)));
    users.push_back(TavriloUser::from_user_data(std::move(d)));
  }
  const bool per_request = state.range(0) == 2;
  const bool built_first = state.range(0) == 3;
  std::vector<std::string> names(state.range(0) == 1 || built_first ? 1 : 256);
  std::vector<InternedString> spec_names;  // held as the specs hold them
  for (size_t i = 0; i < names.size(); ++i) {
    names[i] = std::string(gate_name().as_str()) + "_" + std::to_string(i);
    spec_names.push_back(InternedString::from_str(names[i]));
  }
  const InternedString id_type = InternedString::from_str("userID");
  eval::EvaluatorResult result;
  result.rule_id.borrow(rule_name());
  result.id_type.borrow(id_type);
  result.bool_value = true;
  result.version = 7;
  result.secondary_exposures = {
      {InternedString::from_str("employee_holdout"), InternedString::from_str("false"),
       InternedString::from_str("default")},
      {InternedString::from_str("us_only"), InternedString::from_str("true"), InternedString::from_str("5Hx0")}};
  // A usual reason is a fixed text, as the client's evaluation gives it.
  eval::EvaluationDetails details{eval::ReasonText::from_static("Network:Recognized"), 1700000000000, 1700000000123,
                                  7};
  uint64_t n = 0;
  for (auto _ : state) {
    size_t u = n % kRequestUsers;
    size_t g = (n / kRequestUsers) % names.size();
    if (per_request) {
      u = (n / 8) % kRequestUsers;
      g = n % 8 + 8 * ((n / (8 * kRequestUsers)) % 32);
    }
    const TavriloUser& user = users[u];
    const std::string& name = names[g];
    result.name.borrow(spec_names[g]);
    auto build = [&] {
      // The client takes the spec's own handle of the name when the evaluation found the spec.
      InternedString spec = result.name && result.name->as_str() == name ? *result.name
                                                                         : InternedString::intern_str(name);
      return new_gate_exposure(TavriloUserLoggable(user, environment, nullptr), std::move(spec), false, details,
                               &result);
    };
    if (built_first) {
      g_shared->logger->enqueue_exposure_with_sampling(build());
    } else {
      g_shared->logger->enqueue_exposure_with_sampling(evaluation_exposure_facts(user, name, &result), build);
    }
    ++n;
  }
  finish_run(state, n, true);
}
BENCHMARK(BM_ClientGateExposure)->DenseRange(0, 3)->Threads(1)->Threads(8)->UseRealTime();

void BM_QueueAddOnly(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared = new Shared();
  auto user = make_user(state.thread_index());
  uint64_t n = 0;
  for (auto _ : state) {
    SampledExposure s;
    s.exposure = gate_exposure(user, n++);
    benchmark::DoNotOptimize(g_shared->queue->add(QueuedEvent(std::move(s)), EventClass::Standard));
  }
  finish_run(state, n, false);
}
BENCHMARK(BM_QueueAddOnly)->Threads(1)->Threads(8)->UseRealTime();

// The de-duplication decision alone (key and LRU), every key new.
std::shared_ptr<ExposureSampling> g_sampling;
// Argument 1: the server's settings turn sampling on (mode "on", a
// special-case rate), as a client reads them on every decision.
void BM_DedupeDecision(benchmark::State& state) {
  if (state.thread_index() == 0) {
    SdkConfigLookup lookup;
    if (state.range(0) == 1) {
      auto configs = std::make_shared<GlobalConfigs>();
      (void)configs->set_sdk_config("sampling_mode", DynamicValue::from_str("on"));
      (void)configs->set_sdk_config("special_case_sampling_rate", DynamicValue::from_i64(101));
      lookup = global_configs_lookup(configs);
    }
    g_sampling = std::make_shared<ExposureSampling>(100000, lookup);
  }
  const std::vector<TavriloUser> users = make_users(state.thread_index(), 1024);
  std::vector<QueuedExposure> exposures;
  for (size_t i = 0; i < 1024; ++i) exposures.push_back(gate_exposure(users[i], i));
  uint64_t n = 0;
  for (auto _ : state) {
    QueuedExposure& q = exposures[n % exposures.size()];
    q.time = n;
    q.gate_value = (n >> 10) & 1;
    ExposureSamplingKey key = exposure_key(q);
    key.value ^= n;  // a new key each time, so the LRU inserts and evicts
    benchmark::DoNotOptimize(g_sampling->decide(q, key, false, false));
    ++n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_DedupeDecision)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

void BM_BatchWriteAndZstd12(benchmark::State& state) {
  EventBatch batch;
  for (int i = 0; i < 2000; ++i) {
    batch.events.push_back(SampledExposure{gate_exposure(make_user(i), 1700000000000 + i)}.into_event());
  }
  LoggingMetadata meta;
  meta.sdk = {"tavrilo-server-core-node", "0.26.0", "session", "linux", "x64", "20.0.0", std::nullopt};
  meta.flush_type = "Scheduled (Full Batch)";
  uint64_t json_bytes = 0, zstd_bytes = 0;
  for (auto _ : state) {
    LogEventRequest req = to_log_event_request(batch, meta);
    std::string text = req.payload.to_json();
    auto z = zstd_compress(text, kEventZstdLevel);
    json_bytes += text.size();
    zstd_bytes += z.ok() ? z.value().size() : 0;
    benchmark::DoNotOptimize(z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(json_bytes));
  state.counters["ratio"] = zstd_bytes ? static_cast<double>(json_bytes) / static_cast<double>(zstd_bytes) : 0;
}
BENCHMARK(BM_BatchWriteAndZstd12)->Unit(benchmark::kMillisecond);

void BM_BatchWriteOnly(benchmark::State& state) {
  EventBatch batch;
  for (int i = 0; i < 2000; ++i) {
    batch.events.push_back(SampledExposure{gate_exposure(make_user(i), 1700000000000 + i)}.into_event());
  }
  LoggingMetadata meta;
  meta.flush_type = "Manual";
  uint64_t bytes = 0;
  for (auto _ : state) {
    LogEventRequest req = to_log_event_request(batch, meta);
    bytes += req.payload.events.size();
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BatchWriteOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrilo::events
BENCHMARK_MAIN();
