/*
 * Checks how ID lists travel through a shared data store. A writer stores one child entry per list
 * and then a manifest naming them, and an adapter loads that snapshot or falls back to HTTP. An
 * in-memory store and a fake network provider take the place of real services, and their switches
 * steer each case. Several simulated processes can share both, so one publishes what another
 * reads. The manifest has to be written last, because a reader takes its presence as proof that
 * the children are complete.
 */
#include "sync/data_store_id_lists_adapter.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "eval/spec_store.h"
#include "id_lists/id_list_test_support.h"
#include "net/net_test_env.h"
#include "sync/fake_data_store.h"
#include "sync/id_lists_data_store_writer.h"

namespace tavrilo::sync {
namespace {

using testing::entry;
using testing::FakeProvider;
using testing::reply;

// A store that keeps ID-list snapshots; its answers and its failing write are switches.
class SnapshotStore final : public tavrilo::testing::FakeDataStore {
 public:
  bool snapshots = true;
  bool writes = true;
  // Handed out unchanged as the polling answer; it stays empty unless a test sets it.
  std::optional<bool> poll;
  int fail_set_at = -1;  // the index of the set call that fails
  std::vector<std::pair<std::string, std::optional<uint64_t>>> sets;

  asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t> time) override {
    std::lock_guard lk(mu);
    sets.emplace_back(key, time);
    // The call is recorded before this check, so a failing call also shows up in `sets`, but its
    // value never reaches `text`. With fail_set_at = 1 the second call fails, since size() - 1 is
    // then 1. Clearing `sets` restarts the count.
    if (static_cast<int>(sets.size()) - 1 == fail_set_at) co_return TavriloErr::DataStoreFailure("store went away");
    text[key] = std::move(value);
    co_return Result<void>{};
  }
  asio::awaitable<bool> supports_feature(DataStoreKind kind) override {
    // Config specs are always supported. Reading and writing ID-list snapshots are switched
    // separately, so a store can be readable without being writable.
    co_return kind == DataStoreKind::ConfigSpecs || (kind == DataStoreKind::IdListSnapshot && snapshots) ||
        (kind == DataStoreKind::IdListSnapshotWrite && writes);
  }
  asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind) override { co_return poll; }
  std::vector<std::string> set_keys() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& s : sets) out.push_back(s.first);
    return out;
  }
};

const std::string kKey = "secret-shared-lists";
const std::string kManifestUrl = "https://lists.example/manifest";
const std::string kFileA = "https://files.example/a";
const std::string kFileB = "https://files.example/b";
// Constants in one source file are initialised in the order they are defined, so kKey has to stay
// above the store keys built from it.
const std::string kStoreManifest = id_lists_data_store_key(kKey, false);
const std::string kChildA = id_list_data_store_key(kKey, "a", false);
const std::string kChildB = id_list_data_store_key(kKey, "b", false);

// `size` is a position in bytes, not a number of IDs, and is not checked against `ids` here. A
// record such as "+aaaaaaaa\n" takes 10 bytes, so a list of three IDs has size 30.
specs::IdList list_of(const std::string& name, std::initializer_list<const char*> ids, uint64_t size) {
  specs::IdList l{{name, "https://files.example/" + name, "f-" + name, size, 1}, {}};
  for (const char* id : ids) l.ids.insert(id);
  return l;
}

IdListsResponse manifest_of(std::initializer_list<specs::IdList> lists) {
  IdListsResponse m;
  for (const specs::IdList& l : lists) m.lists.emplace(l.metadata.name, l.metadata);
  return m;
}

class IdListsDataStoreWriterTest : public ::testing::Test {
 protected:
  Result<void> write(const eval::IdListSnapshot& lists, const IdListsResponse& m) {
    return net::testing::run(writer.write_snapshot(lists, m.lists));
  }
  Result<void> publish(const eval::IdListSnapshot& lists, const IdListsResponse& m) {
    // The writer gets the lists from a callback that may itself fail. Capturing `lists` by
    // reference is fine because run() returns only once the result is there.
    return net::testing::run(writer.publish([&]() -> Result<eval::IdListSnapshot> { return lists; }, m));
  }
  std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>();
  // Members are initialised in order of declaration, so `store` must stay above the writer that
  // receives it.
  IdListsDataStoreWriter writer{store, kKey, false};
};

