/*
 * Drives SpecStore through set_values with JSON and protobuf bodies and watches the results: the
 * snapshot from read, log lines, metrics, errors, events and data store writes. The SpecStoreTest
 * fixture points the store's services at recording members and runs spawned tasks on the spot, so
 * a test can assert right after a call. The later suites connect a store to GlobalConfigs and
 * OpsStats, and check the reason texts that evaluation details form from a source and a result.
 */
#include "eval/spec_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "eval_test_support.h"
#include "eval/evaluator.h"
#include "base/output_logger.h"
#include "runtime/runtime.h"
#include "specs/proto/stream_writer.h"
#include "support/capturing_log.h"

namespace tavrilo::eval {
namespace {

using namespace tavrilo::eval::testing;
using json = nlohmann::ordered_json;
using specs::ResponseData;

using tavrilo::testing::CapturingLog;

// Records the form and key of each write and drops the payload.
class FakeDataStore final : public SpecsWriteBackStore {
 public:
  bool bytes_supported = true;
  std::vector<std::string> writes;  // "bytes:key" / "text:key"
  asio::awaitable<Result<void>> set_bytes(std::string key, std::string) override {
    // Returns before recording, so a refused bytes write leaves no entry behind.
    if (!bytes_supported) co_return TavriloErr::BytesNotImplemented();
    writes.push_back("bytes:" + key);
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> set(std::string key, std::string) override {
    writes.push_back("text:" + key);
    co_return Result<void>{};
  }
};

// Builds a small specs response as JSON text. Members of extra are assigned last and so replace
// the empty defaults: passing feature_gates swaps out the empty object. Without a checksum the key
// is absent, not null.
std::string body(uint64_t time, std::optional<std::string> checksum, json extra = json::object()) {
  json j = {{"has_updates", true}, {"time", time}, {"feature_gates", json::object()},
            {"dynamic_configs", json::object()}, {"layer_configs", json::object()},
            {"condition_map", json::object()}, {"experiment_to_layer", json::object()}};
  if (checksum) j["checksum"] = *checksum;
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j.dump();
}

// Wraps a body in the form set_values takes. The default source is Network, for which the store
// also writes to the data store, so a test that must see no write has to pass another source or a
// delta header.
SpecsUpdate update(std::string text, SpecsSource source = SpecsSource::Kind::Network,
                   specs::HeaderMap headers = {}) {
  return SpecsUpdate{ResponseData::new_reader(std::move(text), std::move(headers)), std::move(source), 0,
                     std::string("/v2/download_config_specs")};
}

class SpecStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<CapturingLog>();
    // The capturing log goes in before the store is built, and TearDown replaces it with a null
    // provider so that later tests do not log into it.
    initialize_output_logger(LogLevel::Debug, log_);
    data_store_ = std::make_shared<FakeDataStore>();
    SpecStoreServices s;
    s.apply_server_settings = [this](const ServerSettings& settings) {
      // Settings arrive only once the values are readable.
      SpecsSnapshot snap = store_->read();
      settings_seen_time_ = snap->values->time;
      settings_ = settings;
    };
    s.emit_specs_updated = [this](const SpecStoreData& d) { events_.push_back(d.values->time); };
    // Turns a metric into its name followed by " key=value" for each tag in the order given, and
    // drops the number, so tests can compare whole strings or prefixes.
    s.log_metric = [this](std::string_view name, double, MetricType, const MetricTags& tags) {
      std::string m(name);
      for (const auto& [k, v] : tags) m += " " + k + "=" + v;
      metrics_.push_back(m);
    };
    s.log_error = [this](const TavriloErr& e) { errors_.push_back(e.name()); };
    s.spawn = [](std::string, std::function<asio::awaitable<void>()> task, std::string*) {
      block_on(task());  // run to its end: the test observes the write at once
      return true;
    };
    s.data_store = data_store_;
    // The first key is used for JSON bodies and the second for protobuf ones; the write tests
    // expect "bytes:json-key" and "bytes:proto-key".
    store_ = std::make_unique<SpecStore>("json-key", "proto-key", std::move(s));
  }
  void TearDown() override { initialize_output_logger(LogLevel::Warn, nullptr); }

