/*
 * Tests the adapter that reads specs from a data store, and the customized adapter that tries a
 * list of adapters in order. Updates travel from `FakeDataStore` through the adapter into
 * `RecordingListener`, whose records the tests compare. An adapter needs `initialize` with a
 * listener before `start` can succeed, and background polling is scheduled separately. The
 * customized adapter is driven with `ScriptedAdapter` parts that count their calls, so the tests
 * can see which ones were reached.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/hashing.h"
#include "sync/customized_specs_adapter.h"
#include "sync/data_store_specs_adapter.h"
#include "sync/fake_data_store.h"

namespace tavrilo::sync {
namespace {

using tavrilo::testing::FakeDataStore;

// Stores what each update carried, one entry per update in every vector. The mutex is needed
// because a background poller may deliver while the test thread reads; direct reads of the vectors
// are for tests where nothing polls.
class RecordingListener : public SpecsUpdateListener {
 public:
  Status did_receive_specs_update(specs::SpecsUpdate update) override {
    std::lock_guard g(mu);
    std::string body;
    EXPECT_TRUE(update.data.read_all(body).ok());
    bodies.push_back(body);
    // A missing header is recorded as an empty string, which is what the plain text cases expect.
    encodings.push_back(std::string(update.data.get_header_ref("content-encoding").value_or("")));
    sources.push_back(update.source.to_string());
    source_apis.push_back(update.source_api.value_or(""));
    return {};
  }
  SpecsInfo get_current_specs_info() override { return {}; }
  size_t count() {
    std::lock_guard g(mu);
    return bodies.size();
  }
  // Gives an empty string before the first update, so a waiting test can compare at once.
  std::string last_body() {
    std::lock_guard g(mu);
    return bodies.empty() ? "" : bodies.back();
  }
  std::mutex mu;
  std::vector<std::string> bodies, encodings, sources, source_apis;
};

// Checks the condition before the clock, so a condition that already holds succeeds at once.
// Returns false when the limit passes, leaving the caller to assert.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

const std::string kKey = specs_data_store_key("secret-ds-adapter", false);
// Differs from `kKey` only in the encoding segment. It must be defined after `kKey`, since globals
// in one file are initialized in order of definition.
const std::string kBytesKey = with_encoding(kKey, DataStoreEncoding::TavriloBr);

// Tests change `store` or its switches before calling `adapter()`, which hands over the store held
// at that moment and sets the listener.
struct Fixture {
  std::shared_ptr<FakeDataStore> store = std::make_shared<FakeDataStore>();
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<TavriloDataStoreSpecsAdapter> adapter(uint64_t interval_ms = 10000,
                                                        std::chrono::milliseconds start_timeout =
                                                            TavriloDataStoreSpecsAdapter::kDefaultStartTimeout) {
    auto a = std::make_shared<TavriloDataStoreSpecsAdapter>("secret-ds-adapter", kKey, store, interval_ms, nullptr,
                                                            start_timeout);
    a->initialize(listener);
    return a;
  }
};

TEST(DataStoreSpecsAdapter, KeysAndName) {
  Fixture f;
  auto a = f.adapter();
  EXPECT_EQ(a->plain_text_key(), kKey);
  EXPECT_EQ(a->bytes_key(), "tavrilo|/v2/download_config_specs|tavrilo-br|" + sha256_base64("secret-ds-adapter"));
  EXPECT_EQ(a->get_type_name(), "TavriloDataStoreSpecAdapter");
  // Without an interval the adapter syncs every 10000 ms.
  EXPECT_EQ(TavriloDataStoreSpecsAdapter("k", kKey, f.store, std::nullopt).sync_interval(),
            std::chrono::milliseconds(10000));
}

// Bytes are tried first. Both an empty answer and a store that keeps no bytes lead on to the text
// value, and start fails only when neither yields one. In the second row bytes are supported but
// absent, so the listener gets the JSON text with no encoding.
TEST(DataStoreSpecsAdapter, ReadOrderTable) {
  const struct {
    const char* name;
    bool has_bytes;
    bool bytes_stored;
    bool text_stored;
    bool ok;
    const char* body;
    const char* encoding;
  } cases[] = {
      {"bytes win", true, true, true, true, "BYTES", "tavrilo-br"},
      {"no bytes stored: text", true, false, true, true, "{\"t\":1}", ""},
      {"store keeps no bytes: text", false, false, true, true, "{\"t\":1}", ""},
      {"nothing stored", true, false, false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store->has_bytes = c.has_bytes;
    if (c.bytes_stored) f.store->bytes[kBytesKey] = "BYTES";
    if (c.text_stored) f.store->text[kKey] = "{\"t\":1}";
    // `start` works without a runtime here. The temporary adapter lives until the end of the full
    // expression, so it outlasts `block_on`.
    Status st = block_on(f.adapter()->start(nullptr));
    EXPECT_EQ(st.ok(), c.ok);
    EXPECT_EQ(f.store->initialize_calls, 1);
    // A failed start has still initialized the store once, but must not have called the listener.
    if (!c.ok) {
      EXPECT_EQ(f.listener->count(), 0u);
      continue;
    }
    ASSERT_EQ(f.listener->count(), 1u);
    EXPECT_EQ(f.listener->bodies[0], c.body);
    EXPECT_EQ(f.listener->encodings[0], c.encoding);
    EXPECT_EQ(f.listener->sources[0], "Adapter(DataStore)");
    EXPECT_EQ(f.listener->source_apis[0], "datastore");
  }
}

TEST(DataStoreSpecsAdapter, FailedReadAndMissingListenerFailStart) {
  Fixture f;
  // A value is present, so the failure can only come from the read and not from a missing key.
  f.store->text[kKey] = "{}";
  f.store->fail_reads = true;
  Status st = block_on(f.adapter()->start(nullptr));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "DataStore Error: unreachable");

  f.store->fail_reads = false;
  // This adapter is never given `initialize`, so it has no listener, although the store can now be
  // read.
  auto no_listener = std::make_shared<TavriloDataStoreSpecsAdapter>("k", kKey, f.store, std::nullopt);
  st = block_on(no_listener->start(nullptr));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "Listener not set");
}

// Only the text read hangs. `get_bytes` still answers at once, so a test must switch bytes off to
// be sure of reaching `get`.
class HangingStore : public FakeDataStore {
 public:
  asio::awaitable<Result<DataStoreResponse>> get(std::string) override {
    co_await async_sleep(std::chrono::hours(1));
    co_return DataStoreResponse{};
  }
};

TEST(DataStoreSpecsAdapter, StartGivesUpOnAStoreThatNeverAnswers) {
  Fixture f;
  f.store = std::make_shared<HangingStore>();
  f.store->has_bytes = false;
  // The 50 ms limit has to end the start long before the hour-long read would.
  Status st = block_on(f.adapter(10000, std::chrono::milliseconds(50))->start(nullptr));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().to_string().find("Timed out after 50ms"), std::string::npos);
}

TEST(DataStoreSpecsAdapter, PollingDeliversNewerValuesOncePerGenerationAndStopsAtShutdown) {
  Fixture f;
  f.store->has_bytes = false;
  f.store->text[kKey] = "v1";
  // A 20 ms interval lets the changed value arrive well within the five-second wait.
  auto a = f.adapter(20);
  auto rt = TavriloRuntime::create();
  ASSERT_TRUE(block_on(a->start(rt)).ok());
  ASSERT_TRUE(block_on(a->schedule_background_sync(a, rt)).ok());
  ASSERT_TRUE(block_on(a->reschedule_background_sync(a, rt)).ok());  // already polled: no second poller
  {
    // The poller may be reading the map on another thread, so the write needs the store's mutex.
    std::lock_guard lk(f.store->mu);
    f.store->text[kKey] = "v2";
  }
  ASSERT_TRUE(wait_until([&] { return f.listener->last_body() == "v2"; }));
  // The fallback value makes an unanswered query count against the test: here it reads as not
  // running, and after shutdown as still running.
  EXPECT_EQ(rt->has_running_task("data_store_specs_adapter").value_or(false), true);

  ASSERT_TRUE(block_on(a->shutdown(std::chrono::seconds(1))).ok());
  ASSERT_TRUE(wait_until([&] { return !rt->has_running_task("data_store_specs_adapter").value_or(true); }));
  // Shutdown is final for this adapter: scheduling again is refused with an error instead of
  // starting a new poller.
  Status again = block_on(a->schedule_background_sync(a, rt));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "Shutdown failure: DataStore polling was shut down");
  rt->shutdown();
}

// A store that declines polling gives a distinct error kind, and its text names the adapter that
// was skipped.
TEST(DataStoreSpecsAdapter, StoreThatIsNotPolledSkipsPoll) {
  Fixture f;
  f.store->polling = false;
  auto a = f.adapter();
  Status st = block_on(a->schedule_background_sync(a, TavriloRuntime::create()));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), TavriloErr::Kind::SpecsAdapterSkipPoll);
  EXPECT_EQ(st.error().text(), "TavriloDataStoreSpecAdapter");
}

// ---- the customized adapter ----

class ScriptedAdapter : public SpecsAdapter {
 public:
  // `starts` and `schedules` fix the outcome of the two calls, while the counters rise on success
  // and failure alike.
  ScriptedAdapter(std::string name, bool starts, bool schedules = true)
      : name_(std::move(name)), starts_(starts), schedules_(schedules) {}
  void initialize(std::shared_ptr<SpecsUpdateListener> l) override { listener = std::move(l); }
  asio::awaitable<Status> start(std::shared_ptr<TavriloRuntime>) override {
    ++started;
    if (starts_) co_return Status{};
    co_return TavriloErr::UnstartedAdapter(name_ + " down");
  }
  asio::awaitable<Status> shutdown(std::chrono::nanoseconds) override {
    ++shut_down;
    co_return Status{};
  }
  asio::awaitable<Status> schedule_background_sync(std::shared_ptr<SpecsAdapter>,
                                                   std::shared_ptr<TavriloRuntime>) override {
    ++scheduled;
    if (schedules_) co_return Status{};
    // This is the same error kind that the data store adapter gives for a store that is not
    // polled.
    co_return TavriloErr::SpecsAdapterSkipPoll(name_);
  }
  std::string get_type_name() const override { return name_; }
  std::shared_ptr<SpecsUpdateListener> listener;
  int started = 0, scheduled = 0, shut_down = 0;

 private:
  std::string name_;
  bool starts_, schedules_;
};

// Adapters are started in list order up to the first success. In the first row A0 fails, A1 starts
// and A2 is never tried, so the index is 1, the start counts are 1, 1, 0 and only A1 is scheduled.
TEST(CustomizedSpecsAdapter, StartsInOrderUntilOneSucceedsAndSchedulesThatOne) {
  // starts: which succeed; want: started index, start/schedule counts per adapter.
  const struct {
    std::vector<bool> starts;
    std::vector<bool> schedules;
    int want_index;
    std::vector<int> want_started;
    std::vector<int> want_scheduled;
  } cases[] = {
      {{false, true, true}, {true, true, true}, 1, {1, 1, 0}, {0, 1, 0}},
      {{true, true}, {true, true}, 0, {1, 0}, {1, 0}},
      // the started store declines polling: the next one keeps the specs fresh
      {{true, true}, {false, true}, 0, {1, 0}, {1, 1}},
      // none started: every adapter polls
      {{false, false}, {true, true}, -1, {1, 1}, {1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<ScriptedAdapter>> parts;
    std::vector<std::shared_ptr<SpecsAdapter>> list;
    for (size_t i = 0; i < c.starts.size(); ++i) {
      // The name carries the position, so an error text such as "A1 down" shows which adapter it
      // came from.
      parts.push_back(std::make_shared<ScriptedAdapter>("A" + std::to_string(i), c.starts[i], c.schedules[i]));
      list.push_back(parts.back());
    }
    auto adapter = std::make_shared<TavriloCustomizedSpecsAdapter>(list);
    auto listener = std::make_shared<RecordingListener>();
    adapter->initialize(listener);
    Status st = block_on(adapter->start(nullptr));
    EXPECT_EQ(st.ok(), c.want_index >= 0);
    // With two adapters that both fail, the error is that of A1, the last one tried.
    if (c.want_index < 0) {
      EXPECT_EQ(st.error().text(), "A" + std::to_string(c.starts.size() - 1) + " down") << "the last error";
    }
    EXPECT_EQ(adapter->started_index(), c.want_index);
    // Scheduling succeeds even after a failed start, so specs can still arrive later by polling.
    EXPECT_TRUE(block_on(adapter->schedule_background_sync(adapter, nullptr)).ok());
    EXPECT_TRUE(block_on(adapter->shutdown(std::chrono::seconds(1))).ok());
    for (size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(parts[i]->listener, listener);
      EXPECT_EQ(parts[i]->started, c.want_started[i]);
      EXPECT_EQ(parts[i]->scheduled, c.want_scheduled[i]);
      // Shutdown reaches each part exactly once, including those that were never started.
      EXPECT_EQ(parts[i]->shut_down, 1);
    }
  }
}

// With nothing to try, start reports the same error kind as a list whose adapters all failed,
// instead of succeeding.
TEST(CustomizedSpecsAdapter, EmptyListFailsStart) {
  TavriloCustomizedSpecsAdapter adapter({});
  Status st = block_on(adapter.start(nullptr));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), TavriloErr::Kind::UnstartedAdapter);
  EXPECT_EQ(adapter.get_type_name(), "TavriloCustomizedSpecsAdapter");
}

}  // namespace
}  // namespace tavrilo::sync