TEST_F(IdListsDataStoreWriterTest, WritesSortedChildrenThenTheManifestWithOneStamp) {
  const specs::IdList a = list_of("a", {"zzzzzzzz", "aaaaaaaa", "mmmmmmmm"}, 30);
  const specs::IdList b = list_of("b", {}, 0);
  // Both the lists and the IDs inside `a` are passed out of order, so the sorted output below
  // cannot come from the order of the input.
  ASSERT_TRUE(write({{"b", b}, {"a", a}}, manifest_of({a, b})).ok());
  EXPECT_EQ(store->set_keys(), (std::vector<std::string>{kChildA, kChildB, kStoreManifest}));
  EXPECT_EQ(store->text[kChildA], "+aaaaaaaa\n+mmmmmmmm\n+zzzzzzzz\n");
  EXPECT_EQ(store->text[kChildB], "");
  EXPECT_EQ(store->text[kStoreManifest],
            R"({"a":{"name":"a","url":"https://files.example/a","fileID":"f-a","size":30,"creationTime":1},)"
            R"("b":{"name":"b","url":"https://files.example/b","fileID":"f-b","size":0,"creationTime":1}})");
  // Without this check the loop would also pass if no call carried a time, since empty optionals
  // compare equal.
  ASSERT_TRUE(store->sets[0].second.has_value());
  for (const auto& s : store->sets) EXPECT_EQ(s.second, store->sets[0].second);

  store->sets.clear();
  // Having no lists is a valid state that must be published too: the manifest becomes an empty
  // object and no child is written.
  ASSERT_TRUE(write({}, IdListsResponse{}).ok());
  EXPECT_EQ(store->set_keys(), (std::vector<std::string>{kStoreManifest}));
  EXPECT_EQ(store->text[kStoreManifest], "{}");
}

TEST_F(IdListsDataStoreWriterTest, WritesNothingUnlessTheAppliedListsAreTheManifest) {
  const specs::IdList a = list_of("a", {"aaaaaaaa"}, 10);
  const specs::IdList b = list_of("b", {"bbbbbbbb"}, 10);
  // Each copy of `b` departs from the manifest or the ID format in one way: it stops at byte 5 of
  // 10, belongs to another file, or holds an ID of five characters instead of eight.
  specs::IdList b_behind = b, b_other_file = b, b_odd_id = b;
  b_behind.metadata.size = 5;
  b_other_file.metadata.file_id = "f-new";
  b_odd_id.ids.insert("short");
  const struct {
    eval::IdListSnapshot applied;
    const char* error;
  } cases[] = {
      {{{"a", a}}, "ID-list snapshot is incomplete; skipping DataStore write"},
      {{{"a", a}, {"c", b}}, "ID-list 'b' is missing from the applied snapshot"},
      {{{"a", a}, {"b", b_behind}}, "ID-list 'b' has not reached the remote manifest cursor"},
      {{{"a", a}, {"b", b_other_file}}, "ID-list 'b' has not reached the remote manifest cursor"},
      {{{"a", a}, {"b", b_odd_id}}, "ID-list child 'b' line 2 has an invalid hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result<void> r = write(c.applied, manifest_of({a, b}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), std::string("DataStore Error: ") + c.error);
  }
  // In every case `a` is valid and sorts first, so an empty record shows that all lists are
  // checked before the first one is stored.
  EXPECT_TRUE(store->sets.empty());
}

TEST_F(IdListsDataStoreWriterTest, PublishesAManifestOnceAndRetriesAfterAFailedWrite) {
  const specs::IdList a = list_of("a", {"aaaaaaaa"}, 10);
  const specs::IdList b = list_of("b", {"bbbbbbbb"}, 10);
  const eval::IdListSnapshot lists = {{"a", a}, {"b", b}};
  // The calls run child a (0), child b (1), manifest (2), so this stops the write between the two
  // children.
  store->fail_set_at = 1;
  Result<void> failed = publish(lists, manifest_of({a, b}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "DataStore Error: store went away");
  EXPECT_EQ(store->text.count(kChildA), 1u);
  EXPECT_EQ(store->text.count(kStoreManifest), 0u) << "no manifest names a half-written snapshot";

  store->fail_set_at = -1;
  store->sets.clear();
  ASSERT_TRUE(publish(lists, manifest_of({a, b})).ok());
  EXPECT_EQ(store->set_keys(), (std::vector<std::string>{kChildA, kChildB, kStoreManifest}));
  // The failed attempt above did not count as published, or the retry would have been skipped.
  // Only after the complete write does the same manifest lead to no store calls.
  store->sets.clear();
  ASSERT_TRUE(publish(lists, manifest_of({a, b})).ok());
  EXPECT_TRUE(store->sets.empty()) << "an unchanged manifest is not written again";

  // This manifest names only `a`, so it differs from the one already published and is not passed
  // over as unchanged. The error of the callback comes back with its kind intact.
  Result<void> unset = net::testing::run(writer.publish(
      []() -> Result<eval::IdListSnapshot> { return TavriloErr::UnstartedAdapter("Listener not set"); },
      manifest_of({a})));
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().kind(), TavriloErr::Kind::UnstartedAdapter);
  EXPECT_TRUE(store->sets.empty());
}

// One process of a shared store: its own spec store and adapter over the same store and network.
struct Process {
  std::shared_ptr<eval::SpecStore> spec_store = std::make_shared<eval::SpecStore>("k", "p", eval::SpecStoreServices{});
  std::shared_ptr<SpecStoreIdListsListener> listener = std::make_shared<SpecStoreIdListsListener>(spec_store);
  // Null until the fixture's process() fills it in, so start() must not be called on a bare
  // Process.
  std::shared_ptr<TavriloDataStoreIdListsAdapter> adapter;

  std::set<std::string> ids(const std::string& name) const {
    std::set<std::string> out;
    eval::SpecsSnapshot snap = spec_store->read();
    // `l` points into the lists held by `snap`, so `snap` has to stay in scope while the IDs are
    // copied. An unknown list and a store without any lists both read as an empty set.
    const eval::IdList* l = snap->id_lists ? snap->id_lists->find(name) : nullptr;
    if (l) l->ids.for_each([&](std::string_view id) { out.emplace(id); });
    return out;
  }
  Result<void> start() { return net::testing::run(adapter->start(nullptr, listener)); }
};

class DataStoreIdListsAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.id_lists_url = kManifestUrl;
    serve({{"a", "+aaaaaaaa\n+cccccccc\n"}});
  }
  // Each list is served as a file whose ID is its length (it only grows here).
  void serve(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string body = "{";
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [name, content] = files[i];
      provider->file("https://files.example/" + name, content);
      // The file ID stays "file-a" however long the content gets, and growth shows only in the
      // size. Two records such as "+aaaaaaaa\n+cccccccc\n" give size 20.
      body += (i ? "," : "") + entry(name, "https://files.example/" + name, "file-" + name, content.size());
    }
    // `body` is captured by value because the handler runs long after this function has returned.
    // Calling serve() again replaces the route, which also ends an earlier network_down().
    provider->route(kManifestUrl, [body](const net::RequestArgs&) { return reply(200, body + "}"); });
  }
  void network_down() {
    // Only the manifest fails while the list files stay routed. That is enough to stop a refresh,
    // which learns from the manifest what to download.
    provider->route(kManifestUrl, [](const net::RequestArgs&) { return reply(503, "down"); });
  }
  std::unique_ptr<Process> process() {
    auto p = std::make_unique<Process>();
    p->adapter = std::make_shared<TavriloDataStoreIdListsAdapter>(kKey, &options, store, nullptr, provider);
    return p;
  }
  std::vector<std::string> list_requests() {
    std::vector<std::string> out;
    // take() empties the provider's record, so each call reports only the requests made since the
    // previous one.
    for (testing::Seen& s : provider->take()) {
      if (s.url == kManifestUrl) continue;
      const std::string* range = net::find_pair(s.headers, "Range");
      out.push_back(s.url + " " + (range ? *range : ""));
    }
    return out;
  }

  TavriloOptions options;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>();
  net::testing::LogCapture logs;
};