  uint64_t current_time() { return store_->read()->values->time; }

  std::shared_ptr<CapturingLog> log_;
  std::shared_ptr<FakeDataStore> data_store_;
  std::unique_ptr<SpecStore> store_;
  std::optional<ServerSettings> settings_;
  uint64_t settings_seen_time_ = 0;
  std::vector<uint64_t> events_;
  std::vector<std::string> metrics_;
  std::vector<std::string> errors_;
};

TEST_F(SpecStoreTest, AcceptedUpdateSwapsValuesSourceAndTimesTogether) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a"))).ok());
  ASSERT_TRUE(store_->set_values(update(body(200, "b"), SpecsSource::adapter("DataStore"))).ok());
  SpecsSnapshot snap = store_->read();
  EXPECT_EQ(snap->values->time, 200u);
  // The time of the values that were replaced, here those of the first update.
  EXPECT_EQ(snap->prev_lcut, 100u);
  EXPECT_EQ(snap->source.to_string(), "Adapter(DataStore)");
  EXPECT_EQ(snap->source_api, std::optional<std::string>("/v2/download_config_specs"));
  EXPECT_TRUE(snap->received_at.has_value());
  EXPECT_EQ(events_, (std::vector<uint64_t>{100, 200}));
  ASSERT_EQ(metrics_.size(), 2u);
  // Cuts the text just before the source_api tag, so the comparison covers the name and the first
  // three tags; the response format is looked for separately.
  EXPECT_EQ(metrics_[1].substr(0, metrics_[1].find(" source_api")),
            "config_propagation_diff source=Adapter(DataStore) lcut=200 prev_lcut=100");
  EXPECT_NE(metrics_[1].find("response_format=JSON"), std::string::npos);
  EXPECT_TRUE(log_->has_part("Updated (Adapter(\"DataStore\"))"));
}

