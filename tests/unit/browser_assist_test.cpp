// The browser assistant's decisions that need no browser: which browser is
// tried, where its profile lives, what counts as a closed window, and what
// happens when no browser is installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/paths.h"
#include "platform/browser.h"
#include "stream_services/facebook_browser_assist.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::write_file;

void browser_test_program(const std::filesystem::path& path) {
  write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
}

TEST(BrowserAssistChoice, BrowsersAreTriedChromeThenEdgeThenChromium) {
  TempDir dir;
  EnvGuard env;
  // Only names on PATH here (the install folders of Chrome and Edge are absent
  // on the test machine; Chromium's may be present and then comes last).
  browser_test_program(dir / "chromium");
  browser_test_program(dir / "microsoft-edge");
  browser_test_program(dir / "google-chrome");
  write_file(dir / "google-chrome-stable", "not a program");  // not executable: skipped
  env.set("PATH", dir.path().string());
  const std::vector<BrowserCandidate> found = find_browsers(std::nullopt);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "Google Chrome");
  EXPECT_EQ(found[0].executable, dir / "google-chrome");
  EXPECT_EQ(found[1].name, "Microsoft Edge");
  EXPECT_EQ(found[2].name, "Chromium");
}

TEST(BrowserAssistChoice, OverrideReplacesTheSearch) {
  TempDir dir;
  browser_test_program(dir / "my-browser");
  const auto chosen = find_browsers((dir / "my-browser").string());
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].executable, dir / "my-browser");
  // An override that names nothing means no browser, not a silent fallback.
  EXPECT_TRUE(find_browsers((dir / "missing").string()).empty());
}

TEST(BrowserAssistChoice, ProfileFolderRule) {
  EnvGuard env;
  env.set("LOCALAPPDATA", "/home/op/appdata");
  EXPECT_EQ(default_browser_profile_dir("/data"),
            std::filesystem::path("/home/op/appdata/Orvane Beaconry/browser_profiles/facebook"));
  env.unset("LOCALAPPDATA");
  EXPECT_EQ(default_browser_profile_dir("/data"),
            std::filesystem::path("/data/private_browser_profiles/facebook"));
}

TEST(BrowserAssistChoice, ClosedBrowserFailures) {
  const std::pair<const char*, bool> cases[] = {
      {"Target page has been closed (Session with given id not found.)", true},
      {"Browser has been disconnected: end of stream", true},
      {"Target page, context or browser has been closed", true},
      {"browser was closed", true},
      {"Timed out after 60000 ms waiting for Page.domContentEventFired", false},
      {"Navigation to http://x/ failed: net::ERR_CONNECTION_REFUSED", false},
      {"The page script failed: TypeError", false},
  };
  for (const auto& [text, closed] : cases)
    EXPECT_EQ(FacebookBrowserAssist::_is_closed_error(text), closed) << text;
}

TEST(BrowserAssistChoice, NoBrowserInstalled) {
  TempDir dir;
  BrowserAssistOptions options;
  options.data_dir = dir.path();
  options.browsers = std::vector<BrowserCandidate>{};
  FacebookBrowserAssist assist(std::move(options));
  const Json status = assist.get_status();
  EXPECT_FALSE(flag_of(status, "dependencies_available"));
  EXPECT_EQ(text_of(status, "profile_dir"),
            (dir / "private_browser_profiles" / "facebook").string());
  for (const ActionResult& result :
       {assist.open_session(""), assist.push_metadata("t", "d", ""), assist.click_go_live(""),
        assist.open_metadata_surface(""), assist.capture_diagnostics()}) {
    EXPECT_FALSE(flag_of(result, "ok"));
    EXPECT_EQ(text_of(result, "method"), "browser_assist");
    EXPECT_EQ(text_of(result, "message"), browser_missing_message(is_development_build()));
  }
  // Nothing was started for it.
  EXPECT_FALSE(flag_of(assist.get_status(), "worker_running"));
  EXPECT_FALSE(std::filesystem::exists(dir / "private_browser_profiles"));
}

// The installed program names a package to install, never a script it does
// not ship.
TEST(BrowserAssistChoice, NoBrowserAnswerFitsHowTheProgramWasInstalled) {
  EXPECT_EQ(browser_missing_message(false),
            "Browser automation is not installed: no Google Chrome, Microsoft Edge or Chromium "
            "was found. Install Chromium (sudo apt install chromium), then try again.");
  EXPECT_EQ(browser_missing_message(true),
            "Browser automation is not installed: no Google Chrome, Microsoft Edge or Chromium "
            "was found. Run the installer script (scripts/setup), then try again.");
}

}  // namespace
}  // namespace beaconry