const std::set<std::string> kServedA = {"aaaaaaaa", "cccccccc"};

TEST_F(DataStoreIdListsAdapterTest, OneProcessPublishesAndAnotherStartsFromTheSnapshot) {
  auto a = process();
  // The store is still empty, so reading the snapshot fails first, HTTP then delivers the lists,
  // and the result is published.
  ASSERT_TRUE(a->start().ok());
  EXPECT_TRUE(logs.contains(
      LogLevel::Warn, "DataStore ID-list refresh failed: DataStore Error: ID-list manifest is empty; trying HTTP"));
  EXPECT_EQ(a->ids("a"), kServedA);
  EXPECT_EQ(store->text[kChildA], "+aaaaaaaa\n+cccccccc\n");
  EXPECT_EQ(store->set_keys(), (std::vector<std::string>{kChildA, kStoreManifest}));

  // With the manifest URL failing before `b` exists, its lists can only come from the store.
  network_down();
  store->sets.clear();
  auto b = process();
  ASSERT_TRUE(b->start().ok());
  EXPECT_EQ(b->ids("a"), kServedA);
  EXPECT_TRUE(b->adapter->loaded_from_snapshot());
  EXPECT_TRUE(store->sets.empty()) << "a process that read the snapshot writes nothing";
  EXPECT_EQ(b->adapter->http_adapter().writer(), nullptr);
}

