/*
 * Compares the version string with the commit of this build, whether or not one was stamped.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Version, CarriesTheStampedCommit) {
  const std::string commit = version::GitCommit();
  if (commit.size() > 7) {
    EXPECT_EQ(version::Version(), "0.3.0-" + commit.substr(0, 8));
  } else {
    EXPECT_EQ(version::Version(), "0.3.0");
  }
}
