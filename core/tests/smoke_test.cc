/*
 * Pins the version text, so changing the version means editing this too.
 */
#include <gtest/gtest.h>

#include "base/version.h"

TEST(Smoke, VersionText) { EXPECT_STREQ(tavrilo::kSdkVersion, "0.26.0"); }
