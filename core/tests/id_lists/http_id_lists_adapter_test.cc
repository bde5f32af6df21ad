/*
 * Runs the HTTP ID-list adapter against a fake network and checks which requests it sends and what
 * ends up in the spec store. A typical test routes a manifest and list files on the fake provider,
 * runs a sync, then looks at the result, the recorded requests and the store. Data goes from the
 * provider through the adapter to the listener, which passes it to the store. Syncs within one
 * test build on each other, because the file ID, creation time and byte count already held decide
 * what the next sync asks for.
 */
#include "sync/http_id_lists_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "client/options_report.h"
#include "eval/spec_store.h"
#include "net/net_test_env.h"
#include "net/service_hosts.h"
#include "id_lists/id_list_test_support.h"

namespace tavrilo::sync {
namespace {

using net::HttpMethod;
using net::RequestArgs;
using net::Response;
using testing::entry;
using testing::FakeProvider;
using testing::reply;
using testing::Seen;

const std::string kManifest = "https://lists.example/manifest";
const std::string kFiles = "https://files.example/";

class HttpIdListsAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.id_lists_url = kManifest;
    store = std::make_shared<eval::SpecStore>("k", "p", eval::SpecStoreServices{});
    listener = std::make_shared<SpecStoreIdListsListener>(store);
  }
  // Tests set their options before calling this, since the adapter is built from a pointer to
  // them. The fixture owns the options and so keeps them alive while the adapter is in use.
  std::shared_ptr<TavriloHttpIdListsAdapter> adapter() {
    auto a = std::make_shared<TavriloHttpIdListsAdapter>(key, &options, provider);
    a->set_listener(listener);
    return a;
  }
  // Replaces the manifest route, so the next sync sees the new entries. The closing brace is added
  // in the handler, and an empty vector gives "{}".
  void manifest(const std::vector<std::string>& entries) {
    std::string body = "{";
    for (size_t i = 0; i < entries.size(); ++i) body += (i ? "," : "") + entries[i];
    provider->route(kManifest, [body](const RequestArgs&) { return reply(200, body + "}"); });
  }
  // Runs the coroutine to its end and returns its outcome. The default is Initial mode, where one
  // failed download fails the whole sync.
  Result<void> sync(TavriloHttpIdListsAdapter& a, IdListSyncMode mode = IdListSyncMode::Initial) {
    return net::testing::run(a.sync_id_lists(false, mode, ContextType::Initialize));
  }
  // A missing list and an empty one both come back as an empty set, so tests that must tell them
  // apart look at the store's metadata. The snapshot stays in a local because the list pointer
  // points into it.
  std::set<std::string> ids(const std::string& name) {
    std::set<std::string> out;
    eval::SpecsSnapshot snap = store->read();
    const eval::IdList* l = snap->id_lists ? snap->id_lists->find(name) : nullptr;
    if (l) l->ids.for_each([&](std::string_view id) { out.emplace(id); });
    return out;
  }
  // Empties the provider's record and drops the manifest requests, so each call reports just the
  // list files asked for since the record was last taken.
  std::vector<Seen> list_requests() {
    std::vector<Seen> out;
    for (Seen& s : provider->take()) {
      if (s.url != kManifest) out.push_back(std::move(s));
    }
    return out;
  }

  const std::string key = "secret-idlists-key";
  TavriloOptions options;
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::shared_ptr<eval::SpecStore> store;
  std::shared_ptr<SpecStoreIdListsListener> listener;
};

// With a file API set, its base replaces the scheme and host of the list URL and the path is kept.
// A URL with no path, or with a lone slash, gives the base without a trailing slash, and a
// relative path is joined to the base with one.
TEST(IdListRequestUrl, WithAndWithoutFileApi) {
  const std::optional<std::string> api = "https://api.example/files";
  EXPECT_EQ(id_list_request_url("https://h/a/b.txt", std::nullopt), "https://h/a/b.txt");
  EXPECT_EQ(id_list_request_url("https://h/a/b.txt", api), "https://api.example/files/a/b.txt");
  EXPECT_EQ(id_list_request_url("https://h", api), "https://api.example/files");
  EXPECT_EQ(id_list_request_url("https://h/", api), "https://api.example/files");
  EXPECT_EQ(id_list_request_url("a/b.txt", api), "https://api.example/files/a/b.txt");
}

