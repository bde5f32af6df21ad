/*
 * Checks that a ZeroedBlock starts out as zeros, can be written from end to end, is aligned to
 * kLargePage from that size up, and gives its memory away on a move. A shared helper reads and
 * then writes the block for a sweep of sizes, while the move test compares addresses.
 */
#include "events/zeroed_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace tavrilo::events {
namespace {

constexpr size_t kLarge = ZeroedBlock::kLargePage;

// Every byte reads zero and the whole block can be written.
void expect_zeroed_and_writable(const ZeroedBlock& b) {
  auto* p = static_cast<unsigned char*>(b.data());
  ASSERT_NE(p, nullptr);
  // 509 is odd, so the samples drift through different offsets of a page; the last byte is checked
  // apart because the stride can miss it.
  for (size_t i = 0; i < b.size(); i += 509) ASSERT_EQ(p[i], 0) << "offset " << i;
  EXPECT_EQ(p[b.size() - 1], 0);
  for (size_t i = 0; i < b.size(); i += 4096) p[i] = 0xab;
  EXPECT_EQ(p[0], 0xab);
  // In a one-byte block this is p[0] again, so the 0xab check has to come first.
  p[b.size() - 1] = 0xcd;
  EXPECT_EQ(p[b.size() - 1], 0xcd);
}

TEST(ZeroedBlock, SmallAndLargeBlocksAreZeroedWritableAndLargeOnesAligned) {
  for (size_t bytes : {size_t{1}, size_t{4096}, kLarge - 1, kLarge, kLarge + 1, 5 * kLarge + 48}) {
    SCOPED_TRACE(bytes);
    ZeroedBlock b(bytes);
    EXPECT_EQ(b.size(), bytes);
    expect_zeroed_and_writable(b);
    if (bytes >= kLarge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % kLarge, 0u);
    }
  }
}

TEST(ZeroedBlock, MovesHandTheMemoryOver) {
  ZeroedBlock a(kLarge + 64);
  static_cast<unsigned char*>(a.data())[kLarge] = 7;
  void* const mem = a.data();
  ZeroedBlock b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data(), mem);
  ZeroedBlock c(100);
  c = std::move(b);  // frees c's own block
  EXPECT_EQ(c.data(), mem);
  EXPECT_EQ(c.size(), kLarge + 64);
  EXPECT_EQ(static_cast<unsigned char*>(c.data())[kLarge], 7);
  EXPECT_EQ(ZeroedBlock(0).data(), nullptr);
}

}  // namespace
}  // namespace tavrilo::events
