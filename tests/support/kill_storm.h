#pragma once
// The real program killed with SIGKILL again and again while clients save
// profiles and settings, on one data folder: after every kill both files
// must still read, and no start may find one it has to set aside.
#include <filesystem>
#include <string>
#include <vector>

namespace beaconry::testing {

struct KillStormReport {
  int kills = 0;
  int saves = 0;                      // answered saves, over all rounds
  int unreadable = 0;                 // files that did not read after a kill
  int set_aside = 0;                  // ".unreadable-" files a start kept aside
  int leftover_temporary = 0;         // temporary files left in the folder at the end
  std::vector<std::string> problems;  // the first few, described
};

// `output_dir` receives the program's output files; `seed` picks the moment
// of each kill (after 1 to 40 answered saves).
KillStormReport run_kill_storm(const std::filesystem::path& data_dir,
                               const std::filesystem::path& output_dir, int kills, unsigned seed);

}  // namespace beaconry::testing