// Names looked up by text are remembered per thread and snapshot: answers by a
// remembered name equal the plain lookup's, for every kind, past clashes in the
// memo, and after the specs are replaced (the memo must not point into old ones).
TEST_F(SpecStoreTest, RememberedNamesFollowTheCurrentSpecs) {
  // The version goes into each rule ID and also sets the gate's value: gate_3 answers r3a and true
  // in version a, r3b and false in version b. An answer taken from replaced specs therefore cannot
  // pass for a current one.
  auto specs_at = [](uint64_t time, const std::string& version, int gates) {
    json feature_gates = json::object();
    for (int i = 0; i < gates; ++i) {
      feature_gates["gate_" + std::to_string(i)] =
          spec(json::array({rule("r" + std::to_string(i) + version, 100, json::array(), version == "a")}));
    }
    // Shares the name gate_0 with a gate, so a memo that ignored the kind would mix the two up.
    json configs = {{"gate_0", spec(json::array({rule("config_rule_" + version, 100, json::array(), json{{"k", 1}})}),
                                    json::object(), true, "dynamic_config")}};
    return body(time, version, {{"feature_gates", feature_gates}, {"dynamic_configs", configs}});
  };
  // Evaluates a name with or without the snapshot's memo and flattens the outcome; an error and an
  // unrecognized name both read as "unknown". The snapshot is held to the end of the call because
  // the context is built on a reference to its values.
  auto answer = [&](const std::string& name, SpecKind kind, bool remembered) -> std::string {
    SpecsSnapshot snap = store_->read();
    EXPECT_NE(snap.names(), nullptr);
    UserData d;
    const EvaluationUser user{&d, nullptr, nullptr};
    EvaluatorHashCache cache;
    EvaluatorContext ctx(user, *snap->values, cache);
    Result<bool> r = Evaluator::evaluate(ctx, name, kind, remembered ? snap.names() : nullptr);
    if (!r.ok() || !r.value()) return "unknown";
    return std::string(ctx.result.name->as_str()) + "/" + std::string(ctx.result.rule_id->as_str()) +
           (ctx.result.bool_value ? "/true" : "/false");
  };
  // Mixes names that resolve with names that do not: gate_30 to gate_39 are in neither version,
  // and the last two are an empty and a 60-character name.
  std::vector<std::pair<std::string, SpecKind>> asks;
  for (int i = 0; i < 40; ++i) asks.emplace_back("gate_" + std::to_string(i), SpecKind::Gate);  // more than the memo holds
  asks.emplace_back("gate_0", SpecKind::DynamicConfig);
  asks.emplace_back("gate_0", SpecKind::Experiment);
  asks.emplace_back("gate_0", SpecKind::Layer);
  asks.emplace_back("", SpecKind::Gate);
  asks.emplace_back(std::string(60, 'g'), SpecKind::Gate);

  // Version a brings 30 gates at time 100, then b brings 20 at time 200. The later time and
  // different checksum are what let the second one replace the first.
  for (const auto& [version, gates] : {std::pair<std::string, int>{"a", 30}, {"b", 20}}) {
    ASSERT_TRUE(store_->set_values(update(specs_at(version == "a" ? 100 : 200, version, gates))).ok());
    // The first round meets the names under new specs; the later rounds can be served from what
    // earlier ones left in the memo.
    for (int round = 0; round < 3; ++round) {
      for (const auto& [name, kind] : asks) {
        EXPECT_EQ(answer(name, kind, true), answer(name, kind, false))
            << version << " " << name << " kind " << static_cast<int>(kind) << " round " << round;
      }
    }
    // The loop above only compares the two ways of looking up with each other, and both could be
    // wrong alike, so a few answers are checked against fixed text.
    EXPECT_EQ(answer("gate_3", SpecKind::Gate, true), "gate_3/r3" + version + (version == "a" ? "/true" : "/false"));
    EXPECT_EQ(answer("gate_0", SpecKind::DynamicConfig, true), "gate_0/config_rule_" + version + "/false");
    // gate_25 is among the 30 gates of version a but not the 20 of b, so a stale memo entry would
    // still find the old rule here.
    EXPECT_EQ(answer("gate_25", SpecKind::Gate, true), version == "a" ? "gate_25/r25a/true" : "unknown");
  }
}

TEST_F(SpecStoreTest, ComparisonRules) {
  // With time 0 and no checksum held, any decodable update is considered.
  ASSERT_TRUE(store_->set_values(update(body(0, std::nullopt))).ok());
  EXPECT_EQ(events_.size(), 1u);
  ASSERT_TRUE(store_->set_values(update(body(100, "same"))).ok());
  // An ignored update still returns ok, so a caller cannot tell from the result that nothing
  // changed; the unchanged time and the log line show it.
  ASSERT_TRUE(store_->set_values(update(body(300, "same"))).ok());  // same checksum, newer: ignored
  EXPECT_EQ(current_time(), 100u);
  EXPECT_TRUE(log_->has_part("Received values for [time: 300, checksum: same], but currently has values for "
                        "[time: 100, checksum: same]. Ignoring values."));
  ASSERT_TRUE(store_->set_values(update(body(50, "older"))).ok());  // older: ignored
  EXPECT_EQ(current_time(), 100u);
  ASSERT_TRUE(store_->set_values(update(body(150, std::nullopt))).ok());  // no checksum: applied
  EXPECT_EQ(current_time(), 150u);
}

// A body with has_updates false needs no time or spec maps. It leaves the held values alone and is
// counted under a metric name of its own.
TEST_F(SpecStoreTest, ShortNoUpdatesBodyIsSuccess) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a"))).ok());
  ASSERT_TRUE(store_->set_values(update(R"({"has_updates": false})")).ok());
  EXPECT_EQ(current_time(), 100u);
  EXPECT_TRUE(log_->has_part("No Updates"));
  EXPECT_EQ(metrics_.back(), "config_no_update source=Network source_api=/v2/download_config_specs");
}

