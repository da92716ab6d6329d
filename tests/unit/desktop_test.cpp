#include "foundation/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using testing::EnvGuard;
using testing::read_file;
using testing::TempDir;
using testing::wait_for;
using testing::write_file;

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(OpenUrl, HandsTheTrimmedUrlToTheBrowserCommand) {
  TempDir dir;
  EnvGuard env;
  write_script(dir / "browser", "printf '%s|%s' \"$#\" \"$1\" > '" + (dir / "seen").string() + "'");
  env.set("ORVANE_OPEN_URL_COMMAND", (dir / "browser").string());
  const OkMessage result = open_url("  https://example.org/a?b=1&c=2  ");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Opened https://example.org/a?b=1&c=2");
  ASSERT_TRUE(wait_for([&] { return read_file(dir / "seen").size() > 0; }));
  EXPECT_EQ(read_file(dir / "seen"), "1|https://example.org/a?b=1&c=2");
}

TEST(OpenUrl, BlankUrlAndMissingBrowser) {
  TempDir dir;
  EnvGuard env;
  write_script(dir / "browser", "touch '" + (dir / "started").string() + "'");
  env.set("ORVANE_OPEN_URL_COMMAND", (dir / "browser").string());
  const OkMessage blank = open_url("   ");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.message, "No URL is configured for this action.");
  env.set("ORVANE_OPEN_URL_COMMAND", (dir / "no-such-browser").string());
  const OkMessage missing = open_url("https://example.org");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Could not open browser: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(Clipboard, PipesTheTextToTheDisplaysClipboardTool) {
  TempDir dir;
  EnvGuard env;
  write_script(dir / "xclip", "cat > '" + (dir / "clip").string() + "'");
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  env.set("DISPLAY", ":99");
  env.unset("WAYLAND_DISPLAY");
  const OkMessage result = copy_to_clipboard("Title\nDescription");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Copied to clipboard.");
  EXPECT_EQ(read_file(dir / "clip"), "Title\nDescription");

  // A tool that fails without reading: whether it exits before or after our
  // write begins, the answer is the tool's failure. A text larger than the
  // socket's buffer makes the write fail every time, so the race is always run.
  write_script(dir / "xclip", "exit 3");
  for (const std::size_t size : {std::size_t{1}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const OkMessage failed = copy_to_clipboard(std::string(size, 'x'));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "The xclip clipboard command failed.");
  }
}

TEST(Clipboard, ATextTheToolStopsReadingIsNotCopied) {
  TempDir dir;
  EnvGuard env;
  write_script(dir / "xclip", "head -c 10 >/dev/null; exit 0");
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  env.set("DISPLAY", ":99");
  env.unset("WAYLAND_DISPLAY");
  const OkMessage result = copy_to_clipboard(std::string(std::size_t{8} << 20, 'x'));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message.rfind("Clipboard is not available: ", 0), 0u) << result.message;
}

// Without a tool the answer names the one to install for the session there is.
TEST(Clipboard, WithoutAToolTheAnswerNamesWhatToInstall) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* message;
  };
  const Case cases[] = {
      {"no display", nullptr, nullptr,
       "Clipboard copy needs a desktop session: no display was found."},
      {"x11", ":99", nullptr,
       "Clipboard copy needs xclip, which is not installed. Install it (sudo apt install "
       "xclip), then try again."},
      {"wayland", nullptr, "wayland-0",
       "Clipboard copy needs wl-copy, which is not installed. Install it (sudo apt install "
       "wl-clipboard), then try again."},
      {"wayland with xwayland", ":0", "wayland-0",
       "Clipboard copy needs wl-copy, which is not installed. Install it (sudo apt install "
       "wl-clipboard), then try again."},
  };
  TempDir dir;  // a PATH with no clipboard tool in it
  EnvGuard env;
  env.set("PATH", dir.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.display ? env.set("DISPLAY", c.display) : env.unset("DISPLAY");
    c.wayland ? env.set("WAYLAND_DISPLAY", c.wayland) : env.unset("WAYLAND_DISPLAY");
    const OkMessage result = copy_to_clipboard("x");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(ImagePicker, EmptyWithoutAWindow) {
  EXPECT_EQ(native_pick_image_file(), "");
}

}  // namespace
}  // namespace beaconry
