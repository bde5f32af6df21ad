#include "box_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrilo::napi {
namespace {

// A record that owns memory, so that a box destroyed twice or never shows under ASan.
using Record = std::unique_ptr<int>;

TEST(BoxRegistry, FindsLiveBoxesOnlyAndNeverReadsForeignMemory) {
  auto* registry = BoxRegistry<Record>::create();
  std::vector<Record*> boxes;
  for (int i = 0; i < 2500; ++i) boxes.push_back(registry->add(std::make_unique<int>(i)));
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(registry->find(boxes[i]), boxes[i]) << i;
  EXPECT_EQ(**registry->find(boxes[1200]), 1200);

  Record foreign = std::make_unique<int>(-1);
  int on_stack = 0;
  const auto inside = reinterpret_cast<uintptr_t>(boxes[5]);
  const void* refused[] = {nullptr, &foreign, &on_stack, reinterpret_cast<const void*>(inside + 1),
                           reinterpret_cast<const void*>(inside + sizeof(void*)), reinterpret_cast<const void*>(1)};
  for (const void* p : refused) EXPECT_EQ(registry->find(p), nullptr) << p;

  registry->remove(boxes[7]);
  EXPECT_EQ(registry->find(boxes[7]), nullptr) << "a freed box is no longer a record";
  Record* reused = registry->add(std::make_unique<int>(7));
  EXPECT_EQ(registry->find(reused), reused);

  // Released by the module first: the registry lives until its last box goes.
  registry->release();
  boxes[7] = reused;
  for (Record* box : boxes) registry->remove(box);
}

// Held boxes are freed by number at most once, never a box a finalizer owns, and the rest of them
// at release (ASan reports a record destroyed twice or never).
TEST(BoxRegistry, HeldBoxesAreFreedByNumberOnceAndTheRestAtRelease) {
  auto* registry = BoxRegistry<Record>::create();
  Record* finalized = registry->add(std::make_unique<int>(1));
  std::vector<uint32_t> held;
  for (int i = 0; i < 1500; ++i) {
    Record* box = registry->add(std::make_unique<int>(i));
    registry->hold(box);
    held.push_back(BoxRegistry<Record>::index_of(box));
  }
  EXPECT_FALSE(registry->remove_held(BoxRegistry<Record>::index_of(finalized))) << "a finalizer owns it";
  EXPECT_EQ(registry->find(finalized), finalized);
  EXPECT_TRUE(registry->remove_held(held[3]));
  EXPECT_FALSE(registry->remove_held(held[3])) << "freed once";
  EXPECT_FALSE(registry->remove_held(1u << 30));

  // Reused for a box a finalizer owns: the old number cannot free it.
  Record* reused = registry->add(std::make_unique<int>(3));
  ASSERT_EQ(BoxRegistry<Record>::index_of(reused), held[3]);
  EXPECT_FALSE(registry->remove_held(held[3]));
  EXPECT_EQ(**registry->at(held[3]), 3);

  registry->release();
  for (size_t i = 4; i < held.size(); ++i) ASSERT_EQ(registry->at(held[i]), nullptr) << i;
  registry->remove(reused);
  registry->remove(finalized);  // the last box: deletes the registry
}

}  // namespace
}  // namespace tavrilo::napi
