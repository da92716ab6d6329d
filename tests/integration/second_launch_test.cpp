// A second launch on the port of a running headless copy that shares its
// data folder: it fails on the port and leaves that copy's files alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "support/program_launch.h"

namespace beaconry {
namespace {

using testing::ChildProcess;
using testing::Launch;

struct FileIdentity {
  ino_t inode = 0;
  std::string content;
  bool operator==(const FileIdentity&) const = default;
};

// Files are replaced by rename, so a rewrite shows as a new inode even when
// the text comes out the same.
FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return {};
  return {info.st_ino, testing::read_file(path)};
}

TEST(SecondLaunch, FailsOnThePortWithoutRewritingTheRunningCopysFiles) {
  Launch first;
  ASSERT_TRUE(first.start()) << testing::tail_of(first.child->err());
  const auto data = first.dir / "data";
  const FileIdentity profiles = identity_of(data / "profiles.json");
  const FileIdentity settings = identity_of(data / "settings.json");
  ASSERT_NE(profiles.inode, 0u);
  ASSERT_NE(settings.inode, 0u);

  ChildProcess second(
      {testing::built_program("src/orvane-beaconry").string(), "--data-dir", data.string()},
      {{"ORVANE_API_PORT", std::to_string(first.port)}, {"ORVANE_OPEN_URL_COMMAND", "/bin/true"}},
      first.dir.path());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("Could not start the Stream Deck API on http://127.0.0.1:" +
                              std::to_string(first.port) + ": Address already in use"),
            std::string::npos)
      << testing::tail_of(second.err());
  EXPECT_TRUE(identity_of(data / "profiles.json") == profiles);
  EXPECT_TRUE(identity_of(data / "settings.json") == settings);

  first.child->signal(SIGTERM);
  EXPECT_EQ(first.child->wait(), 0);
}

}  // namespace
}  // namespace beaconry
