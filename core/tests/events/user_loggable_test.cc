#include <gtest/gtest.h>

#include "events/user_loggable.h"
#include "values/options.h"

namespace tavrilo::events {
namespace {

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
  EXPECT_GE(first, TavriloUserLoggable(user, env, nullptr).json_size());

  d.email = DynamicValue::from_str("someone-with-a-long-address@example.com");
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
  EXPECT_EQ(TavriloUserLoggable(user, env, nullptr).estimate_size(), fresh);
}

}  // namespace
}  // namespace tavrilo::events
