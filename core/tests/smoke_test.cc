#include <gtest/gtest.h>

#include "version.h"

TEST(Smoke, VersionText) { EXPECT_STREQ(tavrilo::kSdkVersion, "0.26.0"); }
