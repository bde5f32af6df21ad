/*
 * Checks which environment tier is current: one given at construction holds against the specs'
 * default, while without one each new default replaces the last.
 */
#include "client/client_environment.h"

#include <gtest/gtest.h>

namespace tavrilo {
namespace {

TEST(ClientEnvironment, OptionsTierWinsAndSpecsDefaultsReplaceEachOther) {
  ClientEnvironment fixed(std::string("prod"));
  fixed.set_specs_default("staging");
  ASSERT_NE(fixed.current(), nullptr);
  EXPECT_EQ(fixed.current()->text, "prod");

  ClientEnvironment env(std::nullopt);
  EXPECT_EQ(env.current(), nullptr);
  env.set_specs_default("staging");
  const EnvironmentTier* first = env.current();
  // Kept across the later changes, to tell by its address whether a new state was made and to read
  // the old one after its replacement.
  ASSERT_NE(first, nullptr);
  env.set_specs_default("staging");
  EXPECT_EQ(env.current(), first);  // same text: no new state
  env.set_specs_default("dev");
  EXPECT_EQ(env.current()->text, "dev");
  EXPECT_EQ(env.current()->value.string_view(), std::optional<std::string_view>("dev"));
  EXPECT_EQ(env.current()->loggable->get("tier")->string_view(), std::optional<std::string_view>("dev"));
  EXPECT_EQ(first->text, "staging");  // a state a reader holds stays valid
}

}  // namespace
}  // namespace tavrilo
