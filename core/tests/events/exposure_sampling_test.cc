/*
 * Tests the decisions of ExposureSampling and the least-recently-used cache it de-duplicates with.
 * The first tests pass exposures through a logger or directly to decide(), with settings read from
 * a map that a test may change as it goes. The cache tests replay key sequences on a plain
 * std::list and demand the same answer for each touch, first on one thread. Threaded tests go
 * through touch_shared, which looks for a key without the lock and takes the lock when it is not
 * found; where exact counts are checked, key ranges and pacing are chosen so that the right answer
 * does not depend on scheduling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>
#include <simdjson.h>

#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "events/http_event_logging_adapter.h"
#include "events/event_test_util.h"
#include "events/loopback_http_server.h"

namespace tavrilo::events {
namespace {

struct Configs {
  // std::less<> lets find() take the string_view directly, without building a string for each
  // lookup.
  std::map<std::string, SdkConfigValue, std::less<>> values;
  SdkConfigLookup lookup() {
    // The closure keeps a pointer to this object, which must stay in place for as long as the
    // lookup is used. In return, a value changed in the map is seen by the next lookup.
    return [this](std::string_view k) -> std::optional<SdkConfigValue> {
      auto it = values.find(k);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
};

QueuedExposure gate(const std::string& user, const std::string& name = "g", const std::string& rule = "r1") {
  QueuedExposure q;
  q.kind = ExposureKind::Gate;
  q.event_name = kGateExposureName;
  q.spec_name = InternedString::from_str(name);
  q.rule_id = InternedString::from_str(rule);
  q.gate_value = true;
  q.details.reason = "Network";
  // The fixed time and the absence of an exposure_info matter: a test that wants a sampling rate
  // has to set one itself.
  q.time = 1;
  q.user = testing::loggable(user);
  return q;
}

TEST(ExposureSampling, DuplicatesWithinTheTtlAreSentOnceOverHttp) {
  // Declared first and so destroyed last, after the logger and the adapter that post to it.
  testing::LoopbackHttpServer server;
  Configs cfg;
  auto queue = std::make_shared<EventQueue>(100, 10);
  EventLogger::Deps deps;
  deps.queue = queue;
  deps.adapter = testing::http_event_adapter(server.url());
  auto logger = std::make_shared<EventLogger>(std::move(deps));
  auto sampling = std::make_shared<ExposureSampling>(100, cfg.lookup());
  logger->set_exposure_setup({sampling, nullptr, false, false, 0});

  logger->enqueue_exposure_with_sampling(gate("u1"));
  // Same user, gate, rule and value as the line before, so this one is dropped and the first
  // request carries two events.
  logger->enqueue_exposure_with_sampling(gate("u1"));
  logger->enqueue_exposure_with_sampling(gate("u2"));
  ASSERT_TRUE(logger->flush_all_pending_batches(FlushType::Manual).ok());
  // With a TTL of 0 and a clock reading 5 ms ahead, the reset is due however little time has
  // passed. The cache forgets "u1", which is then sent once more.
  cfg.values["exposure_dedupe_ttl_ms"] = {0.0, std::nullopt};
  sampling->try_reset(unix_now_ms() + 5);
  logger->enqueue_exposure_with_sampling(gate("u1"));
  ASSERT_TRUE(logger->flush_all_pending_batches(FlushType::Manual).ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers.at("tavrilo-event-count"), "2");
  EXPECT_EQ(reqs[1].headers.at("tavrilo-event-count"), "1");
  simdjson::dom::parser p;
  auto ev = p.parse(reqs[0].body)["events"].at(0);
  EXPECT_EQ(std::string_view(ev["eventName"].get_string()), "tavrilo::gate_exposure");
  EXPECT_EQ(std::string_view(ev["metadata"]["gate"].get_string()), "g");
  // The gate's value travels as the text "true", not as a JSON boolean.
  EXPECT_EQ(std::string_view(ev["metadata"]["gateValue"].get_string()), "true");
  EXPECT_EQ(std::string_view(ev["metadata"]["ruleID"].get_string()), "r1");
  EXPECT_EQ(std::string_view(ev["user"]["userID"].get_string()), "u1");
}

TEST(ExposureSampling, ShadowModeLogsEverythingAndMarksTheDrops) {
  Configs cfg;
  cfg.values["sampling_mode"] = {std::nullopt, "shadow"};
  ExposureSampling s(100000, cfg.lookup());
  // The first exposure of a (spec, rule) pair is exempt.
  auto first = gate("seed");
  // Uses up the exemption of the pair ("g", "r1"), so each exposure in the loop below has to face
  // the rate.
  EXPECT_EQ(s.decide(first, exposure_key(first), false, false).decision, SamplingDecision::Exempt);
  int logged = 0;
  for (int i = 0; i < 2000; ++i) {
    // A different user each time gives a different key, so none of the 2000 is taken for a
    // duplicate.
    auto q = gate("user-" + std::to_string(i));
    q.exposure_info = ExposureInfo{100, std::nullopt, std::nullopt};
    auto d = s.decide(q, exposure_key(q), false, false);
    ASSERT_EQ(d.decision, SamplingDecision::Sampled);
    // In shadow mode the decision stays Sampled either way; `logged` alone tells whether the rate
    // would have kept the exposure.
    EXPECT_EQ(d.shadow, 1);
    EXPECT_EQ(d.rate, 100u);
    logged += d.logged;
  }
  // A rate of 100 keeps about one in 100, so around 20 of 2000. The bounds, 3 to 59, are wide
  // enough to test the rate without fixing the exact choice.
  EXPECT_GT(logged, 2);
  EXPECT_LT(logged, 60);
}

TEST(ExposureSampling, DecisionTable) {
  Configs cfg;
  cfg.values["sampling_mode"] = {std::nullopt, "on"};
  ExposureSampling s(100000, cfg.lookup());
  auto warm = gate("w", "g", "default");
  (void)s.decide(warm, exposure_key(warm), false, false);  // pair now known

  auto forward_all = gate("a", "g", "default");
  // forward_all_exposures wins over the rate, even one as large as a million.
  forward_all.exposure_info = ExposureInfo{1000000, true, std::nullopt};
  EXPECT_EQ(s.decide(forward_all, exposure_key(forward_all), false, false).decision, SamplingDecision::Exempt);

  auto no_rate = gate("b", "g", "default");
  auto d = s.decide(no_rate, exposure_key(no_rate), false, false);
  EXPECT_EQ(d.decision, SamplingDecision::NoRate);
  // Without a rate there is nothing to sample by, so the exposure is kept.
  EXPECT_EQ(d.logged, 1);

  // "default" without a special-case rate falls back to the rule's own rate;
  // a huge rate samples almost everything out in mode "on".
  int out = 0;
  for (int i = 0; i < 50; ++i) {
    auto q = gate("c" + std::to_string(i), "g", "default");
    q.exposure_info = ExposureInfo{1000000007, std::nullopt, std::nullopt};
    out += s.decide(q, exposure_key(q), false, false).decision == SamplingDecision::SampledOut;
  }
  // At one in about a billion all 50 should go; the bound leaves room for a single one that is
  // kept.
  EXPECT_GE(out, 49);

  // Changed after `s` was constructed and still effective, because settings are looked up when
  // deciding. A special rate of 1 replaces the rule's own huge rate and keeps the exposure.
  cfg.values["special_case_sampling_rate"] = {1.0, std::nullopt};
  auto special = gate("d", "g", "default");
  special.exposure_info = ExposureInfo{1000000007, std::nullopt, std::nullopt};
  d = s.decide(special, exposure_key(special), false, false);
  EXPECT_EQ(d.decision, SamplingDecision::Sampled);
  EXPECT_EQ(d.rate, 1u);

  // With exposure delivery only de-duplication applies.
  auto delivered = gate("e", "g2", "r");
  // The first call records the key, which is why the identical call after it gives Duplicate; the
  // two lines cannot be swapped.
  EXPECT_EQ(s.decide(delivered, exposure_key(delivered), false, true).decision, SamplingDecision::Exempt);
  EXPECT_EQ(s.decide(delivered, exposure_key(delivered), false, true).decision, SamplingDecision::Duplicate);
}

TEST(ExposureSampling, SampledMetadataIsWrittenIntoTheEvent) {
  // The last three numbers are rate, shadow and logged: shadow 1 becomes "shadow" and logged 0
  // becomes "dropped" in the text below.
  SampledExposure s{gate("u"), SamplingDecision::Sampled, 100, 1, 0};
  auto ev = std::move(s).into_event();
  std::string meta;
  meta = ev.tavrilo_metadata->to_json();
  EXPECT_EQ(meta, R"({"samplingRate":100,"samplingMode":"shadow","shadowLogged":"dropped"})");
  SampledExposure none{gate("u"), SamplingDecision::NoRate, 0, 0, 1};
  meta = std::move(none).into_event().tavrilo_metadata->to_json();
  // NoRate writes samplingRate as null rather than 0, whereas an exempt exposure gets no sampling
  // fields at all.
  EXPECT_EQ(meta, R"({"samplingRate":null,"samplingMode":"on","shadowLogged":"logged"})");
  SampledExposure exempt{gate("u"), SamplingDecision::Exempt, 0, 0, 0};
  EXPECT_TRUE(std::move(exempt).into_event().tavrilo_metadata->empty());
}

TEST(ExposureSampling, LayerExposureOutsideTheAllocatedExperiment) {
  QueuedExposure q = gate("u", "layer", "r");
  q.kind = ExposureKind::Layer;
  q.event_name = kLayerExposureName;
  q.parameter_name = "p";
  q.allocated_experiment = InternedString::from_str("exp");
  // The parameter "p" is not in this list, so the exposure counts as outside the allocated
  // experiment. The experiment name is then blanked although "exp" was set, and the undelegated
  // secondary exposure "b" is sent in place of "a".
  q.explicit_parameters = std::make_shared<specs::InternedList>(specs::InternedList{InternedString::from_str("other")});
  auto se = [](const char* g, const char* v, const char* r) {
    return SecondaryExposure{InternedString::from_str(g), InternedString::from_str(v), InternedString::from_str(r)};
  };
  q.secondary_exposures = SecondaryExposures{se("a", "true", "1")};
  q.undelegated_secondary_exposures = SecondaryExposures{se("b", "false", "2")};
  auto ev = SampledExposure{std::move(q)}.into_event();
  EXPECT_EQ(*ev.metadata->find_text("isExplicitParameter"), "false");
  EXPECT_EQ(*ev.metadata->find_text("allocatedExperiment"), "");
  // The field is left out altogether when the exposure is not manual, rather than written as
  // "false".
  EXPECT_EQ(ev.metadata->find("isManualExposure"), nullptr);
  ASSERT_EQ(ev.secondary_exposures->size(), 1u);
  EXPECT_EQ((*ev.secondary_exposures)[0].gate.as_str(), "b");
  EXPECT_LE(ev.json_size(), SampledExposure{gate("u")}.estimate_size() + 4096);
}

TEST(ExposureSampling, SecondaryExpansionCap) {
  Configs cfg;
  auto queue = std::make_shared<EventQueue>(100, 10);
  EventLogger::Deps deps;
  deps.queue = queue;
  auto sampling = std::make_shared<ExposureSampling>(100, cfg.lookup());
  struct Case {
    double number;
    uint64_t instance;
    bool expand;
  } cases[] = {{2000, 999, true}, {2000, 1000, false}, {-1, 0, false}, {NAN, 0, false}, {3, 2, true}};
  for (const auto& c : cases) {
    auto logger = std::make_shared<EventLogger>(deps);
    logger->set_exposure_setup({sampling, nullptr, false, true, c.instance});
    // Set after the logger has its setup, so the limit must be read when the question is asked.
    cfg.values["sec_expo_number"] = {c.number, std::nullopt};
    EXPECT_EQ(logger->should_expand_secondary_exposures(), c.expand) << c.number << " " << c.instance;
  }
}


// The flat cache against a plain list LRU: same answers for every touch,
// through probe-run wrap-around, evictions, backward shifts and ring squeezes.
TEST(ExposureDedupeCache, BehavesExactlyLikeAnLru) {
  for (size_t capacity : {1, 2, 3, 5, 6, 17, 100}) {
    ExposureDedupeCache cache(capacity);
    std::list<ExposureSamplingKey> model;  // most recent first
    std::mt19937_64 rng(capacity);
    // With two values for the last field there are 2 * (3 * capacity + 2) possible keys, 604 for
    // capacity 100, so hits and evictions both occur all the time.
    const uint64_t pool = capacity * 3 + 2;
    for (int step = 0; step < 20000; ++step) {
      // Braced initializers are evaluated from left to right, so the two draws happen in a fixed
      // order and a failing step can be reproduced from the seed.
      ExposureSamplingKey k{rng() % pool, 7, 0, rng() % 2};
      auto it = std::find(model.begin(), model.end(), k);
      const bool expected = it != model.end();
      if (expected) {
        // A hit is removed here and put back at the front below; the oldest key goes only when a
        // new one meets a full list.
        model.erase(it);
      } else if (model.size() == capacity) {
        model.pop_back();
      }
      model.push_front(k);
      ASSERT_EQ(cache.touch(k, ExposureSamplingKeyHash{}(k)), expected)
          << "capacity " << capacity << " step " << step;
      ASSERT_EQ(cache.size(), model.size());
    }
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // This was the last key touched before the clear, the one most likely to survive an incomplete
    // one.
    EXPECT_FALSE(cache.touch(model.front(), ExposureSamplingKeyHash{}(model.front())));
  }
}

// How ExposureSampling calls the cache from many threads: a repeated key
// without the lock, anything else under it.
bool touch_shared(ExposureDedupeCache& cache, std::mutex& mu, const ExposureSamplingKey& k) {
  // Worked out once and used for both attempts.
  const uint64_t h = ExposureSamplingKeyHash{}(k);
  if (cache.touch_if_present(k, h)) return true;
  std::lock_guard<std::mutex> lock(mu);
  // Another thread may have inserted the key since the attempt above, so this call looks again
  // under the lock. When two threads miss the same key, one inserts it and the other gets true.
  return cache.touch(k, h);
}

// Each thread repeats its own keys and keys every thread shares, all within
// the capacity: every key is new exactly once, whichever thread gets it.
TEST(ExposureDedupeCache, KeysRepeatedOnManyThreadsAreNewOnce) {
  constexpr uint64_t kThreads = 8, kOwn = 48, kShared = 16, kRounds = 300;
  // Room for all 8 * 48 + 16 = 400 keys, so nothing is evicted and a key can be new only once.
  ExposureDedupeCache cache(kThreads * kOwn + kShared);
  std::mutex mu;
  std::atomic<uint64_t> own_new{0}, shared_new{0}, own_seen_first{0};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t round = 0; round < kRounds; ++round) {
        for (uint64_t i = 0; i < kOwn; ++i) {
          const bool seen = touch_shared(cache, mu, ExposureSamplingKey{t + 1, i, 0, 1});
          if (!seen) ++own_new;
          // A thread's own key cannot have been seen in round 0, since no other thread uses it; a
          // hit would mean two keys were confused.
          if (seen && round == 0) ++own_seen_first;
          // 48 steps over 16 shared keys touch each of them three times a round, from all threads.
          if (!touch_shared(cache, mu, ExposureSamplingKey{0, i % kShared, 0, 1})) ++shared_new;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(own_new.load(), kThreads * kOwn);
  EXPECT_EQ(own_seen_first.load(), 0u);
  EXPECT_EQ(shared_new.load(), kShared);
  EXPECT_EQ(cache.size(), kThreads * kOwn + kShared);
}

// Evictions, clears and lock-free repeats racing on one small cache leave it
// a sound LRU: refilled with fresh keys, it then answers like a plain list,
// repeats found without the lock included.
TEST(ExposureDedupeCache, RacingEvictionsLeaveAnExactLru) {
  constexpr size_t kCapacity = 50;
  ExposureDedupeCache cache(kCapacity);
  std::mutex mu;
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // 120 numbers in two groups give 240 keys for 50 places, so the threads keep evicting each
      // other's entries.
      std::mt19937_64 rng(t);
      for (int step = 0; step < 20000; ++step) {
        (void)touch_shared(cache, mu, ExposureSamplingKey{rng() % 120, t % 2, 0, 0});
        // One thread clears the cache five times in its 20000 steps, under the lock like every
        // other change that is not a repeat.
        if (t == 0 && step % 4000 == 3999) {
          std::lock_guard<std::mutex> lock(mu);
          cache.clear();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), kCapacity);

  std::list<ExposureSamplingKey> model;  // most recent first
  auto touch_both = [&](const ExposureSamplingKey& k) {
    auto it = std::find(model.begin(), model.end(), k);
    const bool expected = it != model.end();
    if (expected) {
      model.erase(it);
    } else if (model.size() == kCapacity) {
      model.pop_back();
    }
    model.push_front(k);
    // True means that cache and list agree, not that the key was found.
    return touch_shared(cache, mu, k) == expected;
  };
  // Numbers from 1000 up were never used in the race, so all 50 must be new. They push out
  // whatever the race left behind, and from here on the cache and the list hold the same keys in
  // the same order.
  for (uint64_t i = 0; i < kCapacity; ++i) ASSERT_TRUE(touch_both(ExposureSamplingKey{1000 + i, 0, 0, 0})) << i;
  std::mt19937_64 rng(99);
  for (int step = 0; step < 20000; ++step) {
    ASSERT_TRUE(touch_both(ExposureSamplingKey{1000 + rng() % (3 * kCapacity), 0, 0, 0})) << step;
  }
  EXPECT_EQ(cache.size(), kCapacity);
}

// Waits until `done()` holds; false after a generous deadline.
template <typename F>
bool wait_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // Returning false lets a caller report a stalled test instead of hanging; steady_clock keeps
    // the limit independent of changes to the wall clock.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Once a second thread has used a cache, repeats go through the threads'
// lanes: the same answers as a plain list LRU, through lanes that fill,
// squeeze, grow and overflow (more entries repeated between two inserts than
// the largest lane holds).
TEST(ExposureDedupeCache, RepeatsLoggedInLanesKeepTheLruExact) {
  auto random_ids = [](size_t capacity, uint64_t pool) {
    std::mt19937_64 rng(capacity);
    std::vector<uint64_t> ids;
    for (int step = 0; step < 30000; ++step) {
      // Mostly a recent key, so that repeats outnumber inserts.
      ids.push_back(rng() % 4 == 0 ? rng() % pool : rng() % (capacity / 2 + 1));
    }
    return ids;
  };
  auto overflowing_ids = [] {
    std::vector<uint64_t> ids, repeats;
    for (uint64_t i = 0; i < 3000; ++i) ids.push_back(i);
    // 1500 repeats with no insert between them is the run meant to overflow a lane.
    for (uint64_t i = 0; i < 1500; ++i) repeats.push_back(i);
    std::shuffle(repeats.begin(), repeats.end(), std::mt19937_64(5));
    ids.insert(ids.end(), repeats.begin(), repeats.end());
    for (uint64_t i = 3000; i < 4500; ++i) ids.push_back(i);  // evicts the 1,500 not repeated
    // Now 0 to 1499 must be found and 1500 to 2999 must be new. Had the recency of a repeat been
    // lost, its key would have been evicted in place of one that was not repeated.
    for (uint64_t i = 0; i < 3000; ++i) ids.push_back(i);
    return ids;
  };
  struct Case {
    size_t capacity;
    std::vector<uint64_t> ids;
  } cases[] = {{1, random_ids(1, 3)},          {2, random_ids(2, 5)},        {17, random_ids(17, 40)},
               {100, random_ids(100, 130)},    {3000, random_ids(3000, 3400)}, {3000, overflowing_ids()}};
  for (const Case& c : cases) {
    ExposureDedupeCache cache(c.capacity);
    std::mutex mu;
    // Another thread makes the first touch, so the test's own thread is the cache's second. It is
    // joined before the loop, which leaves no race, and its key cannot equal a later one because
    // those have 3 in the second field.
    std::thread([&] { (void)touch_shared(cache, mu, ExposureSamplingKey{~0ull, 0, 0, 0}); }).join();
    // The list starts with the same key; without it, sizes and evictions would be one off from the
    // start.
    std::list<ExposureSamplingKey> model{ExposureSamplingKey{~0ull, 0, 0, 0}};  // most recent first
    for (size_t step = 0; step < c.ids.size(); ++step) {
      const ExposureSamplingKey k{c.ids[step], 3, 0, 0};
      auto it = std::find(model.begin(), model.end(), k);
      const bool expected = it != model.end();
      if (expected) {
        model.erase(it);
      } else if (model.size() == c.capacity) {
        model.pop_back();
      }
      model.push_front(k);
      ASSERT_EQ(touch_shared(cache, mu, k), expected) << "capacity " << c.capacity << " step " << step;
    }
    EXPECT_EQ(cache.size(), model.size());
  }
}

// Threads repeating their hot keys without the lock while another floods the
// cache with new keys and so evicts all the time. The flood is paced so that
// fewer than capacity - hot keys arrive between two repeats of one key: an
// exact LRU never evicts a hot key, so every repeat must be found. A repeat
// whose recency an eviction misses loses its key.
TEST(ExposureDedupeCache, RepeatsRacingEvictionsKeepTheirKeys) {
  constexpr uint64_t kHot = 4, kKeys = 24, kFlood = 16, kRounds = 400;
  // 4 * 24 + 3 * 16 + 8 = 152 places. The 96 hot keys leave 56, and the pacing below lets at most
  // three ticks, or 48 new keys, arrive between two repeats of one hot key.
  ExposureDedupeCache cache(kHot * kKeys + 3 * kFlood + 8);
  std::mutex mu;
  std::atomic<uint64_t> rounds_done[kHot] = {};
  std::atomic<uint64_t> ticks{0}, lost{0}, flood_seen{0};
  std::atomic<bool> stuck{false};
  auto slowest = [&] {
    // The starting value is the most any thread can reach, so the result is the round count of the
    // thread furthest behind.
    uint64_t m = kRounds;
    for (auto& r : rounds_done) m = std::min(m, r.load());
    return m;
  };
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kHot; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t round = 0; round < kRounds; ++round) {
        // A hot thread may run one round ahead of the flood. If a wait runs out, `stuck` ends the
        // waits of all the other threads too, so the joins below still return.
        if (!wait_until([&] { return ticks.load() + 1 >= round || stuck.load(); })) stuck = true;
        for (uint64_t i = 0; i < kKeys; ++i) {
          // Misses in round 0 are the first inserts; from round 1 on a miss means that a hot key
          // was evicted.
          if (!touch_shared(cache, mu, ExposureSamplingKey{t + 1, i, 0, 0}) && round > 0) ++lost;
        }
        rounds_done[t].store(round + 1);
      }
    });
  }
  threads.emplace_back([&] {
    uint64_t next = 0;
    for (uint64_t tick = 0; tick < kRounds; ++tick) {
      // The flood starts tick n only once every hot thread has finished n rounds. Without this it
      // could evict hot keys by sheer numbers, and a lost key would prove nothing.
      if (!wait_until([&] { return slowest() >= tick || stuck.load(); })) stuck = true;
      for (uint64_t i = 0; i < kFlood; ++i) {
        // `next` never repeats, so a hit here would be a false one.
        if (touch_shared(cache, mu, ExposureSamplingKey{0, next++, 0, 0})) ++flood_seen;
      }
      ticks.store(tick + 1);
    }
  });
  for (auto& th : threads) th.join();
  // Checked before the counts, which mean nothing once the pacing has broken down.
  ASSERT_FALSE(stuck.load());
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(flood_seen.load(), 0u);
  // 96 hot and 6400 flood keys have passed through, so the cache must be exactly full.
  EXPECT_EQ(cache.size(), cache.capacity());
}

// More threads at once than the cache keeps lanes for: the ones past the
// lanes stamp entries themselves, alongside the lanes, and still find every
// repeat once its key is in.
TEST(ExposureDedupeCache, ThreadsBeyondTheLanesFindTheirRepeats) {
  constexpr uint64_t kThreads = 72, kOwn = 8, kRounds = 50;
  // Exactly one place for each of the 72 * 8 = 576 keys, so nothing is evicted and a repeat that
  // is not found is an error.
  ExposureDedupeCache cache(kThreads * kOwn);
  std::mutex mu;
  std::atomic<uint64_t> arrived{0}, own_new{0}, lost{0};
  std::atomic<bool> stuck{false};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kOwn; ++i) {
        if (!touch_shared(cache, mu, ExposureSamplingKey{t, i, 0, 0})) ++own_new;
      }
      ++arrived;  // every thread is alive and holds its number from here on
      // Holds early threads until the last has arrived, so that none finishes and the repeats
      // below really come from 72 live threads.
      if (!wait_until([&] { return arrived.load() == kThreads; })) stuck = true;
      for (uint64_t round = 0; round < kRounds; ++round) {
        for (uint64_t i = 0; i < kOwn; ++i) {
          if (!touch_shared(cache, mu, ExposureSamplingKey{t, i, 0, 0})) ++lost;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_FALSE(stuck.load());
  EXPECT_EQ(own_new.load(), kThreads * kOwn);
  EXPECT_EQ(lost.load(), 0u);
  EXPECT_EQ(cache.size(), kThreads * kOwn);
}

TEST(ExposureSampling, LargeCacheKeepsTheRecentKeysAndForgetsTheOld) {
  ExposureSampling s(100000, nullptr);
  auto key = [](uint64_t i) { return ExposureSamplingKey{i, 1, i * 31, 1}; };
  // seen_recently also records the key it is asked about, so this loop fills the cache and runs
  // 100000 keys past its capacity.
  for (uint64_t i = 0; i < 200000; ++i) ASSERT_FALSE(s.seen_recently(key(i))) << i;
  uint64_t old_seen = 0;
  // Asking for the 1000 oldest keys inserts them again and pushes out as many others.
  for (uint64_t i = 0; i < 1000; ++i) old_seen += s.seen_recently(key(i));
  EXPECT_EQ(old_seen, 0u);
  // The cache still holds the keys from about 101000 up, so the newest 50000 are well inside it.
  for (uint64_t i = 150000; i < 200000; ++i) ASSERT_TRUE(s.seen_recently(key(i))) << i;
}

}  // namespace
}  // namespace tavrilo::events
