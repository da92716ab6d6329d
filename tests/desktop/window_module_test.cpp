// The window lives in a module the program opens only to show a window: a
// headless run never maps the toolkit, and a module that is missing or
// broken leaves the program running headless with one sentence in its log.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kModule = "orvane-beaconry-shell.so";

// The port from either of the program's "running at" lines, or 0.
int running_port(const std::string& out) {
  const std::string marker = "running at http://127.0.0.1:";
  const auto at = out.find(marker);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

// The program's own pid, from the API that answers for it.
int program_pid(int port) {
  httplib::Client client("127.0.0.1", port);
  const auto answer = client.Get("/ui/instance");
  if (!answer || answer->status != 200)
    return 0;
  const auto at = answer->body.find("\"pid\":");
  return at == std::string::npos ? 0 : std::atoi(answer->body.c_str() + at + 6);
}

bool maps_toolkit(int pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libQt6") != std::string::npos || line.find(kModule) != std::string::npos)
      return true;
  }
  return false;
}

// `from` at `to`: a hard link where the folders share a file system.
void place_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec)
    std::filesystem::copy_file(from, to);
}

struct ProgramRun {
  TempDir dir;
  std::unique_ptr<ChildProcess> child;
  int port = 0;
  int pid = 0;

  // Waits for a "running at" line and the API's answer.
  bool start(const std::filesystem::path& program, std::map<std::string, std::string> env = {}) {
    env.emplace("ORVANE_API_PORT", "0");
    env.emplace("ORVANE_OPEN_URL_COMMAND", "/bin/true");
    env.emplace("XDG_CONFIG_HOME", (dir / "config").string());
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{program.string(), "--data-dir", (dir / "data").string()}, env,
        dir.path());
    wait_for([&] { return running_port(child->out()) != 0 || !child->running(); }, 60s);
    port = running_port(child->out());
    if (port != 0)
      wait_for([&] { return (pid = program_pid(port)) != 0; }, 30s);
    return pid != 0;
  }
  std::string log() const { return read_file(dir / "data" / "beaconry.log"); }
  std::string failure() const { return child->out() + child->err() + log(); }
};

TEST(WindowModuleTest, AHeadlessRunNeverMapsTheToolkit) {
  ProgramRun run;
  // No display of any kind: the browser fallback.
  ASSERT_TRUE(run.start(built_program("src/orvane-beaconry"),
                        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}))
      << run.failure();
  EXPECT_NE(run.child->out().find("web UI running at"), std::string::npos) << run.failure();
  EXPECT_NE(run.log().find("No display to show the window on"), std::string::npos);
  EXPECT_FALSE(maps_toolkit(run.pid));
}

// The program placed in <root>/bin with the module, a broken file or nothing
// in <root>/<libdir>/orvane-beaconry, on a display.
TEST(WindowModuleTest, TheInstalledModuleIsLoadedAndAMissingOrBrokenOneLeavesTheBrowser) {
  struct Case {
    const char* what;
    const char* module;  // "real", "broken" or "none"
    const char* logged;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no module", "none",
            "The embedded window component is not installed; the dashboard opens in the "
            "browser."},
           {"a file that is no module", "broken",
            "The embedded window component could not be loaded from "},
           {"the module", "real", nullptr},
       }) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    const std::filesystem::path root = run.dir / "root";
    place_file(built_program("src/orvane-beaconry"), root / "bin" / "orvane-beaconry");
    const std::filesystem::path module = root / ORVANE_FRONT_END_LIBDIR / kModule;
    if (std::string(c.module) == "real") {
      place_file(built_program(std::string("src/") + kModule), module);
    } else if (std::string(c.module) == "broken") {
      std::filesystem::create_directories(module.parent_path());
      std::ofstream(module) << "not a shared object\n";
    }
    ASSERT_TRUE(run.start(root / "bin" / "orvane-beaconry", {{"QT_QPA_PLATFORM", "offscreen"}}))
        << run.failure();
    if (c.logged == nullptr) {
      EXPECT_NE(run.child->out().find(" is running at "), std::string::npos) << run.failure();
      EXPECT_TRUE(maps_toolkit(run.pid));
      httplib::Client client("127.0.0.1", run.port);
      EXPECT_TRUE(wait_for(
          [&] {
            const auto answer = client.Get("/ui/instance");
            return answer && answer->body.find("\"has_window\":true") != std::string::npos;
          },
          30s))
          << run.failure();
    } else {
      EXPECT_NE(run.child->out().find("web UI running at"), std::string::npos) << run.failure();
      EXPECT_NE(run.log().find(c.logged), std::string::npos) << run.failure();
      EXPECT_FALSE(maps_toolkit(run.pid));
    }
    run.child->signal(SIGTERM);
    EXPECT_EQ(run.child->wait(60s), 0) << run.failure();
  }
}

// --classic with its module missing or broken ends with one sentence and
// status 2, before it claims the port or touches the data folder.
TEST(WindowModuleTest, TheClassicDashboardWithoutItsModuleEndsWithOneSentence) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "missing");
    TempDir dir;
    const std::filesystem::path root = dir / "root";
    place_file(built_program("src/orvane-beaconry"), root / "bin" / "orvane-beaconry");
    if (broken) {
      const std::filesystem::path module =
          root / ORVANE_FRONT_END_LIBDIR / "orvane-beaconry-classic.so";
      std::filesystem::create_directories(module.parent_path());
      std::ofstream(module) << "not a shared object\n";
    }
    ChildProcess child({(root / "bin" / "orvane-beaconry").string(), "--classic", "--data-dir",
                        (dir / "data").string()},
                       {{"ORVANE_API_PORT", "0"}, {"QT_QPA_PLATFORM", "offscreen"}}, dir.path());
    EXPECT_EQ(child.wait(30s), 2) << child.err();
    EXPECT_EQ(
        child.err().rfind(broken ? "The classic dashboard could not be loaded from "
                                 : "The classic dashboard is not part of this build (it needs "
                                   "Qt 6 Widgets).\n",
                          0),
        0u)
        << child.err();
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "profiles.json"));
  }
}

}  // namespace
}  // namespace beaconry::testing
