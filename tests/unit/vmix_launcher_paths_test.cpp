// Where the launcher looks for the church preset and how it compares the
// paths vMix reports.
#include <gtest/gtest.h>

#include "encoders/vmix_launcher.h"
#include "platform/installed_programs.h"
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

TEST(VMixLauncherPaths, ProgramPathFromTheEnvironmentOrWhereThisSystemInstallsIt) {
  testing::EnvGuard env;
  env.unset("ORVANE_VMIX_EXE");
  // vMix cannot run on this system: it is another computer, never started here.
  ASSERT_EQ(vmix_program_place(), std::nullopt);
  EXPECT_EQ(VMixLauncher().exe_path(), "");
  EXPECT_FALSE(VMixLauncher().launches_locally());
  env.set("ORVANE_VMIX_EXE", "/opt/vmix/vmix");
  EXPECT_EQ(VMixLauncher().exe_path(), "/opt/vmix/vmix");
  EXPECT_TRUE(VMixLauncher().launches_locally());
  EXPECT_EQ(VMixLauncher({}, "/given").exe_path(), "/given");
}

TEST(VMixLauncherPaths, PresetsOnAnotherComputerCompareByFileName) {
  EXPECT_TRUE(_same_preset_file("D:\\Shows\\Dirided_Arevaz.vmix",
                                "C:\\Users\\Public\\Documents\\QVL_VMIX\\dirided_arevaz.VMIX"));
  EXPECT_TRUE(_same_preset_file("/home/media/QVL_VMIX/Dirided_Arevaz.vmix", "Dirided_Arevaz.vmix"));
  EXPECT_FALSE(_same_preset_file("C:\\Shows\\Other.vmix", "C:\\Shows\\Dirided_Arevaz.vmix"));
  EXPECT_FALSE(_same_preset_file("", "Dirided_Arevaz.vmix"));
  EXPECT_FALSE(_same_preset_file("C:\\Shows\\", "C:\\Other\\"));

  testing::EnvGuard env;
  env.unset("ORVANE_VMIX_EXE");
  VMixLauncher launcher;
  EXPECT_EQ(launcher.church_preset(), DEFAULT_VMIX_COMPUTER_PRESET);
  std::string configured = "  ";
  launcher.set_vmix_computer_preset([&] { return configured; });
  EXPECT_EQ(launcher.church_preset(), DEFAULT_VMIX_COMPUTER_PRESET);
  configured = "E:\\Church\\Dirided_Arevaz.vmix";
  EXPECT_EQ(launcher.church_preset(), configured);
  const Json loaded = {{"connected", true}, {"preset", "e:/church/DIRIDED_AREVAZ.vmix"}};
  EXPECT_EQ(launcher.get_state(loaded)["state"], "ready");
  EXPECT_EQ(launcher.get_state(loaded)["preset_path"], configured);
  EXPECT_EQ(launcher.get_state(loaded)["runs_here"], false);
  EXPECT_EQ(
      launcher.get_state({{"connected", true}, {"preset", "E:\\Church\\Other.vmix"}})["state"],
      "closed");
  EXPECT_EQ(launcher.get_state(Json::object())["message"],
            "vMix is not answering. Start vMix on the vMix computer.");
}

}  // namespace
}  // namespace beaconry