TEST_F(DataStoreIdListsAdapterTest, StoresWithoutSnapshotWritesAreOnlyRead) {
  for (bool snapshots : {false, true}) {
    SCOPED_TRACE(snapshots);
    store->snapshots = snapshots;
    store->writes = false;
    store->get_calls = 0;
    auto p = process();
    ASSERT_TRUE(p->start().ok());
    EXPECT_EQ(p->ids("a"), kServedA);
    // A store without snapshot support is not read at all. Otherwise the single read is for the
    // manifest, and as nothing was published no child is asked for.
    EXPECT_EQ(store->get_calls.load(), snapshots ? 1 : 0);
  }
  // Writes are allowed again so that the empty `sets` at the end is due to the failed
  // initialization and not to this switch.
  store->writes = true;
  store->init_error = TavriloErr::DataStoreFailure("no connection");
  auto p = process();
  ASSERT_TRUE(p->start().ok());
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "DataStore ID-list initialization failed: DataStore Error: no connection"));
  EXPECT_EQ(p->ids("a"), kServedA);
  EXPECT_TRUE(store->sets.empty());
}

TEST_F(DataStoreIdListsAdapterTest, BadSnapshotsFallBackToHttpAndKeepTheLastGoodLists) {
  // Only a child for `a` is ever stored, so naming `b` produces a manifest whose child is missing.
  // The third case has nine characters where eight are accepted, and the last is JSON cut off in
  // the middle. `error` is matched as a substring because more text can follow it.
  const struct {
    std::string manifest;
    std::optional<std::string> child_a;
    std::string error;
  } cases[] = {
      {R"({"a":{},"b":{}})", "+bbbbbbbb\n", "ID-list child snapshot is empty for 'b'"},
      {R"({"a":{}})", "+bbbbbbbb\n+bbbbbbbb\n", "ID-list child 'a' contains duplicate hash records"},
      {R"({"a":{}})", "+bbbbbbbbb\n", "ID-list child 'a' line 1 has an invalid hash"},
      {R"({"a":{}})", "+bbbbbbbb\n\n+dddddddd\n", "ID-list child 'a' line 2 is empty"},
      {R"({"a":)", "+bbbbbbbb\n", "Invalid ID-list manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    store->text.clear();
    store->text[kStoreManifest] = c.manifest;
    if (c.child_a) store->text[kChildA] = *c.child_a;
    // With writes on, the HTTP fallback would replace the bad snapshot, and the second read below
    // would no longer meet it.
    store->writes = false;
    // Brings the network back after the previous round took it down.
    serve({{"a", "+aaaaaaaa\n+cccccccc\n"}});
    auto p = process();
    ASSERT_TRUE(p->start().ok());
    EXPECT_EQ(p->ids("a"), kServedA) << "the lists came over HTTP";
    EXPECT_TRUE(logs.contains(LogLevel::Warn, c.error));

    network_down();
    // Now both sources fail. The error has to carry both reasons, the snapshot's first and then
    // the one from HTTP.
    Result<void> r = net::testing::run(p->adapter->read_snapshot_from_data_store(lifecycle_generation(), false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), TavriloErr::Kind::DataStoreFailure);
    EXPECT_NE(r.error().to_string().find("DataStore ID-list snapshot failed: DataStore Error: " + c.error),
              std::string::npos)
        << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("; HTTP fallback failed: "), std::string::npos);
    EXPECT_EQ(p->ids("a"), kServedA) << "the last good lists stay";
  }
}

