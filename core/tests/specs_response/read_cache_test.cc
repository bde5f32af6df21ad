// The read cache hands out copies of repeated texts from references it takes
// in batches; the shared counts must come out exact whatever the threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "specs/field_readers.h"

namespace tavrilo::specs {
namespace {

// True when the string store still has an entry for `text`.
bool stored(const std::string& text) {
  const StringEntry* e = InternedStore::strings().get(InternedStore::hash_str(text), text);
  if (e == nullptr) return false;
  InternedStore::strings().release(e);
  return true;
}

// Threads with their own caches copy the same texts (as plain and as dynamic
// strings, whose lower-cased form is a second entry) past several batches,
// while another thread sweeps. Every copy is its text's one entry; the
// entries outlive the caches while a copy is held, and are freed once none is.
TEST(ReadCache, CopiesFromBatchedReferencesKeepTheCountsExact) {
  const std::string plain = "read-cache-plain";
  const std::string mixed = "Read-Cache-Mixed";
  const std::string lower = "read-cache-mixed";
  constexpr int kThreads = 4;
  constexpr int kCopies = 1000;  // many batches per thread
  std::vector<std::vector<InternedString>> plains(kThreads);
  std::vector<std::vector<DynamicString>> dynamics(kThreads);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      ReadCache cache;
      for (int i = 0; i < kCopies; ++i) {
        plains[t].push_back(cache.intern(plain));
        dynamics[t].push_back(cache.dynamic(mixed));
      }
      running.fetch_sub(1);
    });
  }
  std::thread sweeper([&] {
    while (running.load() > 0) InternedStore::strings().sweep();
  });
  for (auto& r : readers) r.join();
  sweeper.join();

  InternedString first = plains[0][0];
  DynamicString first_dynamic = dynamics[0][0];
  EXPECT_NE(first_dynamic.value.as_str(), first_dynamic.lowercase_value.as_str());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(plains[t].size(), size_t(kCopies));
    for (int i = 0; i < kCopies; ++i) {
      ASSERT_TRUE(plains[t][i].same_entry(first));
      ASSERT_TRUE(dynamics[t][i].value.same_entry(first_dynamic.value));
      ASSERT_TRUE(dynamics[t][i].lowercase_value.same_entry(first_dynamic.lowercase_value));
    }
  }
  // Caches gone, copies held: a sweep frees nothing they name.
  for (int t = 0; t < kThreads; ++t) {
    plains[t].resize(1);
    dynamics[t].resize(1);
  }
  InternedStore::strings().sweep();
  EXPECT_TRUE(InternedString::intern_str(plain).same_entry(first));
  EXPECT_TRUE(InternedString::intern_str(lower).same_entry(first_dynamic.lowercase_value));
  EXPECT_EQ(first.as_str(), plain);
  // No copy left: nothing else holds the entries.
  plains.clear();
  dynamics.clear();
  first.release();
  first_dynamic = DynamicString();
  InternedStore::strings().sweep();
  EXPECT_FALSE(stored(plain));
  EXPECT_FALSE(stored(mixed));
  EXPECT_FALSE(stored(lower));
}

}  // namespace
}  // namespace tavrilo::specs
