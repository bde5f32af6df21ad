// A client over fixed specs with its events captured in memory, for the
// evaluation API tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "evaluation/eval_test_support.h"
#include "support/capturing_log.h"
#include "base/output_logger.h"
#include "events/event_logger.h"
#include "events/event_logging_adapter.h"
#include "sync/specs_adapter.h"
#include "client/client.h"
#include "client/client_internals.h"

namespace tavrilo::testing {

using json = nlohmann::ordered_json;
using eval::testing::rule;
using eval::testing::spec;
using namespace std::chrono_literals;

// Delivers one specs text at start; no background sync.
class FixedSpecsAdapter final : public sync::SpecsAdapter {
 public:
  explicit FixedSpecsAdapter(std::string text) : text_(std::move(text)) {}
  // Has to run before start, which calls the listener kept here.
  void initialize(std::shared_ptr<sync::SpecsUpdateListener> listener) override { listener_ = std::move(listener); }
  // Hands the specs over as a network update, which is why the tests see reasons that begin with
  // "Network:". The listener's status is passed on, so a failed update makes start fail too.
  asio::awaitable<sync::Status> start(std::shared_ptr<TavriloRuntime>) override {
    co_return listener_->did_receive_specs_update(
        specs::SpecsUpdate{specs::ResponseData::from_cursor(text_), specs::SpecsSource::Kind::Network, 1000, {}});
  }
  asio::awaitable<sync::Status> shutdown(std::chrono::nanoseconds) override { co_return sync::Status{}; }
  asio::awaitable<sync::Status> schedule_background_sync(std::shared_ptr<sync::SpecsAdapter>,
                                                        std::shared_ptr<TavriloRuntime>) override {
    co_return sync::Status{};
  }
  std::string get_type_name() const override { return "FixedSpecsAdapter"; }

 private:
  std::string text_;
  std::shared_ptr<sync::SpecsUpdateListener> listener_;
};

// Keeps every event of every batch, parsed.
class CapturingEventAdapter final : public events::EventLoggingAdapter {
 public:
  asio::awaitable<Result<void>> start() override { co_return Result<void>(); }
  // The payload's events are the text of a JSON array, split here into single events. Batches are
  // appended, so the list grows over the life of the client.
  asio::awaitable<Result<bool>> log_events(events::LogEventRequest request) override {
    // The lock is safe to hold in this coroutine because there is no co_await while it is held.
    // Adding one would keep the mutex locked across a suspension.
    std::lock_guard lk(mu_);
    for (auto& e : json::parse(request.payload.events)) events_.push_back(std::move(e));
    co_return true;
  }
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>(); }
  // Returns a copy made under the lock, so a test can go through it while further batches arrive.
  std::vector<json> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<json> events_;
};

// Records writes in call order and never supplies a stored assignment. Tests pass assignments in
// through ExperimentOptions instead.
class RecordingStorage final : public eval::PersistentStorageTrait {
 public:
  struct Call {
    std::string op, key, config;
    // Set for a save and empty for a delete.
    std::optional<eval::StickyValues> data;
  };
  std::optional<eval::UserPersistedValues> load(const std::string&) override { return std::nullopt; }
  void save(const std::string& key, const std::string& config, const eval::StickyValues& data) override {
    calls.push_back({"save", key, config, data});
  }
  void delete_value(const std::string& key, const std::string& config) override {
    calls.push_back({"delete", key, config, std::nullopt});
  }
  std::vector<Call> calls;
};

// A condition of the condition map.
inline json cond(std::string type, json target, std::string op = "", std::string field = "") {
  // The ID type is fixed to "userID"; operator and field are added only when given, so a public
  // condition has neither.
  json c = {{"type", std::move(type)}, {"targetValue", std::move(target)}, {"idType", "userID"}};
  if (!op.empty()) c["operator"] = op;
  if (!field.empty()) c["field"] = field;
  return c;
}


inline TavriloUser make_user(const json& fields) {
  return TavriloUser::from_user_data(eval::testing::user_data_from(fields));
}

// An initialized client over `specs` (the usual empty top-level keys added).
struct EvalClient {
  // Takes the specs by value, because it fills in missing sections and the header fields before
  // turning them into text. The client is started here, so a test can evaluate as soon as the
  // object exists.
  explicit EvalClient(json specs, std::function<void(TavriloOptions&)> tweak = {}) {
    for (const char* key : {"feature_gates", "dynamic_configs", "layer_configs", "condition_map",
                            "experiment_to_layer"}) {
      if (!specs.contains(key)) specs[key] = json::object();
    }
    specs["has_updates"] = true;
    // Comes back as the lcut in evaluation details, and tests compare against this number.
    specs["time"] = 1767225600000;
    auto o = std::make_shared<TavriloOptions>();
    o->spec_adapter = std::make_shared<FixedSpecsAdapter>(specs.dump());
    o->event_logging_adapter = sink;
    o->disable_country_lookup = true;
    o->disable_user_agent_parsing = true;
    o->persistent_storage = storage;
    o->output_log_level = LogLevel::Debug;
    o->output_logger_provider = log;
    // Runs after the defaults and before the client is created, so a test can replace any option
    // set above.
    if (tweak) tweak(*o);
    // Only the process's first client sets the logger up: install this one's log whatever
    // ran before.
    initialize_output_logger(o->output_log_level, o->output_logger_provider);
    client = Tavrilo::create("secret-eval-test", o);
    auto d = client->initialize_with_details();
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(d.ok());
  }
  // Waits at most 3 seconds and ignores the outcome, so a slow shutdown does not fail a test.
  ~EvalClient() { (void)client->shutdown_with_timeout(3000ms); }

  // Everything logged so far, after a flush.
  // The events the calls logged; the client's own diagnostics events left out.
  std::vector<json> flushed_events() {
    (void)client->flush_events();
    // Holds events from earlier flushes too, so two calls in a row return the same events again
    // plus whatever is new.
    std::vector<json> out = sink->events();
    std::erase_if(out, [](const json& e) { return e["eventName"] == "tavrilo::diagnostics"; });
    return out;
  }
  std::vector<json> flushed_events_named(std::string_view name) {
    std::vector<json> out;
    // Flushes anew on each call. Moving the events out is fine, since they belong to a copy and
    // the adapter keeps its own.
    for (auto& e : flushed_events()) {
      if (e["eventName"] == name) out.push_back(std::move(e));
    }
    return out;
  }

  // These three are created before the constructor body runs, which puts them into the options.
  // They are shared with the client, so a test can read them while it is running.
  std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>("|");
  std::shared_ptr<CapturingEventAdapter> sink = std::make_shared<CapturingEventAdapter>();
  std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
  // Declared last, so it is released first and the log, sink and storage are still there while it
  // goes.
  std::shared_ptr<Tavrilo> client;
};

}  // namespace tavrilo::testing
