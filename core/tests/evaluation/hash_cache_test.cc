/*
 * Checks that cached digests always equal a SHA-256 computed directly from the dot-joined text.
 * sha256_prefix_u64() serves as the reference, and part() builds inputs the way ordinary lookups
 * need them. The tests then stress the cache with empty parts, colliding keys, clearing and
 * parallel use.
 */
#include "eval/hash_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tavrilo::eval {
namespace {

// Pairs a text with its own quick hash. The collision test builds HashPart by hand instead, to
// force equal hashes.
HashPart part(std::string_view s) { return HashPart{s, quick_text_hash(s)}; }

TEST(HashCacheTest, DigestPrefixIsBigEndianSha256) {
  EXPECT_EQ(sha256_prefix_u64("spec_salt.rule_salt.user-1"), 1831219599464587147ULL);
  // This remainder is the bucket that the rollout cases in the evaluator tests rely on.
  EXPECT_EQ(sha256_prefix_u64("spec_salt.rule_salt.user-1") % 10000, 7147u);
  EXPECT_EQ(sha256_prefix_u64(""), 16406829232824261652ULL);
}

TEST(HashCacheTest, JoinsPartsWithDotsAndCaches) {
  EvaluatorHashCache cache;
  EXPECT_EQ(cache.hash3(part("spec_salt"), part("rule_salt"), part("user-1")), 1831219599464587147ULL);
  EXPECT_EQ(cache.hash3(part("spec_salt"), part("rule_salt"), part("user-1")), 1831219599464587147ULL);
  EXPECT_EQ(cache.hash2(part("salt"), part("user-1")), sha256_prefix_u64("salt.user-1"));
  // Three calls leave two entries, because the repeated hash3 reuses its own.
  EXPECT_EQ(cache.size_for_test(), 2u);
}

// A user without the rule's ID type hashes an empty part that has no bytes.
TEST(HashCacheTest, AnAbsentPartHashesAsEmptyText) {
  EvaluatorHashCache cache;
  const HashPart absent{std::string_view(), 0};
  // The dot stays even when a part is empty, so positions remain distinct.
  EXPECT_EQ(cache.hash2(part("salt"), absent), sha256_prefix_u64("salt."));
  EXPECT_EQ(cache.hash3(absent, part("rule"), absent), sha256_prefix_u64(".rule."));
  EXPECT_EQ(quick_text_hash(std::string_view()), quick_text_hash(""));
}

// Inputs whose slot keys collide must each get their own digest.
TEST(HashCacheTest, KeyCollisionNeverReturnsAnotherInputsDigest) {
  EvaluatorHashCache cache;
  // Equal hashes for every part give "ab" and "ba" the same key, so only comparing the text can
  // tell them apart.
  const uint64_t same = 42;
  const uint64_t a = cache.hash2(HashPart{"salt", same}, HashPart{"ab", same});
  const uint64_t b = cache.hash2(HashPart{"salt", same}, HashPart{"ba", same});
  EXPECT_EQ(a, sha256_prefix_u64("salt.ab"));
  EXPECT_EQ(b, sha256_prefix_u64("salt.ba"));
  EXPECT_EQ(cache.hash2(HashPart{"salt", same}, HashPart{"ba", same}), b);
  // Same joined text from differently split parts is the same input.
  EXPECT_EQ(cache.hash2(part("a.b"), part("c")), cache.hash3(part("a"), part("b"), part("c")));
}

TEST(HashCacheTest, ClearsEveryShardPastTheThreshold) {
  EvaluatorHashCache cache;
  std::vector<std::string> ids;
  // Makes one ID more than the threshold; the last one triggers the clearing.
  for (uint64_t i = 0; i <= EvaluatorHashCache::kClearAfter; ++i) ids.push_back("u" + std::to_string(i));
  for (uint64_t i = 0; i < EvaluatorHashCache::kClearAfter; ++i) (void)cache.hash2(part("s"), part(ids[i]));
  EXPECT_EQ(cache.size_for_test(), EvaluatorHashCache::kClearAfter);
  (void)cache.hash2(part("s"), part(ids.back()));
  // Zero, not one: the entry that went past the limit is dropped as well.
  EXPECT_EQ(cache.size_for_test(), 0u);
  EXPECT_EQ(cache.hash2(part("s"), part("u7")), sha256_prefix_u64("s.u7"));
}

TEST(HashCacheTest, ConcurrentLookupsAgree) {
  EvaluatorHashCache cache;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        const std::string id = "user-" + std::to_string(i % 500);
        // Failures are counted in an atomic and checked once after the joins, when no thread is
        // still writing.
        if (cache.hash2(part("salt"), part(id)) != sha256_prefix_u64("salt." + id)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrilo::eval
