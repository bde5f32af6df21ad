/*
 * Checks the key under which get_values_for_user loads a user's values, with a storage that
 * records each key and finds a record for it.
 */
#include "eval/persistent_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"

namespace tavrilo::eval {
namespace {

using testing::TestUser;

class KeyRecorder final : public PersistentStorageTrait {
 public:
  std::vector<std::string> loads;
  std::optional<UserPersistedValues> load(const std::string& key) override {
    loads.push_back(key);
    return UserPersistedValues{{"exp", StickyValues{}}};
  }
  void save(const std::string&, const std::string&, const StickyValues&) override {}
  void delete_value(const std::string&, const std::string&) override {}
};

TEST(PersistentStorageTrait, ValuesForUserLoadUnderTheUnitIdKeyOnlyWhenTheUserHasOne) {
  KeyRecorder storage;
  TestUser user(nlohmann::ordered_json{{"userID", "u1"}, {"customIDs", {{"companyID", "c9"}}}});
  ASSERT_TRUE(storage.get_values_for_user(user.get(), "userID"));
  ASSERT_TRUE(storage.get_values_for_user(user.get(), "companyID"));
  EXPECT_FALSE(storage.get_values_for_user(user.get(), "teamID"));
  // The key is the unit's value, a colon and the ID type, so companyID c9 gives "c9:companyID".
  // teamID left no entry: load is not called for an ID the user lacks.
  EXPECT_EQ(storage.loads, (std::vector<std::string>{"u1:userID", "c9:companyID"}));
}

}  // namespace
}  // namespace tavrilo::eval