TEST_F(SpecStoreTest, UndecodableBodyFailsAndIsReported) {
  Result<void> r = store_->set_values(update("{not json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), TavriloErr::Kind::JsonParseError);
  // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
  // parser's own wording open.
  EXPECT_EQ(r.error().to_string().rfind("Failed to parse JSON ResponseData - ", 0), 0u);
  EXPECT_EQ(errors_, (std::vector<std::string>{"JsonParseError"}));
  // The store still has its initial time of 0: nothing from the failed body was taken over.
  EXPECT_EQ(current_time(), 0u);
}

// Diagnostics rates are held to the range 0 to 10000: -5 becomes 0, 20000 becomes 10000, and 100
// passes unchanged.
TEST_F(SpecStoreTest, ServerSettingsAreClampedAndAppliedAfterTheSwap) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a", {{"diagnostics", {{"low", -5}, {"high", 20000}, {"dcs", 100}}},
                                                        {"sdk_flags", {{"f", true}}}})))
                  .ok());
  ASSERT_TRUE(settings_ && settings_->diagnostics);
  EXPECT_EQ(settings_->diagnostics->at("low"), 0.0);
  EXPECT_EQ(settings_->diagnostics->at("high"), 10000.0);
  EXPECT_EQ(settings_->diagnostics->at("dcs"), 100.0);
  EXPECT_TRUE(settings_->sdk_flags->at("f"));
  EXPECT_EQ(settings_seen_time_, 100u);
}

// These headers go with a protobuf body; the JSON updates in the other tests send neither.
SpecsUpdate proto_update(std::string body) {
  return update(std::move(body), SpecsSource::Kind::Network,
                {{"content-type", "application/octet-stream"}, {"content-encoding", "tavrilo-br"}});
}

TEST_F(SpecStoreTest, ProtobufBodyIsReadOntoTheCurrentValues) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a", {{"feature_gates", {{"g", spec(json::array())}}}}))).ok());
  // Holding the shared pointer keeps the first values alive after the swap. The address comparison
  // below needs that, as freed memory could be reused for a new object.
  auto first = store_->read()->values;
  ASSERT_NE(first->feature_gates.find("g"), nullptr);

  specs::SpecsResponseFull top;
  top.has_updates = true;
  top.time = 200;
  top.checksum = "b";
  const std::string top_bytes = specs::proto::top_level_message_bytes(top);
  specs::proto::SpecsStreamWriter delta;
  // Asks for the current entities to be kept. The only message that follows carries the new
  // top-level fields, so gate g can come from nowhere but the first values.
  delta.copy_current();
  delta.envelope(specs::proto::EnvelopeKind::TopLevel, {}, {}, top_bytes);
  delta.end();
  ASSERT_TRUE(store_->set_values(proto_update(delta.finish())).ok());
  auto second = store_->read()->values;
  EXPECT_EQ(second->time, 200u);
  EXPECT_EQ(second->feature_gates.get("g").get(), first->feature_gates.get("g").get());  // carried over, shared
  EXPECT_EQ(metrics_.back().find("response_format=Protobuf") != std::string::npos, true) << metrics_.back();
  EXPECT_EQ(data_store_->writes.back(), "bytes:proto-key");

  Result<void> bad = store_->set_values(proto_update("not brotli at all"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().name(), std::string("ProtobufParseError"));
  EXPECT_EQ(errors_.back(), "ProtobufParseError");
  // Compares addresses, not contents, so even an equal copy put in place by the failed read would
  // be noticed.
  EXPECT_EQ(store_->read()->values.get(), second.get());  // previous values kept
}

