// Starting the real browser: a start that never opens its DevTools port is
// tried once more; a second one is the operator's failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "browser_world.h"
#include "net/devtools_browser.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;

class BrowserLaunch : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path starts = dir / "starts";

  // A browser whose first `hangs` starts never open a DevTools port (they
  // wait, as a stuck start does) and whose later starts are the real one.
  std::filesystem::path stalling_browser(int hangs) {
    const auto browsers = suite_browsers();
    EXPECT_FALSE(browsers.empty()) << "no Chromium-based browser found";
    const std::filesystem::path script = dir / "browser";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo start >> '" << starts.string() << "'\n"
                          << "if [ $(wc -l < '" << starts.string() << "') -le " << hangs
                          << " ]; then exec sleep 600; fi\n"
                          << "exec '" << (browsers.empty() ? "" : browsers[0].executable.string())
                          << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
  }
  int start_count() const {
    std::ifstream in(starts);
    int lines = 0;
    for (std::string line; std::getline(in, line);)
      ++lines;
    return lines;
  }
  BrowserLaunchOptions options(const std::filesystem::path& executable) const {
    BrowserLaunchOptions o;
    o.executable = executable;
    o.profile_dir = dir / "profile";
    o.start_timeout = 3s;
    return o;
  }
};

TEST_F(BrowserLaunch, AStartThatHangsIsTriedOnceMore) {
  std::filesystem::create_directories(dir / "profile");
  auto browser = DevToolsBrowser::launch(options(stalling_browser(1)));
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(start_count(), 2);
  EXPECT_FALSE(browser->tabs().empty());
  browser->close();
}

TEST_F(BrowserLaunch, TwoHangingStartsFail) {
  std::filesystem::create_directories(dir / "profile");
  try {
    DevToolsBrowser::launch(options(stalling_browser(2)));
    ADD_FAILURE() << "the launch succeeded";
  } catch (const DevToolsError& error) {
    EXPECT_NE(std::string(error.what()).find("did not open its DevTools port"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(start_count(), 2);
}

}  // namespace
}  // namespace beaconry::testing