TEST(IdListsAdapterSettings, ManifestUrlsAndReport) {
  TavriloOptions o;
  TavriloHttpIdListsAdapter plain("k1", &o);
  const std::string base = std::string(net::kConfigCdnBaseUrl) + "/v1/get_id_lists";
  EXPECT_EQ(plain.manifest_url(), base + "/k1.json");
  EXPECT_FALSE(plain.fallback_url());
  EXPECT_EQ(plain.sync_interval(), std::chrono::seconds(60));
  o.id_lists_url = "https://proxy.example/lists";
  o.fallback_to_tavrilo_api = true;
  o.id_lists_sync_interval_ms = 1500;
  TavriloHttpIdListsAdapter custom("k1", &o);
  // A custom manifest URL and the fallback option are both set here, and the fallback is the
  // address the plain adapter uses as its manifest URL.
  EXPECT_EQ(custom.fallback_url(), base + "/k1.json");
  EXPECT_EQ(custom.sync_interval(), std::chrono::milliseconds(1500));

  TavriloOptions r;
  r.environment = "prod";
  r.fallback_to_tavrilo_api = true;
  r.id_list_adapter = std::make_shared<TavriloHttpIdListsAdapter>("k1", &r);
  // The report names the adapter by its class and leaves out the options that were not set.
  EXPECT_EQ(options_report_text(r),
            R"({"environment":"prod","id_list_adapter":"TavriloHttpIdListsAdapter","fallback_to_tavrilo_api":true})");
}

// When the custom manifest URL answers 500, one request to the CDN address follows. The custom URL
// is asked with POST and the CDN with GET. The "{}" from the CDN is a valid manifest without
// lists, so the sync succeeds.
TEST_F(HttpIdListsAdapterTest, ManifestMethodAndFallback) {
  options.fallback_to_tavrilo_api = true;
  const std::string fallback = std::string(net::kConfigCdnBaseUrl) + "/v1/get_id_lists/" + key + ".json";
  provider->route(kManifest, [](const RequestArgs&) { return reply(500, "down"); });
  provider->route(fallback, [](const RequestArgs&) { return reply(200, "{}"); });
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  const std::vector<Seen> seen = provider->take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, HttpMethod::Post);
  EXPECT_EQ(seen[1].method, HttpMethod::Get);
  EXPECT_EQ(seen[1].url, fallback);
}