// Times rise and checksums differ from step to step, so each update is accepted. A missing write
// is then due to the source or the header, not to an ignored update.
TEST_F(SpecStoreTest, WriteBackOnlyForNetworkAndNotForDeltas) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a"), SpecsSource::Kind::Bootstrap)).ok());
  EXPECT_TRUE(data_store_->writes.empty());
  ASSERT_TRUE(store_->set_values(update(body(200, "b"), SpecsSource::Kind::Network, {{"x-deltas-used", "1"}})).ok());
  EXPECT_TRUE(data_store_->writes.empty());
  EXPECT_TRUE(log_->has_part("Skipping data store write for delta response identified by x-deltas-used header"));
  ASSERT_TRUE(store_->set_values(update(body(300, "c"))).ok());
  EXPECT_EQ(data_store_->writes, (std::vector<std::string>{"bytes:json-key"}));
  // From here the bytes write answers BytesNotImplemented, and the store is expected to write
  // again as text under the same key.
  data_store_->bytes_supported = false;
  ASSERT_TRUE(store_->set_values(update(body(400, "d"))).ok());
  EXPECT_EQ(data_store_->writes.back(), "text:json-key");
  EXPECT_TRUE(log_->has_part("Data store bytes write is not implemented. Falling back to string write: "));
}

// Both updates are newer and have a new checksum, so they are not skipped as stale; it is their
// source that keeps the metric away.
TEST_F(SpecStoreTest, NoPropagationMetricWhileLoading) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a"), SpecsSource::Kind::Loading)).ok());
  ASSERT_TRUE(store_->set_values(update(body(200, "b"), SpecsSource::Kind::Uninitialized)).ok());
  EXPECT_TRUE(metrics_.empty());
}

TEST_F(SpecStoreTest, SetSourceLogsTheDebugText) {
  // The name appears bare in to_string, Adapter(x), but in quotes in the log's debug text,
  // Adapter("x"). Metrics use the bare form.
  store_->set_source(SpecsSource::adapter("x"));
  EXPECT_EQ(store_->read()->source.to_string(), "Adapter(x)");
  EXPECT_TRUE(log_->has_part("Source Changed (Adapter(\"x\"))"));
}

TEST_F(SpecStoreTest, SnapshotOutlivesLaterUpdates) {
  ASSERT_TRUE(store_->set_values(update(body(100, "a"))).ok());
  // Keeping this snapshot pins its values: the next update has to be published without touching
  // them, or the time seen through old would turn from 100 to 200.
  SpecsSnapshot old = store_->read();
  ASSERT_TRUE(store_->set_values(update(body(200, "b"))).ok());
  EXPECT_EQ(old->values->time, 100u);
  {
    SpecsSnapshot nested = store_->read();  // the pinned slot is not replaced
    EXPECT_EQ(nested->values->time, 200u);
  }
  EXPECT_EQ(old->values->time, 100u);
  // The store's own info follows the newest values, whatever older snapshots are still held.
  EXPECT_EQ(store_->get_current_specs_info().lcut, std::optional<uint64_t>(200));
}

TEST_F(SpecStoreTest, QueriesListNamesAndFields) {
  json gates = {{"a", spec(json::array())}, {"b", spec(json::array(), false, true, "holdout")}};
  gates["a"]["fieldsUsed"] = {"email"};
  ASSERT_TRUE(store_->set_values(update(body(100, "a", {{"feature_gates", gates}}))).ok());
  auto all = store_->get_entity_names("feature_gates", "*");
  // Map order is not fixed, so the names are sorted before they are compared.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b"}));
  // "*" lists both entities, while another word filters by the entity kind given to spec(); only b
  // was made with "holdout".
  EXPECT_EQ(store_->get_entity_names("feature_gates", "holdout"), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(store_->get_entity_names("nope", "*").empty());
  // The same name gives fields under 0 and none under 1, so the number takes part in the lookup.
  EXPECT_EQ(store_->get_fields_needed("a", 0), (std::vector<std::string>{"email"}));
  EXPECT_TRUE(store_->get_fields_needed("a", 1).empty());
}

// A writer holding the lock past the deadline: the setter gives up and
// readers on the slow path report a miss.
TEST_F(SpecStoreTest, WriterHoldingTheLockTooLong) {
  // Taken on the test's thread and kept until both other threads are done, so their waits have to
  // run out.
  std::optional<SpecStore::WriteSection> held = store_->lock_for_writing();
  ASSERT_TRUE(held);
  std::thread setter([&] { store_->set_source(SpecsSource::Kind::Bootstrap); });
  bool read_failed = false;
  std::thread reader([&] { read_failed = !store_->read(); });
  // Both joins come before the release; letting go earlier could let either thread succeed.
  // Joining the reader also makes its write to the plain bool read_failed visible here.
  setter.join();
  reader.join();
  held.reset();
  EXPECT_TRUE(read_failed);
  EXPECT_TRUE(log_->has_part("Failed to acquire write lock: Failed to lock data"));
  // The lock is free again and the source is unchanged, so the setter dropped its change and did
  // not apply it late.
  EXPECT_EQ(store_->read()->source.to_string(), "Uninitialized");
}

}  // namespace
}  // namespace tavrilo::eval

