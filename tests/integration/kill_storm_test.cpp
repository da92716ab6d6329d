// The kill storm's short form: the real program killed 30 times during saves.
#include <gtest/gtest.h>

#include "support/kill_storm.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

TEST(KillStorm, KillsDuringSavesLeaveEveryFileReadable) {
  testing::TempDir dir;
  const auto report = testing::run_kill_storm(dir / "data", dir.path(), 30, 20261221);
  std::string problems;
  for (const auto& problem : report.problems)
    problems += problem + "\n";
  EXPECT_EQ(report.kills, 30) << problems;
  EXPECT_GT(report.saves, 30);
  EXPECT_EQ(report.unreadable, 0) << problems;
  EXPECT_EQ(report.set_aside, 0) << problems;
  EXPECT_TRUE(report.problems.empty()) << problems;
}

}  // namespace
}  // namespace beaconry
