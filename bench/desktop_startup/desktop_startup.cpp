// Start to window shown, and the whole program's memory (PSS over it and
// every helper process, the web view's included) with the window open, just
// hidden, and hidden long enough for the web view to give memory back.
//
//   tests/desktop/run.sh --plain build/dev/bench/desktop_startup [runs]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/x11_desktop.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace beaconry::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kReleaseSeconds = 10;

std::vector<int> process_tree(int root) {
  std::vector<int> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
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
      if (parent == tree[i])
        tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

long pss_kib(int root) {
  long total = 0;
  for (const int pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) {
        total += std::atol(line.c_str() + 4);
        break;
      }
    }
  }
  return total;
}

int window_port(const std::string& out) {
  const std::string marker = " is running at http://127.0.0.1:";
  const auto at = out.find(marker);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  X11Desktop desktop;
  if (!desktop.connected()) {
    std::fprintf(stderr, "desktop_startup: no X display (run it through tests/desktop/run.sh)\n");
    return 1;
  }
  std::printf("run  shown_ms  painted_ms  open_pss_mib  hidden_pss_mib  released_pss_mib\n");
  for (int run = 1; run <= runs; ++run) {
    TempDir dir;
    const auto started = Clock::now();
    ChildProcess child(
        {built_program("src/orvane-beaconry").string(), "--data-dir", (dir / "data").string()},
        {{"ORVANE_API_PORT", "0"},
         {"ORVANE_OPEN_URL_COMMAND", "/bin/true"},
         {"XDG_CONFIG_HOME", (dir / "config").string()},
         {"ORVANE_WINDOW_RELEASE_SECONDS", std::to_string(kReleaseSeconds)}},
        dir.path());
    if (!wait_for([&] { return window_port(child.out()) != 0; }, 60s)) {
      std::fprintf(stderr, "desktop_startup: the program did not start\n%s\n", child.err().c_str());
      return 1;
    }
    // The program's pid is the child's: its windows carry it.
    int pid = 0;
    std::vector<XWindowId> windows;
    wait_for(
        [&] {
          for (const int candidate : process_tree(getpid())) {
            windows = desktop.windows_named(candidate, "Orvane Beaconry");
            if (!windows.empty() && desktop.viewable(windows.front())) {
              pid = candidate;
              return true;
            }
          }
          return false;
        },
        60s);
    if (pid == 0) {
      std::fprintf(stderr, "desktop_startup: no window\n");
      return 1;
    }
    const auto shown = Clock::now();
    const std::string shot = (dir / "shot.png").string();
    wait_for([&] { return desktop.screenshot(windows.front(), shot) > 16; }, 60s);
    const auto painted = Clock::now();
    std::this_thread::sleep_for(5s);  // settled: timers, the first status polls
    const long open_pss = pss_kib(pid);
    desktop.request_close(windows.front());
    wait_for([&] { return !desktop.viewable(windows.front()); }, 20s);
    std::this_thread::sleep_for(3s);
    const long hidden_pss = pss_kib(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kReleaseSeconds + 5));
    const long released_pss = pss_kib(pid);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("%3d  %8lld  %10lld  %12.1f  %14.1f  %16.1f\n", run,
                static_cast<long long>(duration_cast<milliseconds>(shown - started).count()),
                static_cast<long long>(duration_cast<milliseconds>(painted - started).count()),
                open_pss / 1024.0, hidden_pss / 1024.0, released_pss / 1024.0);
    std::fflush(stdout);
    child.signal(SIGTERM);
    child.wait(60s);
  }
  return 0;
}