// Takes one adapter through lists that grow, vanish, fail and get replaced. Each step depends on
// what the step before left in the store, so the order matters.
TEST_F(HttpIdListsAdapterTest, DownloadsOnlyWhatGrewAndFollowsTheManifest) {
  const std::string a_url = kFiles + "a", b_url = kFiles + "b";
  provider->file(a_url, "+aaaaaaaa\n");
  provider->file(b_url, "+bbbbbbbb\n");
  manifest({entry("a", a_url, "fa", 10), entry("b", b_url, "fb", 10)});
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  EXPECT_EQ(list_requests().size(), 2u);
  EXPECT_EQ(ids("a"), (std::set<std::string>{"aaaaaaaa"}));

  // Unchanged manifest: nothing is downloaded.
  ASSERT_TRUE(sync(*a).ok());
  EXPECT_TRUE(list_requests().empty());

  // "a" grew, "b" left the manifest, "c" is new and fails.
  provider->file(a_url, "+aaaaaaaa\n-aaaaaaaa\n+cccccccc\n");
  // The 10 bytes of "a" already held are not fetched again. The rest, bytes 10 to 30, is one
  // delete line and one add line, which leave "cccccccc" alone in the list.
  manifest({entry("a", a_url, "fa", 30), entry("c", kFiles + "missing", "fc", 10)});
  EXPECT_FALSE(sync(*a).ok());  // initial mode: the failure is the outcome
  std::vector<Seen> seen = list_requests();
  ASSERT_EQ(seen.size(), 2u);
  // The order of the two downloads is not assumed, so the request for "a" is found by its URL.
  for (const Seen& s : seen) {
    if (s.url == a_url) {
      EXPECT_EQ(*net::find_pair(s.headers, "Range"), "bytes=10-");
    }
  }
  // The update of "a" is stored although the sync as a whole reported the failure of "c".
  EXPECT_EQ(ids("a"), (std::set<std::string>{"cccccccc"}));
  const eval::IdListMetadataMap held = store->get_current_id_list_metadata();
  EXPECT_EQ(held.size(), 1u);  // "b" deleted, "c" never created
  EXPECT_EQ(held.at("a").size, 30u);

  // Replaced file (new file ID) is read from 0; one with an older creation time is not read.
  provider->file(a_url, "+dddddddd\n");
  // Size 10 is below the 30 bytes held, yet the file is fetched, because its ID is new and its
  // creation time went from 1 to 2.
  manifest({entry("a", a_url, "fa2", 10, 2)});
  ASSERT_TRUE(sync(*a).ok());
  seen = list_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*net::find_pair(seen[0].headers, "Range"), "bytes=0-");
  EXPECT_EQ(*net::find_pair(seen[0].headers, "tavrilo-id-list-file-size"), "10");
  EXPECT_EQ(ids("a"), (std::set<std::string>{"dddddddd"}));
  // Creation time 1 is below the held 2, so the entry is passed over even though its size of 50
  // exceeds the held 10.
  manifest({entry("a", a_url, "fa-old", 50, 1)});
  ASSERT_TRUE(sync(*a).ok());
  EXPECT_TRUE(list_requests().empty());
  EXPECT_EQ(ids("a"), (std::set<std::string>{"dddddddd"}));
}

// For a list on the CDN host, a read from byte 0 uses the Range header. A read from a later offset
// goes into the query instead, here as "10-", and no Range header is sent.
TEST_F(HttpIdListsAdapterTest, CdnUsesTheRangeQueryFromAnOffset) {
  const std::string url = std::string(net::kConfigCdnBaseUrl) + "/lists/a";
  provider->file(url, "+aaaaaaaa\n");
  manifest({entry("a", url, "f", 10)});
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  provider->file(url, "+aaaaaaaa\n+bbbbbbbb\n");
  manifest({entry("a", url, "f", 20)});
  ASSERT_TRUE(sync(*a).ok());
  const std::vector<Seen> seen = list_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(*net::find_pair(seen[0].headers, "Range"), "bytes=0-");
  EXPECT_EQ(net::find_pair(seen[1].headers, "Range"), nullptr);
  EXPECT_EQ(*net::find_pair(seen[1].query, "range", false), "10-");
  EXPECT_EQ(ids("a"), (std::set<std::string>{"aaaaaaaa", "bbbbbbbb"}));
}

// The key goes along to the CDN host and to the host that served the manifest, and is left off for
// a list on a third host.
TEST_F(HttpIdListsAdapterTest, SecretKeyOnlyToTrustedOrigins) {
  // Without a file API the list URLs are requested as the manifest gives them, which the
  // comparison by URL below relies on.
  options.download_id_list_file_api = std::nullopt;
  const std::string own = std::string(net::kConfigCdnBaseUrl) + "/lists/own";
  const std::string same_host = "https://lists.example/files/x";
  const std::string other = "https://collector.example/x";
  for (const std::string& u : {own, same_host, other}) provider->file(u, "+aaaaaaaa\n");
  manifest({entry("own", own, "f", 10), entry("same", same_host, "f", 10), entry("other", other, "f", 10)});
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  // take() is used rather than list_requests(), so the manifest request is checked for the key
  // too.
  for (const Seen& s : provider->take()) {
    const std::string* k = net::find_pair(s.headers, "TAVRILO-API-KEY");
    if (s.url == other) {
      EXPECT_EQ(k, nullptr) << s.url;
    } else {
      ASSERT_NE(k, nullptr) << s.url;
      EXPECT_EQ(*k, key);
    }
  }
}

