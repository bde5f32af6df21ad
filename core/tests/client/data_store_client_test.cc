/*
 * Checks how a client uses an application's data store: which specs adapters it sets up, how
 * downloaded specs reach the store and serve another client, and how a store's shutdown error
 * comes back. The adapter test only constructs clients and inspects their parts, while the others
 * run the full initialize and shutdown cycle with a fake store or an empty adapter list.
 */
#include <gtest/gtest.h>

#include <thread>

#include "client/client_internals.h"
#include "client/lifecycle_test_support.h"
#include "sync/customized_specs_adapter.h"
#include "sync/data_store_lifecycle.h"
#include "sync/fake_data_store.h"

namespace tavrilo {
namespace {

using namespace std::chrono_literals;
using testing::FakeDataStore;
using testing::Servers;
using testing::user;

constexpr const char* kKey = "secret-data-store-client";

// Lists the type names of the adapters inside the combined adapter, in their order. An adapter of
// another type fails the cast and is reported as a list holding just its own name.
std::vector<std::string> part_names(const std::shared_ptr<sync::SpecsAdapter>& a) {
  std::vector<std::string> names;
  auto* c = dynamic_cast<sync::TavriloCustomizedSpecsAdapter*>(a.get());
  if (!c) return {a->get_type_name()};
  for (const auto& p : c->adapters()) names.push_back(p->get_type_name());
  return names;
}

SpecAdapterConfig entry(SpecsAdapterType t) {
  SpecAdapterConfig c;
  c.adapter_type = t;
  return c;
}

TEST(ClientDataStore, AdapterChoice) {
  const struct {
    const char* what;
    bool store;
    // An absent list and an empty one are different cases: with a store, the absent list gives the
    // default pair, while the empty list gives no adapters.
    std::optional<std::vector<SpecsAdapterType>> list;
    std::vector<std::string> parts;
  } cases[] = {
      {"store alone: store, then network", true, std::nullopt,
       {"TavriloDataStoreSpecAdapter", "TavriloHttpSpecsAdapter"}},
      {"list in its order", true, std::vector{SpecsAdapterType::NetworkHttp, SpecsAdapterType::DataStore},
       {"TavriloHttpSpecsAdapter", "TavriloDataStoreSpecAdapter"}},
      {"store entry without a store is skipped", false,
       std::vector{SpecsAdapterType::DataStore, SpecsAdapterType::NetworkHttp}, {"TavriloHttpSpecsAdapter"}},
      {"empty list", true, std::vector<SpecsAdapterType>{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = std::make_shared<TavriloOptions>();
    if (c.store) o->data_store = std::make_shared<FakeDataStore>();
    if (c.list) {
      // Makes the list present before entries are added, so the empty-list case does not look like
      // an option that was never set.
      o->spec_adapters_config.emplace();
      for (SpecsAdapterType t : *c.list) o->spec_adapters_config->push_back(entry(t));
    }
    auto client = Tavrilo::create(kKey, o);
    EXPECT_EQ(ClientInternals::specs_adapter(*client)->get_type_name(), "TavriloCustomizedSpecsAdapter");
    EXPECT_EQ(part_names(ClientInternals::specs_adapter(*client)), c.parts);
    // Components see the managed wrapper, never the application's store.
    EXPECT_EQ(ClientInternals::data_store(*client) != nullptr, c.store);
    if (c.store) {
      // The client's options carry the same wrapper, so code that takes the store from there gets
      // it too.
      EXPECT_EQ(client->options()->data_store, ClientInternals::data_store(*client));
    }
  }
}

TEST(ClientDataStore, EmptyListFailsInitializeWithNoValues) {
  Servers s;
  auto o = s.options();
  o->spec_adapters_config = std::vector<SpecAdapterConfig>{};
  auto client = Tavrilo::create(kKey, o);
  auto d = client->initialize_with_details();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().source.to_string(), "NoValues");
  // The empty list is reported in the details, while both initialize and shutdown return ok.
  ASSERT_TRUE(d.value().failure_details);
  EXPECT_TRUE(client->shutdown_with_timeout(1000ms).ok());
}

// Polls every 2 ms and gives up with false after about 5 s. The condition is tested before the
// clock, so one that already holds returns true at once.
bool wait_until(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// One process downloads and writes back; another, with the network gone, starts from the store.
TEST(ClientDataStore, DownloadedSpecsServeASecondClientFromTheStore) {
  auto store = std::make_shared<FakeDataStore>();
  store->has_bytes = false;
  const std::string specs_key = specs_data_store_key(kKey, false);
  {
    Servers s;
    auto o = s.options();
    o->data_store = store;
    auto writer = Tavrilo::create(kKey, o);
    auto d = writer->initialize_with_details();
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value().source.to_string(), "Network");
    // The write-back is not assumed to be finished when initialize returns, so the test waits for
    // the key to appear. It must do so before the shutdown below, and it takes the store's lock
    // because the client may be writing from another thread.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lk(store->mu);
      return store->text.count(specs_key) == 1;
    }));
    (void)writer->shutdown_with_timeout(2000ms);  // the fake store reports an error here
    EXPECT_EQ(store->shutdown_calls, 1);
  }
  auto o = std::make_shared<TavriloOptions>();
  o->specs_url = "http://127.0.0.1:9/v2/download_config_specs";  // nothing listens there
  o->disable_country_lookup = true;
  o->disable_all_logging = true;
  // The first store has already been shut down by the writer, so the reader gets a new one that
  // shares nothing with it but a copy of the text entries.
  auto fresh = std::make_shared<FakeDataStore>();
  fresh->has_bytes = false;
  {
    std::lock_guard lk(store->mu);
    fresh->text = store->text;
  }
  o->data_store = fresh;
  auto reader = Tavrilo::create(kKey, o);
  auto d = reader->initialize_with_details();
  ASSERT_TRUE(d.ok());
  // The source names the store and no failure is recorded. Together with the gate passing below,
  // this shows that the stored specs alone are enough to evaluate.
  EXPECT_EQ(d.value().source.to_string(), "Adapter(DataStore)");
  EXPECT_EQ(d.value().spec_source_api, "datastore");
  EXPECT_TRUE(d.value().is_config_spec_ready);
  EXPECT_FALSE(d.value().failure_details);
  EXPECT_TRUE(reader->check_gate(user("u1", "US"), "new_checkout"));
  // Nothing downloaded, nothing written back.
  EXPECT_EQ(fresh->text.size(), 1u);
  (void)reader->shutdown_with_timeout(2000ms);
}

// The fake store fails when it is closed, and shutdown must hand that error to the caller, marked
// as a DataStore error, instead of reporting success.
TEST(ClientDataStore, ShutdownErrorOfTheStoreIsReported) {
  Servers s;
  auto o = s.options();
  auto store = std::make_shared<FakeDataStore>();
  o->data_store = store;
  auto client = Tavrilo::create(kKey, o);
  ASSERT_TRUE(client->initialize_with_details().ok());
  Result<void> r = client->shutdown_with_timeout(2000ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "DataStore Error: closed once");
}

}  // namespace
}  // namespace tavrilo
