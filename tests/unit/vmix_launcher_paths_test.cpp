// Where the launcher looks for the church preset and how it compares the
// paths vMix reports.
#include <gtest/gtest.h>

#include "encoders/vmix_launcher.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(VMixLauncherPaths, SamePathComparesTheWindowsWay) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"C:\\Users\\Op\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix",
       "c:/users/op/documents/qvl_vmix/DIRIDED_AREVAZ.VMIX", true},
      {"C:\\Users\\Op\\Documents\\.\\x\\..\\QVL_VMIX\\\\p.vmix",
       "C:/Users/Op/Documents/QVL_VMIX/p.vmix", true},
      {"C:\\a\\p.vmix", "D:\\a\\p.vmix", false},
      {"C:\\a\\p.vmix", "C:\\a\\p.vmix2", false},
      {"/home/op/Documents/QVL_VMIX/p.vmix", "/home/op/documents/qvl_vmix/./p.vmix", true},
      {"", "", false},
      {"C:\\a", "", false},
  };
  for (const auto& [a, b, same] : cases)
    EXPECT_EQ(_same_path(a, b), same) << a << " | " << b;
  // A relative path is made absolute against the working folder.
  EXPECT_TRUE(_same_path("QVL_VMIX/p.vmix", (fs::current_path() / "qvl_vmix" / "P.vmix").string()));
}

TEST(VMixLauncherPaths, CandidatesAndPresetChoice) {
  TempDir home;
  testing::EnvGuard env;
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  fs::create_directories(home / "config");

  // No XDG documents folder: ~/Documents, then ~/OneDrive/Documents.
  EXPECT_EQ(documents_candidates(),
            (std::vector<fs::path>{home / "Documents", home / "OneDrive" / "Documents"}));
  EXPECT_EQ(default_preset_path(), home / "Documents" / "QVL_VMIX" / "Dirided_Arevaz.vmix");

  // The XDG folder comes first; the same folder twice is kept once.
  testing::write_file(home / "config" / "user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(documents_candidates(), (std::vector<fs::path>{home / "Dokumente", home / "Documents",
                                                           home / "OneDrive" / "Documents"}));
  testing::write_file(home / "config" / "user-dirs.dirs",
                      "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  EXPECT_EQ(documents_candidates(),
            (std::vector<fs::path>{home / "Documents", home / "OneDrive" / "Documents"}));
  testing::write_file(home / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(documents_candidates().front(), home / "Documents");

  // Only OneDrive holds the preset: that one is used.
  const fs::path onedrive = home / "OneDrive" / "Documents" / "QVL_VMIX" / "Dirided_Arevaz.vmix";
  fs::create_directories(onedrive.parent_path());
  testing::write_file(onedrive, "<XML/>");
  fs::create_directories(home / "Documents");
  EXPECT_EQ(default_preset_path(), onedrive);
  EXPECT_EQ(VMixLauncher().preset_path(), onedrive);
}

TEST(VMixLauncherPaths, ProgramPathFromTheEnvironmentOrTheDefault) {
  testing::EnvGuard env;
  env.unset("ORVANE_VMIX_EXE");
  EXPECT_EQ(VMixLauncher().exe_path(), DEFAULT_VMIX_EXE);
  env.set("ORVANE_VMIX_EXE", "/opt/vmix/vmix");
  EXPECT_EQ(VMixLauncher().exe_path(), "/opt/vmix/vmix");
  EXPECT_EQ(VMixLauncher({}, "/given").exe_path(), "/given");
}

}  // namespace
}  // namespace beaconry
