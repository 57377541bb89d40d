#include <gtest/gtest.h>

#include "util/process.hpp"

TEST(CliE2E, VersionRuns) {
  auto r = murkwall::util::run_process({MURKWALL_EXE, "--version"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "murkwall-cli 0.1.0\n");
}