// A server may ignore the requested range and send the whole file. Adding that to the held bytes
// would count the first part twice, so the adapter has to notice it, by a status of 200 or a
// content range with another start, and ask again from byte 0.
TEST_F(HttpIdListsAdapterTest, WholeFileAnswerToARangeIsReadAgainFromZero) {
  const std::string url = kFiles + "a";
  std::string content = "+aaaaaaaa\n";
  provider->file(url, content);
  manifest({entry("a", url, "f", 10)});
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  // Drops the first download from the record, so the counts in the loop cover one sync each.
  list_requests();
  struct Case {
    const char* what;
    uint16_t status;
    std::function<std::string(uint64_t)> content_range;  // of a request from `from`
  };
  const std::vector<Case> cases = {
      {"status 200", 200, [](uint64_t) { return std::string(); }},
      {"range from elsewhere", 206, [](uint64_t from) { return from ? "bytes 0-5/5" : "bytes 0-99/100"; }},
  };
  for (const Case& c : cases) {
    // The file grows by 20 bytes per case, from 10 to 30 and then to 50. The second case therefore
    // starts from the 30 bytes that the first one left in the store.
    content += "-aaaaaaaa\n+bbbbbbbb\n";
    provider->route(url, [content, c](const RequestArgs& r) {
      // Skips the six characters of "bytes=". stoull stops at the dash, so "bytes=10-" gives 10.
      const uint64_t from = std::stoull(net::find_pair(*r.headers, "Range")->substr(6));
      specs::HeaderMap h;
      if (std::string cr = c.content_range(from); !cr.empty()) h["content-range"] = cr;
      // The whole file whatever was asked.
      return reply(from ? c.status : 200, content, h);
    });
    manifest({entry("a", url, "f", content.size())});
    ASSERT_TRUE(sync(*a).ok()) << c.what;
    const std::vector<Seen> seen = list_requests();
    ASSERT_EQ(seen.size(), 2u) << c.what;
    EXPECT_EQ(*net::find_pair(seen[1].headers, "Range"), "bytes=0-") << c.what;
    EXPECT_EQ(ids("a"), (std::set<std::string>{"bbbbbbbb"})) << c.what;
    // Appending the whole file to the held bytes would give 10 + 30 = 40 in the first case instead
    // of 30.
    EXPECT_EQ(store->get_current_id_list_metadata().at("a").size, content.size()) << c.what;
  }
}

