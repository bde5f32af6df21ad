/*
 * Checks that the de-duplication key and sampling facts read straight from an evaluation equal
 * those of a fully built exposure, and that the logger builds an exposure only when those facts
 * say it is to be kept. The remaining tests cover the user's part of the key, which is remembered
 * between calls: it must follow changes to the record, stay unchanged for earlier copies, and come
 * out the same when several threads ask for it at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "events/event_logger.h"
#include "events/exposure_sampling.h"
#include "eval/evaluator_result.h"

namespace tavrilo::events {
namespace {

TavriloUser user_with(const std::string& id, const std::string& stable) {
  UserData d;
  d.user_id = DynamicValue::from_str(id);
  // An empty `stable` leaves the user without any custom IDs. Otherwise two are set: "s1" gives
  // stableID "s1" and companyID "c-s1".
  if (!stable.empty()) {
    d.custom_ids = OrderedDynamicValueMap();
    d.custom_ids->insert("stableID", DynamicValue::from_str(stable));
    d.custom_ids->insert("companyID", DynamicValue::from_str("c-" + stable));
  }
  return TavriloUser::from_user_data(std::move(d));
}

// The facts read from an evaluation equal those of the exposure the client
// builds from it, so a lazily built exposure is de-duplicated and sampled
// exactly as a built one.
TEST(ExposureFacts, EvaluationFactsMatchTheBuiltExposure) {
  // The lambdas in `cases` capture these strings by reference and pass them to borrow(), so they
  // are declared first and outlive the results that use them.
  const InternedString rule = InternedString::from_str("4kQm");
  const InternedString empty_rule = InternedString::from_str("");
  const InternedString default_rule = InternedString::from_str("default");
  const InternedString disabled_rule = InternedString::from_str("disabled");
  const InternedString id_type = InternedString::from_str("companyID");
  // This equals the name passed to the calls below and the next one differs, so a result that
  // repeats the name and one that contradicts it are both tried.
  const InternedString own_name = InternedString::from_str("my_gate");
  const InternedString other_name = InternedString::from_str("my_gate_2");
  struct Case {
    const char* what;
    std::function<void(eval::EvaluatorResult&)> set;
    // When false, both paths are given a null result instead of an untouched one.
    bool has_result = true;
  };
  const std::vector<Case> cases = {
      {"no result", [](eval::EvaluatorResult&) {}, false},
      {"no rule", [](eval::EvaluatorResult& r) { r.bool_value = true; }},
      {"rule", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(rule); r.bool_value = true; }},
      {"empty rule", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(empty_rule); }},
      {"default rule", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(default_rule); }},
      {"disabled rule", [&](eval::EvaluatorResult& r) { r.rule_id.own(disabled_rule); }},
      {"suffixed rule", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(rule); r.rule_id_suffix = "explore"; }},
      {"suffixed default", [&](eval::EvaluatorResult& r) { r.rule_id.borrow(default_rule); r.rule_id_suffix = "x"; }},
      {"named by the spec", [&](eval::EvaluatorResult& r) { r.name.borrow(own_name); r.rule_id.borrow(rule); }},
      {"named otherwise", [&](eval::EvaluatorResult& r) { r.name.borrow(other_name); r.bool_value = true; }},
      {"sampling facts and an ID type",
       [&](eval::EvaluatorResult& r) {
         r.rule_id.borrow(rule);
         r.id_type.borrow(id_type);
         r.sampling_rate = 101;
         r.forward_all_exposures = false;
         r.has_seen_analytical_gates = true;
       }},
  };
  // A user with just a user ID, one with custom IDs as well, and an empty one. With 11 cases and
  // two kinds of built exposure each, that makes 66 comparisons.
  for (const TavriloUser& user : {user_with("u1", ""), user_with("u1", "s1"), TavriloUser::new_empty()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A new result for each case, so fields set by an earlier case cannot carry over.
      eval::EvaluatorResult r;
      c.set(r);
      const eval::EvaluatorResult* result = c.has_result ? &r : nullptr;
      const ExposureFacts lazy = evaluation_exposure_facts(user, "my_gate", result);
      // The same lazy facts are held against a gate and a config exposure, so the key may not
      // depend on which of the two kinds is built.
      for (const QueuedExposure& built :
           {new_gate_exposure(TavriloUserLoggable(user, nullptr, nullptr), InternedString::from_str("my_gate"), false,
                              {}, result),
            new_config_exposure(TavriloUserLoggable(user, nullptr, nullptr), InternedString::from_str("my_gate"), true,
                                {}, result)}) {
        const ExposureFacts expected = exposure_facts(built);
        EXPECT_EQ(lazy.key, expected.key);
        EXPECT_EQ(lazy.special_rule, expected.special_rule);
        // Stops here on a mismatch, because the comparisons below dereference both optionals after
        // testing one.
        ASSERT_EQ(lazy.info.has_value(), expected.info.has_value());
        if (lazy.info) {
          EXPECT_EQ(lazy.info->sampling_rate, expected.info->sampling_rate);
          EXPECT_EQ(lazy.info->forward_all_exposures, expected.info->forward_all_exposures);
          EXPECT_EQ(lazy.info->has_seen_analytical_gates, expected.info->has_seen_analytical_gates);
        }
      }
    }
  }
}

// A duplicate is never built; a new exposure is built once and queued once.
TEST(ExposureFacts, OnlyAKeptExposureIsBuilt) {
  auto queue = std::make_shared<EventQueue>(100, 10);
  EventLogger::Deps deps;
  deps.queue = queue;
  auto logger = std::make_shared<EventLogger>(std::move(deps));
  logger->set_exposure_setup({std::make_shared<ExposureSampling>(100, nullptr), nullptr, false, false, 0});
  const TavriloUser user = user_with("u1", "s1");
  const TavriloUser other = user_with("u2", "s1");
  eval::EvaluatorResult r;
  r.bool_value = true;
  int built = 0;
  // The facts are worked out on every call, while the callback, which counts itself in `built`, is
  // for the logger to run if it keeps the exposure. Both read `r` by reference and so see the
  // value it has at that moment.
  auto log = [&](const TavriloUser& u) {
    logger->enqueue_exposure_with_sampling(evaluation_exposure_facts(u, "g", &r), [&] {
      ++built;
      return new_gate_exposure(TavriloUserLoggable(u, nullptr, nullptr), InternedString::from_str("g"), false, {},
                               &r);
    });
  };
  log(user);
  log(user);
  // Shares the stable ID with `user` but has another user ID, which is enough for a new key.
  log(other);
  r.bool_value = false;  // another value: another key
  log(user);
  // Of the four calls the second is a repeat of the first, leaving three built and three queued.
  EXPECT_EQ(built, 3);
  EXPECT_EQ(queue->pending_count(), 3u);
}

// The user word of a key is kept by the user handle: a change to the record
// through the handle gives the word of the changed record, and copies taken
// before the change keep the word of the record they hold.
TEST(ExposureUserWord, KeptWordFollowsChangesToTheRecord) {
  struct Case {
    const char* what;
    std::function<void(UserData&)> change;
    TavriloUser changed;  // a fresh user with the changed record
  };
  std::vector<Case> cases;
  cases.push_back({"userID", [](UserData& d) { d.user_id = DynamicValue::from_str("u2"); }, user_with("u2", "s1")});
  cases.push_back({"stableID",
                   [](UserData& d) { (void)d.custom_ids->insert("stableID", DynamicValue::from_str("s2")); },
                   [] {
                     // user_with("u1", "s2") also sets companyID to "c-s2", whereas the change
                     // under test touches stableID alone; the next line puts "c-s1" back so that
                     // the two records match.
                     TavriloUser u = user_with("u1", "s2");
                     (void)u.data_mut().custom_ids->insert("companyID", DynamicValue::from_str("c-s1"));
                     return u;
                   }()});
  cases.push_back({"another custom ID",
                   [](UserData& d) { (void)d.custom_ids->insert("companyID", DynamicValue::from_str("c-9")); },
                   [] {
                     TavriloUser u = user_with("u1", "s1");
                     (void)u.data_mut().custom_ids->insert("companyID", DynamicValue::from_str("c-9"));
                     return u;
                   }()});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    TavriloUser user = user_with("u1", "s1");
    // Asking before the change makes the handle keep a word; otherwise a stale word could not show
    // up afterwards.
    const uint64_t before = user_hash(&user, std::nullopt);
    const TavriloUser copy = user;  // shares the record and its word
    // `copy` shares the record at this point, so the write must not reach it. The check on the
    // copy's hash below would fail if it did.
    c.change(user.data_mut());
    const uint64_t after = user_hash(&user, std::nullopt);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, user_hash(&c.changed, std::nullopt));
    EXPECT_EQ(user_hash(&copy, std::nullopt), before);
    // A separately built user with equal content gives the same word, so the word depends on the
    // record and not on the handle.
    const TavriloUser same = user_with("u1", "s1");
    EXPECT_EQ(before, user_hash(&same, std::nullopt));
    // A unit ID's word is worked out from the record as it is now.
    EXPECT_EQ(user_hash(&user, std::string_view("companyID")), user_hash(&c.changed, std::string_view("companyID")));
  }
}

// Threads asking one fresh user for its word at once all get the word of
// that record, and so do the copies they take.
TEST(ExposureUserWord, ThreadsAskingOneUserAtOnceGetOneWord) {
  constexpr int kThreads = 8;
  const TavriloUser model = user_with("racer", "st");
  // Taken from a separate user, so `shared` is still unasked when the threads start.
  const uint64_t expected = user_hash(&model, std::nullopt);
  for (int round = 0; round < 20; ++round) {
    // A new user in each round, since a word that is already kept would leave nothing to race for.
    const TavriloUser shared = user_with("racer", "st");
    std::atomic<int> ready{0};
    // Each thread writes two elements of its own, thread 3 for instance 6 and 7, so the vector
    // needs no lock and is read after the joins.
    std::vector<uint64_t> seen(2 * kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spinning until all eight have arrived makes their first calls overlap as closely as
        // possible.
        while (ready.load() < kThreads) {
        }
        seen[2 * t] = user_hash(&shared, std::nullopt);
        // This copy may be taken while other threads are still working out the word.
        const TavriloUser mine = shared;
        seen[2 * t + 1] = user_hash(&mine, std::nullopt);
      });
    }
    for (auto& th : threads) th.join();
    for (uint64_t h : seen) ASSERT_EQ(h, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace tavrilo::events
