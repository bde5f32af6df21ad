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

}  // namespace
}  // namespace tavrilo::napi