TEST_F(DataStoreIdListsAdapterTest, AHalfWrittenSnapshotIsNeverReadAsComplete) {
  serve({{"a", "+aaaaaaaa\n"}, {"b", "+bbbbbbbb\n"}});
  // Call 1 is the child of `b`, so the store ends up with a child for `a` but no manifest.
  store->fail_set_at = 1;
  auto a = process();
  ASSERT_TRUE(a->start().ok()) << "a failed publication leaves the sync successful";
  EXPECT_EQ(a->ids("b"), (std::set<std::string>{"bbbbbbbb"}));
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "Failed to publish ID lists to DataStore: DataStore Error: store went away"));
  EXPECT_EQ(store->text.count(kStoreManifest), 0u);

  network_down();
  auto b = process();
  // The stored child of `a` does not help here: without a manifest the snapshot counts as empty,
  // and HTTP is down as well.
  Result<void> r = b->start();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("ID-list manifest is empty"), std::string::npos) << r.error().to_string();
  EXPECT_TRUE(b->ids("a").empty());

  // The next sync of the same manifest writes the whole snapshot.
  serve({{"a", "+aaaaaaaa\n"}, {"b", "+bbbbbbbb\n"}});
  store->fail_set_at = -1;
  // The lists have not changed since the first sync, yet they are written, because the failed
  // publication was not remembered as done.
  ASSERT_TRUE(net::testing::run(a->adapter->refresh_via_http(lifecycle_generation(), false)).ok());
  EXPECT_EQ(store->text[kChildB], "+bbbbbbbb\n");
  network_down();
  // The same adapter can be started again after a start that failed.
  ASSERT_TRUE(b->start().ok());
  EXPECT_EQ(b->ids("b"), (std::set<std::string>{"bbbbbbbb"}));
}

TEST_F(DataStoreIdListsAdapterTest, AfterASnapshotTheNextHttpRefreshDownloadsWholeLists) {
  auto a = process();
  ASSERT_TRUE(a->start().ok());
  auto b = process();
  ASSERT_TRUE(b->start().ok());
  ASSERT_TRUE(b->adapter->loaded_from_snapshot());
  // Discards the requests made by the two starts, so that list_requests() sees only the refreshes
  // that follow.
  provider->take();
  serve({{"a", "+aaaaaaaa\n+cccccccc\n+dddddddd\n"}});
  const uint64_t gen = lifecycle_generation();
  ASSERT_TRUE(net::testing::run(b->adapter->refresh_via_http(gen, false)).ok());
  // Although the snapshot already gave `b` the first two records, its first HTTP refresh asks for
  // the file from byte 0 and so does not continue from a position taken from the store.
  EXPECT_EQ(list_requests(), (std::vector<std::string>{kFileA + " bytes=0-"}));
  EXPECT_FALSE(b->adapter->loaded_from_snapshot());
  serve({{"a", "+aaaaaaaa\n+cccccccc\n+dddddddd\n-aaaaaaaa\n"}});
  ASSERT_TRUE(net::testing::run(b->adapter->refresh_via_http(gen, false)).ok());
  // The whole download ended at byte 30, three records of 10 bytes, so this refresh fetches only
  // the fourth record. Its leading "-" removes aaaaaaaa from the set.
  EXPECT_EQ(list_requests(), (std::vector<std::string>{kFileA + " bytes=30-"}));
  EXPECT_EQ(b->ids("a"), (std::set<std::string>{"cccccccc", "dddddddd"}));
}

