/*
 * Checks that the size estimate of a loggable user stays right although parts of it are kept
 * between calls. The tests vary the three inputs, which are the user's data, the environment and
 * the global custom fields, and compare the kept figure with one worked out afresh. They also
 * cover copies of a user handle and changes made in place through data_mut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/user_loggable.h"
#include "values/options.h"

namespace tavrilo::events {
namespace {

// Builds the environment map by way of the options, so the tests use the same form that configured
// options give.
std::shared_ptr<const OrderedDynamicValueMap> tier(const char* name) {
  TavriloOptions o;
  o.environment = name;
  return environment_from_options(o);
}

// The estimate kept for the last user follows a change of the user, of the
// environment and of the globals; an equal fresh record is the reference.
TEST(UserLoggable, KeptEstimateFollowsEveryChange) {
  UserData d;
  d.user_id = DynamicValue::from_str("u1");
  TavriloUser user = TavriloUser::from_user_data(d);
  const auto env = tier("production");
  const uint64_t first = TavriloUserLoggable(user, env, nullptr).estimate_size();
  EXPECT_EQ(TavriloUserLoggable(user, env, nullptr).estimate_size(), first);
  // The estimate may exceed the real JSON size but must not fall below it.
  EXPECT_GE(first, TavriloUserLoggable(user, env, nullptr).json_size());

  d.email = DynamicValue::from_str("someone-with-a-long-address@example.com");
  // The same change goes into d and into the live handle, so a new user built from d serves as the
  // reference for the changed one.
  user.data_mut().email = d.email;
  const uint64_t fresh = TavriloUserLoggable(TavriloUser::from_user_data(d), env, nullptr).estimate_size();
  EXPECT_GT(fresh, first);
  EXPECT_EQ(TavriloUserLoggable(user, env, nullptr).estimate_size(), fresh);

  const auto longer = tier("a-much-longer-environment-name");
  EXPECT_GT(TavriloUserLoggable(user, longer, nullptr).estimate_size(), fresh);
  auto globals = std::make_shared<DynamicValueMap>();
  map_insert(*globals, "plan", DynamicValue::from_str("enterprise"));
  const uint64_t with_globals = TavriloUserLoggable(user, env, globals).estimate_size();
  EXPECT_GT(with_globals, fresh);
  EXPECT_GE(with_globals, TavriloUserLoggable(user, env, globals).json_size());
  // Going back to no globals must give the earlier figure again, with nothing left over from the
  // call that had them.
  EXPECT_EQ(TavriloUserLoggable(user, env, nullptr).estimate_size(), fresh);
}

// The record's part kept by the handle plus the options' parts, worked out
// afresh: equal for every mix of own and global custom keys and environments,
// on the handle, its copies and after a change in place.
TEST(UserLoggable, KeptPartPlusOptionsEqualsTheFreshEstimate) {
  auto custom = [](std::initializer_list<std::pair<const char*, DynamicValue>> entries) {
    OrderedDynamicValueMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
  };
  // users[0] stays empty on purpose of coverage: a record with no fields set is one of the cases.
  std::vector<UserData> users(6);
  users[1].user_id = DynamicValue::from_str("u1");
  // Quotes here and the newline in users[5] take more room once escaped in JSON, so the kept and
  // fresh figures must agree on escaped text too.
  users[2].user_id = DynamicValue::from_str("u\"2\"");
  users[2].email = DynamicValue::from_str("a@example.com");
  users[2].custom_ids = custom({{"stableID", DynamicValue::from_str("s-1")}});
  users[3].user_id = DynamicValue::from_str("u3");
  users[3].custom = custom({{"plan", DynamicValue::from_str("pro")}, {"seats", DynamicValue::from_i64(12)}});
  users[4].country = DynamicValue::from_str("US");
  users[4].tavrilo_environment = custom({{"tier", DynamicValue::from_str("staging")}});
  // An empty custom map is a different case from an absent one, and both have to combine with
  // globals.
  users[4].custom = OrderedDynamicValueMap();
  users[5].custom = custom({{"region", DynamicValue::from_str("eu\n")}});
  // These keys collide with the users' own: "plan" with users[3] and "region" with users[5]. A key
  // present on both sides is where adding separately computed parts could go wrong.
  auto overlapping = std::make_shared<DynamicValueMap>();
  map_insert(*overlapping, "plan", DynamicValue::from_str("enterprise"));
  map_insert(*overlapping, "region", DynamicValue::from_bool(true));
  auto disjoint = std::make_shared<DynamicValueMap>();
  map_insert(*disjoint, "team", DynamicValue::from_str("core"));
  const std::vector<std::shared_ptr<const OrderedDynamicValueMap>> envs = {nullptr, tier("production")};
  const std::vector<std::shared_ptr<const DynamicValueMap>> globals = {nullptr, overlapping, disjoint};
  // Six users, two environments and three sets of globals make 36 combinations, each starting from
  // a new handle.
  for (size_t u = 0; u < users.size(); ++u) {
    for (const auto& env : envs) {
      for (const auto& g : globals) {
        SCOPED_TRACE("user " + std::to_string(u));
        TavriloUser user = TavriloUser::from_user_data(users[u]);
        const TavriloUserLoggable first(user, env, g);
        EXPECT_EQ(first.estimate_size(), first.compute_estimate());
        // The copy is taken after an estimate was made and before the change, so it shows both
        // that a copy gives the same figure and, further down, that it keeps the old data.
        const TavriloUser copy = user;
        const TavriloUserLoggable again(copy, env, g);
        EXPECT_EQ(again.estimate_size(), first.compute_estimate());
        // Changing the original in place must renew its own estimate without touching the copy or
        // the record in first, which still yields the earlier size.
        user.data_mut().custom = custom({{"plan", DynamicValue::from_str("a-longer-plan-name")}});
        const TavriloUserLoggable changed(user, env, g);
        EXPECT_EQ(changed.estimate_size(), changed.compute_estimate());
        EXPECT_NE(changed.estimate_size(), first.estimate_size());
        EXPECT_EQ(TavriloUserLoggable(copy, env, g).estimate_size(), first.compute_estimate());
      }
    }
  }
}

}  // namespace
}  // namespace tavrilo::events