#include "specs/global_configs.h"
#include "observability/ops_stats.h"
#include "eval/spec_store_services.h"

namespace tavrilo::eval {
namespace {

TEST(SpecStoreServicesTest, SettingsReachTheRegistryAndMetricsTheOpsChannel) {
  auto configs = GlobalConfigs::get_instance("secret-spec-store-services-test");
  auto ops = OpsStats::get_for_instance("secret-spec-store-services-test");
  // Subscribes before the update so that the metric sent during set_values arrives in this
  // receiver.
  OpsStatsReceiver rx = ops->subscribe();
  SpecStore store("k", "kp", client_spec_store_services(configs, ops, nullptr, nullptr));
  ASSERT_TRUE(store.set_values(update(body(5, "a", {{"diagnostics", {{"dcs", -5}, {"x", 20000}}},
                                                    {"sdk_flags", {{"flag", true}}}})))
                  .ok());
  // The limits hold through to the registry: -5 is read back as 0 and 20000 as 10000.
  EXPECT_EQ(configs->get_diagnostics_sampling_rate("dcs"), std::optional<double>(0));
  EXPECT_EQ(configs->get_diagnostics_sampling_rate("x"), std::optional<double>(10000));
  EXPECT_EQ(configs->get_sdk_flag("flag"), std::optional<bool>(true));
  bool saw_metric = false;
  // Drains the channel until it is empty. Other events are passed over, and the flag stays true
  // once a match is seen.
  while (auto r = rx.try_recv()) {
    if (auto* ev = std::get_if<OpsStatsEvent>(&*r)) {
      if (auto* m = std::get_if<ObservabilityEvent>(ev)) saw_metric = saw_metric || m->metric_name == "config_propagation_diff";
    }
  }
  EXPECT_TRUE(saw_metric);
}

}  // namespace
}  // namespace tavrilo::eval

