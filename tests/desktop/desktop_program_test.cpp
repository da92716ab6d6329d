// The real program on a real X display with a tray host: the window, close
// to tray, the hand-off, the tray's items and a clean quit.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "x11_desktop.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTitle = "Orvane Beaconry";

// The port from the "is running at http://127.0.0.1:PORT." line, or 0.
int window_port(const std::string& out) {
  const std::string marker = " is running at http://127.0.0.1:";
  const auto at = out.find(marker);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == pid)
      children.push_back(std::stoi(name));
  }
  return children;
}

bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

struct DesktopProgram {
  TempDir dir;
  std::unique_ptr<ChildProcess> child;
  int port = 0;
  int pid = 0;

  std::map<std::string, std::string> env() const {
    return {{"ORVANE_API_PORT", port ? std::to_string(port) : "0"},
            {"ORVANE_OPEN_URL_COMMAND", "/bin/true"},
            {"XDG_CONFIG_HOME", (dir / "config").string()}};
  }
  std::vector<std::string> argv(bool minimized) const {
    std::vector<std::string> args = {built_program("src/orvane-beaconry").string(), "--data-dir",
                                     (dir / "data").string()};
    if (minimized)
      args.emplace_back("--minimized");
    return args;
  }

  // Waits until the API says a window is there.
  bool start(bool minimized = false) {
    child = std::make_unique<ChildProcess>(argv(minimized), env(), dir.path());
    wait_for([&] { return window_port(child->out()) != 0 || !child->running(); }, 60s);
    port = window_port(child->out());
    if (port == 0)
      return false;
    httplib::Client client("127.0.0.1", port);
    return wait_for(
        [&] {
          const auto answer = client.Get("/ui/instance");
          if (!answer || answer->status != 200)
            return false;
          const auto at = answer->body.find("\"pid\":");
          if (at != std::string::npos)
            pid = std::atoi(answer->body.c_str() + at + 6);
          return answer->body.find("\"has_window\":true") != std::string::npos;
        },
        30s);
  }

  std::string log() const { return read_file(dir / "data" / "beaconry.log"); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  bool api_answers() const {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/status");
    return answer && answer->status == 200;
  }
  std::string failure() const { return child->out() + child->err() + log(); }
};

class DesktopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.connected())
      GTEST_SKIP() << "no X display (tests/desktop/run.sh starts one)";
  }
  X11Desktop desktop;
};

TEST_F(DesktopProgramTest, WindowShowsTheDashboardClosesToTheTrayAndComesBack) {
  DesktopProgram program;
  ASSERT_TRUE(program.start()) << program.failure();
  ASSERT_TRUE(wait_for([&] { return desktop.any_viewable(program.pid, kTitle); }, 30s))
      << program.failure();
  const XWindowId window = desktop.windows_named(program.pid, kTitle).front();

  // The dashboard painted: far more than the blank page's one or two colours.
  const std::string shot = (program.dir / "window.png").string();
  const bool painted = wait_for([&] { return desktop.screenshot(window, shot) > 16; }, 60s);
  if (const char* keep = std::getenv("ORVANE_DESKTOP_SCREENSHOT"))
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(painted) << program.failure();

  // Closed twice: hidden both times, the API keeps answering.
  for (int close = 0; close < 2; ++close) {
    desktop.request_close(window);
    ASSERT_TRUE(wait_for([&] { return !desktop.viewable(window); }, 20s)) << program.failure();
    EXPECT_TRUE(program.api_answers());
    EXPECT_TRUE(program.child->running());
    if (close == 0) {
      // A second launch raises the hidden window and ends at once.
      ChildProcess second(program.argv(false), program.env(), program.dir.path());
      EXPECT_EQ(second.wait(30s), 0) << second.err();
      EXPECT_EQ(second.out(), "Orvane Beaconry is already running.\n");
    } else {
      // The tray icon's click opens it.
      std::optional<XWindowId> icon;
      ASSERT_TRUE(
          wait_for([&] { return (icon = desktop.tray_icon(program.pid)).has_value(); }, 20s));
      desktop.click(*icon, 1, 8, 8);
    }
    EXPECT_TRUE(wait_for([&] { return desktop.viewable(window); }, 20s)) << program.failure();
  }
  EXPECT_TRUE(program.logged("Window hidden; the Stream Deck API is still running."));

  // Quit from the tray's menu: the window loop, the API and every helper
  // process end, and the exit status is 0.
  const std::vector<int> helpers = children_of(program.pid);
  std::optional<XWindowId> icon = desktop.tray_icon(program.pid);
  ASSERT_TRUE(icon);
  desktop.click(*icon, 3, 8, 8);
  // The menu: the largest popup once it has its size and pixels.
  XWindowId menu = 0;
  int width = 0;
  int height = 0;
  const std::string menu_shot = (program.dir / "menu.png").string();
  ASSERT_TRUE(wait_for(
      [&] {
        for (const XWindowId popup : desktop.popups(program.pid)) {
          int w = 0;
          int h = 0;
          desktop.size_of(popup, w, h);
          if (h > 30 && w > 60 && desktop.screenshot(popup, menu_shot) > 2) {
            menu = popup;
            width = w;
            height = h;
          }
        }
        return menu != 0;
      },
      20s));
  desktop.click(menu, 1, width / 2, height - 12);  // "Quit", the last item
  EXPECT_EQ(program.child->wait(60s), 0) << program.failure();
  for (const int helper : helpers)
    EXPECT_TRUE(wait_for([&] { return process_gone(helper); }, 20s)) << helper;
  EXPECT_FALSE(program.api_answers());
}

TEST_F(DesktopProgramTest, MinimizedStartsHiddenInTheTrayAndAMinimizedRelaunchShowsNothing) {
  DesktopProgram program;
  ASSERT_TRUE(program.start(true)) << program.failure();
  ASSERT_TRUE(wait_for([&] { return desktop.tray_icon(program.pid).has_value(); }, 30s))
      << program.failure();
  EXPECT_FALSE(desktop.any_viewable(program.pid, kTitle));
  EXPECT_TRUE(program.logged("Started at log-on: running in the tray, window hidden."));

  ChildProcess second(program.argv(true), program.env(), program.dir.path());
  EXPECT_EQ(second.wait(30s), 0) << second.err();
  EXPECT_EQ(second.out(), "Orvane Beaconry is already running.\n");
  // The hand-off was asked not to raise: the API answered, nothing showed.
  EXPECT_TRUE(program.api_answers());
  EXPECT_FALSE(desktop.any_viewable(program.pid, kTitle));

  // SIGTERM ends it the way Quit does.
  program.child->signal(SIGTERM);
  EXPECT_EQ(program.child->wait(60s), 0) << program.failure();
}

}  // namespace
}  // namespace beaconry::testing
