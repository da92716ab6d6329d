// kill_storm [--kills N] [--seed N]
// Starts the real program (built beside this bench) on one data folder N
// times (default 1000), kills it with SIGKILL during profile and settings
// saves, and reads both files after every kill. Prints the counts; exits 1
// when a file did not read or a start had to keep one aside.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/kill_storm.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  int kills = 1000;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kills") == 0 && i + 1 < argc) {
      kills = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: kill_storm [--kills N] [--seed N]\n");
      return 2;
    }
  }
  if (kills < 1 || kills > 100000) {
    std::fprintf(stderr, "kill_storm: 1 to 100000 kills\n");
    return 2;
  }
  beaconry::testing::TempDir dir;
  const auto report = beaconry::testing::run_kill_storm(dir / "data", dir.path(), kills, seed);
  std::printf("kills: %d, answered saves: %d\n", report.kills, report.saves);
  std::printf("unreadable after a kill: %d, kept aside at a start: %d\n", report.unreadable,
              report.set_aside);
  std::printf("temporary files left in the data folder: %d\n", report.leftover_temporary);
  for (const auto& problem : report.problems)
    std::printf("  %s\n", problem.c_str());
  const bool clean = report.kills == kills && report.unreadable == 0 && report.set_aside == 0;
  return clean ? 0 : 1;
}
