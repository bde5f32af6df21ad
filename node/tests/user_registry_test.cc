/*
 * Checks that the registry finds a user box, by address or by number, only while that box is live.
 * Boxes are added, looked up, removed and reused. Each test calls release() while boxes are still
 * live, so the registry has to outlast it, and then passes the remaining boxes to remove().
 */
#include "user_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrilo::napi {
namespace {

TavriloUser user_with_id(const char* id) {
  UserData data;
  data.user_id = DynamicValue::from_str(id);
  return TavriloUser::from_user_data(std::move(data));
}

TEST(UserRegistry, FindsLiveBoxesOnlyAndNeverReadsForeignMemory) {
  UserRegistry* registry = UserRegistry::create();
  std::vector<TavriloUser*> boxes;
  for (int i = 0; i < 3000; ++i) boxes.push_back(registry->add(user_with_id(i % 2 ? "odd" : "even")));
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(registry->find(boxes[i]), boxes[i]) << i;
  EXPECT_EQ(*registry->find(boxes[1])->data().user_id->string_view(), "odd");

  TavriloUser foreign = user_with_id("foreign");
  int on_stack = 0;
  auto inside = reinterpret_cast<uintptr_t>(boxes[5]);
  // Addresses that find() must refuse without reading through them, as 1 is no readable address.
  // The two inside a live box try an unaligned and a pointer-aligned offset; foreign is a real
  // user, but not one the registry holds.
  const void* refused[] = {nullptr, &foreign, &on_stack, reinterpret_cast<const void*>(inside + 1),
                           reinterpret_cast<const void*>(inside + sizeof(void*)), reinterpret_cast<const void*>(1)};
  for (const void* p : refused) EXPECT_EQ(registry->find(p), nullptr) << p;

  registry->remove(boxes[7]);
  EXPECT_EQ(registry->find(boxes[7]), nullptr) << "a freed box is no longer a user";
  TavriloUser* reused = registry->add(user_with_id("again"));
  EXPECT_EQ(registry->find(reused), reused);

  // Released by the module first: the registry lives until its last box goes (ASan checks).
  registry->release();
  // boxes[7] still held the freed pointer; with the reused box in its place, the loop removes each
  // live box once.
  boxes[7] = reused;
  for (TavriloUser* box : boxes) registry->remove(box);
}

TEST(UserRegistry, ABoxNumberNamesOneLiveBoxForItsWholeLife) {
  UserRegistry* registry = UserRegistry::create();
  std::vector<TavriloUser*> boxes;
  // 2500 boxes take two slabs of 1024 and part of a third, so 3 * 1024 = 3072 is the first number
  // past them.
  for (int i = 0; i < 2500; ++i) boxes.push_back(registry->add(user_with_id("u")));
  std::vector<uint32_t> numbers;
  for (TavriloUser* box : boxes) numbers.push_back(UserRegistry::index_of(box));
  for (size_t i = 0; i < boxes.size(); ++i) ASSERT_EQ(registry->at(numbers[i]), boxes[i]) << i;
  EXPECT_EQ(registry->at(3 * 1024), nullptr) << "past the last slab";
  EXPECT_EQ(registry->at(UINT32_MAX), nullptr);

  registry->remove(boxes[1500]);
  EXPECT_EQ(registry->at(numbers[1500]), nullptr) << "a freed box has no number";
  EXPECT_EQ(registry->at(numbers[1499]), boxes[1499]);
  boxes[1500] = registry->add(user_with_id("again"));
  EXPECT_EQ(UserRegistry::index_of(boxes[1500]), numbers[1500]) << "a reused box takes its number again";
  EXPECT_EQ(*registry->at(numbers[1500])->data().user_id->string_view(), "again");

  registry->release();
  for (TavriloUser* box : boxes) registry->remove(box);
}

}  // namespace
}  // namespace tavrilo::napi