TEST_F(DataStoreIdListsAdapterTest, SupersededRefreshesPublishNothing) {
  auto a = process();
  // The first start must leave `sets` empty. Writes are turned on again afterwards so that the
  // final check on `sets` tests the stopped lifecycle and not a store that refuses writes.
  store->writes = false;
  ASSERT_TRUE(a->start().ok());
  store->writes = true;
  const uint64_t gen = lifecycle_generation();
  auto lifecycle = a->adapter->lifecycle();
  // The lifecycle stops while the manifest request is in flight.
  provider->route(kManifestUrl, [&](const net::RequestArgs&) {
    (void)lifecycle->begin_shutdown();
    // The reply is valid and announces a new file, so nothing but the stopped lifecycle can hold
    // the refresh back. If it were applied, `a` would hold only eeeeeeee and the check for
    // kServedA would fail.
    return reply(200, "{" + entry("a", kFileA, "file-a2", 10) + "}");
  });
  provider->file(kFileA, "+eeeeeeee\n");
  Result<void> r = net::testing::run(a->adapter->http_adapter().publishing_refresh(
      lifecycle, gen, false, IdListSyncMode::FailFast, ContextType::ConfigSync));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Shutdown failure: ID-list refresh superseded before publication");
  EXPECT_EQ(a->ids("a"), kServedA);

  // The three steps share one signature, so member pointers can run them through the same check.
  // Each must refuse by itself, since a caller can reach it without going through start().
  for (auto step : {&TavriloDataStoreIdListsAdapter::refresh_via_http,
                    &TavriloDataStoreIdListsAdapter::read_snapshot_from_data_store,
                    &TavriloDataStoreIdListsAdapter::setup_writer}) {
    Result<void> s = net::testing::run(((*a->adapter).*step)(gen, false));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), TavriloErr::Kind::ShutdownFailure) << s.error().to_string();
  }
  EXPECT_EQ(a->ids("a"), kServedA);
  EXPECT_TRUE(store->sets.empty());
  // Stopping is final for this adapter: a later start() is refused too, unlike one that follows a
  // failed start.
  Result<void> again = a->start();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), TavriloErr::Kind::ShutdownFailure);
}

TEST_F(DataStoreIdListsAdapterTest, BackgroundCyclesCarryAPublishedChangeToAPollingProcess) {
  options.id_lists_sync_interval_ms = 20;
  // Built first: building the runtime starts a new lifecycle generation.
  auto runtime = TavriloRuntime::create();
  // Asking for the process's runtime here makes sure it is built before any adapter starts, so the
  // generation does not change under them later.
  ASSERT_NE(runtime->get_runtime_for_current_process(), nullptr);
  auto a = process();
  ASSERT_TRUE(a->start().ok());
  auto b = process();
  ASSERT_TRUE(b->start().ok());
  store->poll = true;  // b reads the snapshot every cycle
  ASSERT_TRUE(net::testing::run(b->adapter->reschedule_background_sync(runtime)).ok());
  // Tasks are looked up by tag, so the check at the end would also find a background cycle left
  // over from the reschedule call above.
  ASSERT_TRUE(net::testing::run(b->adapter->schedule_background_sync(runtime)).ok());

  serve({{"a", "+aaaaaaaa\n+cccccccc\n+ffffffff\n"}});
  Result<void> published = net::testing::run(a->adapter->refresh_via_http(lifecycle_generation(), false));
  ASSERT_TRUE(published.ok()) << published.error().to_string();
  // Both polling loops share this limit, so a change that never arrives ends in a failed check
  // instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b->ids("a").count("ffffffff") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(b->ids("a"), (std::set<std::string>{"aaaaaaaa", "cccccccc", "ffffffff"}));

  ASSERT_TRUE(net::testing::run(b->adapter->shutdown(std::chrono::seconds(1))).ok());
  // The task may still be winding down when shutdown returns, so its end is polled for.
  // value_or(true) counts a failed query as still running, which keeps an error from passing as a
  // finished task.
  while (runtime->has_running_task("data_store_id_list_bg_sync").value_or(true) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(runtime->has_running_task("data_store_id_list_bg_sync").value_or(true));
}

}  // namespace
}  // namespace tavrilo::sync
