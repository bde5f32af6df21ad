/*
 * Tests interned strings and the reference-counted store beneath them. Handles to one text share
 * an entry, and the store also keeps entries that no handle holds until a sweep frees them. Each
 * pointer obtained from get or get_or_insert carries a reference that the caller must release,
 * which is why the tests pair lookups with releases even when they only compare addresses. The
 * later tests force hash collisions, sweeps and table growth, first on one thread and then on
 * many. The stores are global, so tests that share one measure sizes against a baseline taken
 * after a sweep.
 */
#include "values/interned_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrilo {
namespace {

TEST(InternedString, SameTextSharesOneEntry) {
  InternedString a = InternedString::intern_str("shared-text");
  InternedString b = InternedString::from_str(std::string("shared-text"));
  EXPECT_TRUE(a.same_entry(b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), InternedStore::hash_str("shared-text"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, std::string_view("shared-text"));
  // A static handle is compared by text and hash with the interned one, so the set below keeps
  // just one of the two.
  InternedString s = InternedString::from_static("shared-text");
  EXPECT_TRUE(s.is_static());
  EXPECT_EQ(a, s);
  EXPECT_FALSE(InternedString::intern_str("other") == a);
  std::unordered_set<InternedString> set{a, s};
  EXPECT_EQ(set.size(), 1u);
}

TEST(InternedString, UnsharedTextReadsAndComparesLikeTheInternedOne) {
  const std::string text = "unshared-salt-7f3a";
  InternedString own = InternedString::unshared(text);
  // This lookup has to come before intern_str below, which puts the same text into the store.
  EXPECT_EQ(InternedStore::strings().get(own.hash(), text), nullptr);  // not put in the store
  InternedString stored = InternedString::intern_str(text);
  EXPECT_FALSE(own.same_entry(stored));
  EXPECT_EQ(own.as_str(), text);
  EXPECT_EQ(own.hash(), stored.hash());
  EXPECT_EQ(own, stored);
  EXPECT_FALSE(own == InternedString::intern_str("unshared-salt-7f3b"));
  // The unshared handle finds the stored one, since hash and equality agree although the entries
  // differ.
  std::unordered_set<InternedString> set{stored};
  EXPECT_EQ(set.count(own), 1u);
  // Copies share the one copy; it lives until the last handle goes, on
  // whichever thread that is.
  InternedString copy = own;
  EXPECT_TRUE(copy.same_entry(own));
  // From here the copy alone keeps the text alive, and after its own release only the 64 handles
  // in the vector do.
  own.release();
  std::vector<InternedString> copies(64, copy);
  copy.release();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&copies, t] {
      // Thread t takes indexes t, t + 4, t + 8 and so on, 16 handles each. No handle is touched by
      // two threads; what they contend for is the shared reference count.
      for (size_t i = size_t(t); i < copies.size(); i += 4) {
        EXPECT_EQ(copies[i].as_str(), "unshared-salt-7f3a");
        copies[i].release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(InternedString::unshared("").as_str(), "");
  EXPECT_EQ(InternedString::unshared(""), InternedString());
}

TEST(InternedString, EmptyAndReleasedHandles) {
  InternedString e = InternedString::intern_str("");
  EXPECT_EQ(e.as_str(), "");
  EXPECT_EQ(e.hash(), InternedString::kEmptyHash);
  EXPECT_EQ(e, InternedString());
  InternedString x = InternedString::intern_str("to-release");
  // Releasing turns the handle into the static empty string, so it stays readable and a second
  // release has nothing to give up.
  x.release();
  EXPECT_TRUE(x.is_static());
  EXPECT_EQ(x.as_str(), "");
  x.release();  // harmless
  InternedString moved_from = InternedString::intern_str("moved");
  InternedString taker = std::move(moved_from);
  EXPECT_EQ(taker.as_str(), "moved");
  EXPECT_EQ(moved_from.as_str(), "");  // NOLINT(bugprone-use-after-move)
}

// A leading plus is accepted but a minus is not, and 4294967296, one past the largest uint32_t, is
// refused rather than wrapped to 0.
TEST(InternedString, ParseU32) {
  auto p = [](const char* t) { return InternedString::parse_u32(InternedString::intern_str(t)); };
  EXPECT_EQ(p("+42"), 42u);
  EXPECT_EQ(p("4294967295"), 4294967295u);
  EXPECT_FALSE(p("4294967296"));
  EXPECT_FALSE(p("+"));
  EXPECT_FALSE(p(""));
  EXPECT_FALSE(p("-1"));
  EXPECT_FALSE(p("1a"));
  EXPECT_FALSE(InternedString::parse_u32(std::nullopt));
}

TEST(TextHash, FixedValuesAndBranches) {
  // Texts of every length class hash apart and deterministically.
  std::unordered_set<uint64_t> seen;
  // Lengths 0 to 40 under two hash functions put 82 values into one set, so neither two lengths
  // nor the two functions may coincide.
  std::string text;
  for (int len = 0; len <= 40; ++len) {
    EXPECT_EQ(text_hash::intern_hash(text), InternedStore::hash_str(text));
    EXPECT_TRUE(seen.insert(text_hash::intern_hash(text)).second) << len;
    EXPECT_TRUE(seen.insert(text_hash::dynamic_value_hash(text)).second) << len;
    text.push_back(static_cast<char>('a' + len % 26));
  }
  // Compiles only if the hash can be computed at compile time.
  static_assert(text_hash::intern_hash("abc") == text_hash::intern_hash("abc"));
}

// Entries whose hashes collide keep their own texts.
struct TestEntry : InternEntry {
  std::string text;
  std::string_view intern_text() const { return text; }
};

TEST(InternStore, CollidingHashNeverAliasesAnotherText) {
  auto& store = InternStore<TestEntry>::global();
  auto make = [](const char* t) {
    return [t] {
      auto* e = new TestEntry();
      e->text = t;
      return e;
    };
  };
  const TestEntry* a = store.get_or_insert(42, "first", make("first"));
  // Both texts claim hash 42, and the first keeps its place in the store. The caller still gets a
  // usable entry for "second", but a later get does not find it.
  const TestEntry* b = store.get_or_insert(42, "second", make("second"));
  EXPECT_EQ(a->text, "first");
  EXPECT_EQ(b->text, "second");
  EXPECT_EQ(store.get(42, "second"), nullptr);
  const TestEntry* a2 = store.get(42, "first");
  EXPECT_EQ(a2, a);
  // The first entry was handed out twice, by get_or_insert and by get, so it is released twice.
  store.release(a);
  store.release(a2);
  store.release(b);
}

TEST(InternStore, SweepFreesEntriesOnlyTheStoreHolds) {
  auto& store = InternedStore::strings();
  // Clears what earlier tests left behind, so that base counts only entries still in use.
  store.sweep();
  const size_t base = store.size();
  {
    InternedString gone = InternedString::intern_str("sweep-me-unique");
  }
  InternedString kept = InternedString::intern_str("keep-me-unique");
  EXPECT_EQ(store.size(), base + 2);
  // Still found by hash until the next sweep.
  const StringEntry* found = store.get(InternedStore::hash_str("sweep-me-unique"), "sweep-me-unique");
  ASSERT_NE(found, nullptr);
  // The lookup took a reference; keeping it would stop the sweep below from freeing the entry.
  store.release(found);
  // 65,536 releases trigger the sweep.
  InternedString churn = InternedString::intern_str("churn");
  // Each pass makes and destroys one handle, which counts as one release without freeing "churn"
  // itself.
  for (uint64_t i = 0; i < InternStore<StringEntry>::kSweepThreshold; ++i) {
    InternedString copy = churn;
  }
  EXPECT_EQ(store.get(InternedStore::hash_str("sweep-me-unique"), "sweep-me-unique"), nullptr);
  EXPECT_EQ(kept.as_str(), "keep-me-unique");
  EXPECT_TRUE(InternedString::intern_str("keep-me-unique").same_entry(kept));
}

// Sweeping takes entries out of the middle of probe clusters: every entry
// still held stays the one found for its text, through a whole pass and
// through the slices that releases run.
TEST(InternStore, SweepsKeepEveryHeldEntryReachable) {
  auto& store = InternStore<TestEntry>::global();
  store.sweep();
  const size_t base = store.size();
  auto make = [](const std::string& t) {
    return [t] {
      auto* e = new TestEntry();
      e->text = t;
      return e;
    };
  };
  // The multiplier used below is odd, so different indexes give different 64-bit hashes and no two
  // of these texts collide. One text in three stays held: 10000 of 30000.
  constexpr uint64_t kTexts = 30000;
  std::vector<const TestEntry*> held;
  for (uint64_t i = 0; i < kTexts; ++i) {
    const std::string t = "reach-" + std::to_string(i);
    const TestEntry* e = store.get_or_insert(i * 0x9E3779B97F4A7C15ULL, t, make(t));
    if (i % 3 == 0) {
      held.push_back(e);
    } else {
      store.release(e);
    }
  }
  auto check_held = [&] {
    for (uint64_t i = 0; i < kTexts; i += 3) {
      const std::string t = "reach-" + std::to_string(i);
      const TestEntry* e = store.get(i * 0x9E3779B97F4A7C15ULL, t);
      // Comparing addresses shows that the lookup finds the very entry held, not a second one made
      // for the same text.
      ASSERT_EQ(e, held[i / 3]) << t;
      store.release(e);
    }
  };
  // Slices only: one thread's releases free what only the store holds.
  const TestEntry* churn = held[0];
  // Adding a reference and releasing it leaves the count as it was, but moves the store towards
  // its next sweep slices.
  for (uint64_t i = 0; i < InternStore<TestEntry>::kSweepThreshold; ++i) {
    churn->add_ref();
    store.release(churn);
  }
  EXPECT_EQ(store.size(), base + held.size());
  check_held();
  // A whole pass after half the rest are dropped.
  for (size_t i = 0; i < held.size(); i += 2) store.release(std::exchange(held[i], nullptr));
  store.sweep();
  // The loop above dropped the even slots and set them to null, leaving 5000 of 10000. Those nulls
  // also serve as the expected lookup result below and keep the last loop from releasing an entry
  // twice.
  EXPECT_EQ(store.size(), base + held.size() / 2);
  for (uint64_t i = 0; i < kTexts; i += 3) {
    const std::string t = "reach-" + std::to_string(i);
    const TestEntry* e = store.get(i * 0x9E3779B97F4A7C15ULL, t);
    EXPECT_EQ(e, held[i / 3]) << t;
    if (e != nullptr) store.release(e);
  }
  for (const TestEntry* e : held) {
    if (e != nullptr) store.release(e);
  }
}

TEST(InternStore, ManyThreadsInternAndReleaseAcrossSweeps) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      std::vector<InternedString> held;
      for (int i = 0; i < kRounds; ++i) {
        // As 7 and 500 share no factor, each thread goes through all 500 texts every 500 rounds,
        // with all threads competing for the same entries.
        std::string text = "value-" + std::to_string((i * 7 + t) % 500);
        InternedString s = InternedString::from_str(text);
        if (s.as_str() != text) mismatches.fetch_add(1);
        if (i % 3 == 0) held.push_back(s);
        // At 65 handles the oldest 32 go, leaving 33, so releases come in bursts while other
        // entries stay held.
        if (held.size() > 64) held.erase(held.begin(), held.begin() + 32);
      }
      for (const auto& h : held) {
        if (h.as_str().rfind("value-", 0) != 0) mismatches.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  InternedString a = InternedString::intern_str("value-1");
  InternedString b = InternedString::intern_str("value-1");
  EXPECT_TRUE(a.same_entry(b));
}


// Lookups take no lock: readers of held texts race writers whose inserts
// grow the tables, whose releases sweep (claiming and freeing entries), and
// which replace entries. Every lookup must give its own text, and a held
// entry must stay the one found for its text.
struct RaceEntry : InternEntry {
  // A type of its own gives this test its own store, which lets the final size be compared with
  // kHeld without a baseline.
  std::string text;
  std::string_view intern_text() const { return text; }
};

TEST(InternStore, LookupsWithoutTheLockRaceGrowsSweepsAndReplacements) {
  auto& store = InternStore<RaceEntry>::global();
  auto make = [](const std::string& t) {
    return [t] {
      auto* e = new RaceEntry();
      e->text = t;
      return e;
    };
  };
  auto hash = [](const std::string& t) { return InternedStore::hash_str(t); };
  constexpr int kHeld = 1500;
  constexpr int kReplaced = 64;
  std::vector<std::string> held_texts, replaced_texts;
  std::vector<const RaceEntry*> held;
  for (int i = 0; i < kHeld; ++i) {
    held_texts.push_back("race-held-" + std::to_string(i));
    held.push_back(store.get_or_insert(hash(held_texts.back()), held_texts.back(), make(held_texts.back())));
  }
  for (int i = 0; i < kReplaced; ++i) replaced_texts.push_back("race-replaced-" + std::to_string(i));

  std::atomic<int> wrong{0};
  // Counts the two inserting threads and the replacing one. Readers go on until it reaches zero,
  // and make at least three rounds even if the writers finish first.
  std::atomic<int> writers_left{3};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; writers_left.load() > 0 || round < 3; ++round) {
        for (int i = t; i < kHeld; i += 4) {
          const RaceEntry* e = store.get(hash(held_texts[i]), held_texts[i]);
          // Held entries must be found at the same address throughout, because the references in
          // held keep sweeps from taking them.
          if (e != held[i]) wrong.fetch_add(1);
          if (e != nullptr) store.release(e);
        }
        for (const std::string& text : replaced_texts) {
          for (int step = 0; step <= 2; ++step) store.prefetch(hash(text), step);  // hints race writers too
          const RaceEntry* e = store.get(hash(text), text);
          if (e != nullptr) {
            // A replaced text may be absent or belong to any of its successive entries, so only
            // the text can be checked here, not the address.
            if (e->text != text) wrong.fetch_add(1);
            store.release(e);
          }
        }
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      // Each of the two writers inserts 60000 distinct texts, which makes the table grow, and runs
      // a full sweep at 0, 20000 and 40000.
      for (int i = 0; i < 60000; ++i) {
        const std::string text = "race-fresh-" + std::to_string(w) + "-" + std::to_string(i);
        const RaceEntry* e = store.get_or_insert(hash(text), text, make(text));
        if (e->text != text) wrong.fetch_add(1);
        store.release(e);
        if (i % 20000 == 0) store.sweep();
      }
      writers_left.fetch_sub(1);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      const std::string& text = replaced_texts[i % kReplaced];
      // Builds the entry directly instead of through get_or_insert. After replace, the release
      // gives up this thread's reference, leaving the entry to the store until it is replaced or
      // swept. With 3000 steps over 64 texts, each text gets 46 or 47 entries in turn.
      const RaceEntry* e = make(text)();
      store.replace(hash(text), e);
      store.release(e);
    }
    writers_left.fetch_sub(1);
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  store.sweep();
  EXPECT_EQ(store.size(), size_t(kHeld));  // nobody holds the replaced or fresh entries
  for (int i = 0; i < kHeld; ++i) {
    const RaceEntry* e = store.get(hash(held_texts[i]), held_texts[i]);
    EXPECT_EQ(e, held[i]);
    if (e != nullptr) store.release(e);
    // Gives back the reference taken at the start; the release above it was for the lookup.
    store.release(held[i]);
  }
}

}  // namespace
}  // namespace tavrilo
