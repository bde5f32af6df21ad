/*
 * Checks the two classes that guard a data store's lifetime. `ManagedDataStore` wraps a store and
 * decides which initialize and shutdown calls reach it, which the fake's counters show.
 * `DataStoreLifecycle` hands out polling guards, stops them on shutdown or when a newer generation
 * begins, and can be armed again only once the stopped guards are gone.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "sync/data_store_lifecycle.h"
#include "sync/fake_data_store.h"

namespace tavrilo {
namespace {

using testing::FakeDataStore;

TEST(ManagedDataStore, ConcurrentShutdownsShareOneInnerShutdown) {
  using namespace asio::experimental::awaitable_operators;
  auto inner = std::make_shared<FakeDataStore>();
  // The delay keeps the inner shutdown suspended while the second caller arrives; without it the
  // two calls might not overlap.
  inner->shutdown_delay = std::chrono::milliseconds(50);
  auto store = std::make_shared<ManagedDataStore>(inner);
  ASSERT_TRUE(block_on(store->initialize()).ok());
  // A repeated initialize succeeds without reaching the inner store, so the count stays at 1.
  ASSERT_TRUE(block_on(store->initialize()).ok());
  EXPECT_EQ(inner->initialize_calls, 1);

  auto both = [](std::shared_ptr<ManagedDataStore> s) -> asio::awaitable<std::tuple<Result<void>, Result<void>>> {
    // An error Result is a plain value, not an exception, so `&&` lets both calls finish and
    // yields both results.
    co_return co_await (s->shutdown() && s->shutdown());
  };
  auto [a, b] = block_on(both(store));
  EXPECT_EQ(inner->shutdown_calls, 1);
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(a.error().to_string(), "DataStore Error: closed once");
  EXPECT_EQ(b.error().to_string(), a.error().to_string());
  // A later caller gets the same result.
  EXPECT_EQ(block_on(store->shutdown()).error().to_string(), a.error().to_string());

  Result<void> again = block_on(store->initialize());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), TavriloErr::Kind::InvalidOperation);
  EXPECT_NE(again.error().to_string().find("DataStore was already shut down"), std::string::npos);
}

// A shutdown that comes before any initialize does not close the wrapper, and a failed initialize
// is not remembered. The inner count of 2 is the failed attempt plus the one that succeeds.
TEST(ManagedDataStore, ShutdownBeforeInitializeSkipsStoreAndFailedInitializeRetries) {
  auto inner = std::make_shared<FakeDataStore>();
  auto store = std::make_shared<ManagedDataStore>(inner);
  EXPECT_TRUE(block_on(store->shutdown()).ok());
  EXPECT_EQ(inner->shutdown_calls, 0);
  inner->init_error = TavriloErr::DataStoreFailure("not yet");
  EXPECT_FALSE(block_on(store->initialize()).ok());
  inner->init_error.reset();
  EXPECT_TRUE(block_on(store->initialize()).ok());
  EXPECT_EQ(inner->initialize_calls, 2);
}

TEST(DataStoreLifecycle, ExclusivePollingAndShutdown) {
  auto l = DataStoreLifecycle::create();
  auto first = l->begin_exclusive_polling();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.value());
  EXPECT_TRUE(first.value()->claimed());
  auto second = l->begin_exclusive_polling();
  ASSERT_TRUE(second.ok());
  // Being refused is not an error: the Result is ok but holds a null guard, so callers must check
  // both.
  EXPECT_FALSE(second.value()) << "a poller of this group already runs";
  // Destroying the guard gives up the claim, which lets the third attempt succeed.
  first.value().reset();
  auto third = l->begin_exclusive_polling();
  ASSERT_TRUE(third.ok() && third.value());

  // Shutdown waits for the running poller, which ends when told to stop.
  std::unique_ptr<PollingGuard> guard = third.take_value();
  // The guard is moved down into the poller coroutine and goes away with it. If the test kept it,
  // the poller would stay registered and shutdown would go on waiting.
  auto waiter = [](std::shared_ptr<DataStoreLifecycle> lc, std::unique_ptr<PollingGuard> g) -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    auto poller = [](std::unique_ptr<PollingGuard> pg) -> asio::awaitable<void> {
      // A false result only means that 30 seconds passed without a stop, so the poller waits
      // again.
      while (!co_await pg->wait_stop_for(std::chrono::seconds(30))) {
      }
    };
    // Both must run together: awaited in turn, the first would wait for a guard that the second
    // has yet to release.
    co_await (lc->wait_until_shut_down() && poller(std::move(g)));
    co_return lc->stopped();
  };
  EXPECT_TRUE(block_on(waiter(l, std::move(guard))));

  auto after = l->begin_polling_current();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().to_string(), "Shutdown failure: DataStore polling was shut down");
  // After shutdown even the current generation counts as superseded.
  EXPECT_TRUE(l->is_superseded(l->generation()));
}

TEST(DataStoreLifecycle, NewerGenerationStopsOlderGroups) {
  auto l = DataStoreLifecycle::create();
  const uint64_t gen = l->generation();
  auto old_poller = l->begin_polling(gen);
  ASSERT_TRUE(old_poller.ok());
  EXPECT_FALSE(old_poller.value()->stopped());
  // Asking for a higher generation raises the current one and stops the guards of older ones,
  // though they still exist.
  auto newer = l->begin_polling(gen + 1);
  ASSERT_TRUE(newer.ok());
  EXPECT_TRUE(old_poller.value()->stopped());
  EXPECT_FALSE(newer.value()->stopped());
  EXPECT_EQ(l->generation(), gen + 1);
}

TEST(DataStoreLifecycle, RearmRefusedWhileShutdownDrains) {
  auto l = DataStoreLifecycle::create();
  auto poller = l->begin_polling_current();
  ASSERT_TRUE(poller.ok());
  {
    // The mark stands for a shutdown in progress and ends with this block. Running pollers are
    // told to stop as soon as it is taken.
    auto mark = l->begin_shutdown();
    EXPECT_TRUE(poller.value()->stopped());
    Result<void> r = l->rearm();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Shutdown failure: DataStore scheduling is still draining");
  }
  EXPECT_FALSE(l->rearm().ok()) << "the stopped poller is still registered";
  // The last obstacle to rearming is the guard itself: stopped is not enough, it must be
  // destroyed.
  poller.value().reset();
  EXPECT_TRUE(l->rearm().ok());
  EXPECT_FALSE(l->stopped());
  EXPECT_TRUE(l->begin_polling_current().ok());
}

}  // namespace
}  // namespace tavrilo