namespace tavrilo::eval {
namespace {

TEST(EvaluationDetailsTest, ReasonsForEveryOutcome) {
  // data and r are changed step by step below, so each expectation rests on the assignments before
  // it.
  SpecStoreData data;
  data.values = std::make_shared<const specs::SpecsResponseFull>();
  EvaluatorResult r;
  r.version = 7;
  // Without loaded values the reason is the source alone, with no Recognized part, and both times
  // stay unset. The version still comes from the result.
  EXPECT_EQ(evaluation_details_for(data, true, r), (EvaluationDetails{"Uninitialized", {}, {}, 7}));
  data.source = SpecsSource::Kind::NoValues;
  EXPECT_EQ(evaluation_details_for(data, false, r).reason, "NoValues");

  data.source = SpecsSource::Kind::Network;
  data.received_at = 99;
  // 0 is the time of the empty specs, 99 the receipt time and 7 the result's version. The
  // unrecognized case below has a fresh result, hence no version.
  EXPECT_EQ(evaluation_details_for(data, true, r), (EvaluationDetails{"Network:Recognized", 0, 99, 7}));
  EXPECT_EQ(evaluation_details_for(data, false, EvaluatorResult{}),
            (EvaluationDetails{"Network:Unrecognized", 0, 99, {}}));
  r.unsupported = true;
  EXPECT_EQ(evaluation_details_for(data, true, r).reason, "Network:Unsupported");
  r.unsupported = false;
  // An override reason takes the place of the source: Network gives way to LocalOverride, and the
  // Recognized part stays.
  r.override_reason = "LocalOverride";
  EXPECT_EQ(evaluation_details_for(data, true, r).reason, "LocalOverride:Recognized");
  data.source = SpecsSource::adapter("DataStore");
  r.override_reason = nullptr;
  // A sub-reason is added as a third part after Recognized.
  r.sub_reason = "Sticky";
  EXPECT_EQ(evaluation_details_for(data, true, r).reason, "Adapter(DataStore):Recognized:Sticky");

  EXPECT_EQ(EvaluationDetails::error("Tavrilo Evaluation Depth Exceeded"),
            (EvaluationDetails{"Error:Tavrilo Evaluation Depth Exceeded", {}, {}, {}}));
  EXPECT_EQ(EvaluationDetails::no_values(), (EvaluationDetails{"NoValues", {}, {}, {}}));
  EvaluationDetails p = EvaluationDetails::persisted(5, 2);
  EXPECT_EQ(p.reason, "Persisted");
  EXPECT_TRUE(p.received_at.has_value());
}

// The usual reasons are shared process-lifetime texts; each reads exactly as the
// text built from its source, and an owned one survives the details it came from.
TEST(EvaluationDetailsTest, UsualReasonsAreSharedTextsThatReadAsBuilt) {
  using Kind = SpecsSource::Kind;
  const SpecsSource sources[] = {Kind::Uninitialized, Kind::NoValues, Kind::Error,   Kind::Loading,
                                 Kind::Bootstrap,     Kind::Network,  SpecsSource::adapter("DataStore")};
  for (const SpecsSource& s : sources) {
    // An adapter carries a free name, so its reasons cannot come from a fixed set of texts; the
    // other kinds listed here can.
    const bool shared = s.kind() != Kind::Adapter;
    const EvaluationDetails made[] = {EvaluationDetails::recognized(s, 1, 2, 3),
                                      EvaluationDetails::unrecognized(s, 1, 2),
                                      EvaluationDetails::unsupported(s, 1, 2, 3)};
    const char* words[] = {"Recognized", "Unrecognized", "Unsupported"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(made[i].reason, s.to_string() + ":" + words[i]);
      EXPECT_EQ(made[i].reason.is_static(), shared) << made[i].reason;
    }
    const EvaluationDetails sub = EvaluationDetails::recognized(s, 1, 2, 3, "Sticky");
    EXPECT_EQ(sub.reason, s.to_string() + ":Recognized:Sticky");
  }
  SpecStoreData data;
  data.values = std::make_shared<const specs::SpecsResponseFull>();
  EvaluatorResult r;
  r.override_reason = "LocalOverride";
  EXPECT_TRUE(evaluation_details_for(data, true, r).reason.is_static());
  // For an unknown override reason only the text is checked, not whether it is shared.
  r.override_reason = "Elsewhere";
  EXPECT_EQ(evaluation_details_for(data, true, r).reason, "Elsewhere:Recognized");
  EXPECT_TRUE(evaluation_details_for(data, false, EvaluatorResult{}).reason.is_static());

  std::optional<EvaluationDetails> origin = EvaluationDetails::error("boom");
  const EvaluationDetails copy = *origin;
  // Destroys the original before the copy is read; a copy that only pointed at the original's text
  // would now read freed memory.
  origin.reset();
  EXPECT_EQ(copy.reason, "Error:boom");
  EXPECT_EQ(copy, (EvaluationDetails{"Error:boom", {}, {}, {}}));
}

}  // namespace
}  // namespace tavrilo::eval