// Each bad manifest or file has to fail the sync and leave the first list as it was, both its
// entry and its size of 10. That unchanged state is also what lets the cases run one after another
// on the same store.
TEST_F(HttpIdListsAdapterTest, BadInputKeepsTheHeldLists) {
  const std::string url = kFiles + "a";
  provider->file(url, "+aaaaaaaa\n");
  manifest({entry("a", url, "f", 10)});
  auto a = adapter();
  ASSERT_TRUE(sync(*a).ok());
  struct Case {
    const char* what;
    std::string manifest;
    std::string file;
    const char* error;
  };
  // Size 20 against the 10 bytes held makes the adapter fetch from byte 10. The unsigned line is
  // then the first thing it receives, and the oversized file delivers 20 bytes where the manifest
  // leaves room for 10.
  const std::string grown = entry("a", url, "f", 20);
  const std::vector<Case> cases = {
      {"manifest not JSON", "<html>", "", "Failed to parse JSON"},
      {"negative size", R"({"a":{"name":"a","url":"u","size":-1,"creationTime":1}})", "", "Failed to parse JSON"},
      {"fractional size", R"({"a":{"name":"a","url":"u","size":2.5,"creationTime":1}})", "", "Failed to parse JSON"},
      {"duplicated member", R"({"a":{"name":"a","name":"b","url":"u","size":1,"creationTime":1}})", "",
       "Failed to parse JSON"},
      {"file without a sign", "{" + grown + "}", "+aaaaaaaa\nxbbbbbbbb\n", "must start with '+' or '-'"},
      {"file larger than the manifest says", "{" + grown + "}", "+aaaaaaaa\n-aaaaaaaa\n+bbbbbbbb\n",
       "exceed the manifest's size"},
  };
  for (const Case& c : cases) {
    const std::string body = c.manifest;
    provider->route(kManifest, [body](const RequestArgs&) { return reply(200, body); });
    provider->file(url, c.file);
    net::testing::LogCapture logs;
    // Background mode accepts a failed download if another one worked. No download works here, so
    // the error still comes back.
    Result<void> r = sync(*a, IdListSyncMode::Background);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << c.what << ": " << r.error().to_string();
    EXPECT_EQ(ids("a"), (std::set<std::string>{"aaaaaaaa"})) << c.what;
    EXPECT_EQ(store->get_current_id_list_metadata().at("a").size, 10u) << c.what;
    provider->take();
  }
}

// List "b" has no route and gets a 404. Background mode accepts this because "a" arrived, and
// leaves a warning in the log.
TEST_F(HttpIdListsAdapterTest, BackgroundModeSucceedsWhenOneDownloadDid) {
  provider->file(kFiles + "a", "+aaaaaaaa\n");
  manifest({entry("a", kFiles + "a", "f", 10), entry("b", kFiles + "gone", "f", 10)});
  auto a = adapter();
  net::testing::LogCapture logs;
  EXPECT_TRUE(sync(*a, IdListSyncMode::Background).ok());
  EXPECT_TRUE(logs.contains(LogLevel::Warn, "Failed to download ID list b"));
  // By now "a" is up to date, so the failure of "b" alone decides the result.
  EXPECT_FALSE(sync(*a, IdListSyncMode::Initial).ok());
  EXPECT_EQ(ids("a"), (std::set<std::string>{"aaaaaaaa"}));
}

TEST_F(HttpIdListsAdapterTest, BackgroundTaskSyncsUntilShutdown) {
  options.id_lists_sync_interval_ms = 20;
  const std::string url = kFiles + "a";
  provider->file(url, "+aaaaaaaa\n");
  manifest({entry("a", url, "f", 10)});
  auto runtime = TavriloRuntime::create();
  auto a = adapter();
  net::testing::LogCapture logs;
  // Success here does not say that a sync has finished, hence the wait for the entry to appear.
  ASSERT_TRUE(net::testing::run(a->schedule_background_sync(runtime)).ok());
  // One deadline of 10 seconds covers all three waits, so a stuck task fails the checks instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ids("a").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ids("a"), (std::set<std::string>{"aaaaaaaa"}));
  ASSERT_TRUE(net::testing::run(a->shutdown(std::chrono::seconds(1))).ok());
  // The return of shutdown is not taken as proof that the task has ended, so the test waits for
  // the log line and then for the runtime to report the task gone.
  while (!logs.contains(LogLevel::Debug, "Shutting down id list background sync") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(logs.contains(LogLevel::Debug, "Shutting down id list background sync"));
  // The task is gone, so nothing polls any more.
  while (runtime->has_running_task("http_id_list_bg_sync").value_or(true) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A query that yields no value counts as still running, so it cannot pass for a finished task.
  EXPECT_FALSE(runtime->has_running_task("http_id_list_bg_sync").value_or(true));
}

}  // namespace
}  // namespace tavrilo::sync
