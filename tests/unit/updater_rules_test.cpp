#include <gtest/gtest.h>

#include "services/updater.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

TEST(UpdaterRules, VersionOrder) {
  const struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.2.100", "0.2.90", true}, {"v0.2.91", "0.2.90", true}, {"0.2.90", "0.2.90", false},
      {"1.0.0", "1.0", true},      {"1.0", "1.0.0", false},     {"1.2.3.4.5", "1.2.3.4", false},
      {"0.2.89", "0.2.90", false}, {"release", "0.0.1", false}, {"0.0.1", "release", true},
      {"2", "1.99.99", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  EXPECT_EQ(parse_version("v1.2-beta3"), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(UpdaterRules, InstalledBuildIsTheOneRunningFromThePrefix) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "usr/bin");
  const auto exe = dir / "usr/bin/orvane-beaconry";
  EXPECT_TRUE(is_installed_build(exe, false, dir / "usr"));
  EXPECT_FALSE(is_installed_build(exe, true, dir / "usr"));  // a development build
  EXPECT_FALSE(is_installed_build(dir / "build/dev/src/orvane-beaconry", false, dir / "usr"));
}

TEST(UpdaterRules, TheWrapperPassesPathsAsArgumentsNeverAsScript) {
  const auto argv =
      installer_launch_argv("/d/updates/it's \"odd\" $(x).deb", "/usr/bin/orvane-beaconry");
  ASSERT_GE(argv.size(), 9u);
  EXPECT_EQ(argv[0], "/bin/sh");
  EXPECT_EQ(argv[4], "/usr/bin/orvane-beaconry");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
            (std::vector<std::string>{"pkexec", "apt-get", "install", "-y",
                                      "/d/updates/it's \"odd\" $(x).deb"}));
  EXPECT_EQ(argv[2].find("$(x)"), std::string::npos);
  const auto seam = installer_launch_argv("/p.deb", "/r", "/bin/recorder");
  EXPECT_EQ(std::vector<std::string>(seam.begin() + 5, seam.end()),
            (std::vector<std::string>{"/bin/recorder", "/p.deb"}));
}

}  // namespace
}  // namespace beaconry
