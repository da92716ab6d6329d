// The headless start beside nginx's (spawn to the first answer) and the
// headless program's resident memory; then, per window run: start to window
// shown and painted, the whole program's memory (PSS over it and every
// helper process, the web view's included) and its CPU at rest with the
// window open, just hidden, and hidden long enough for the web view to give
// memory back.
//
//   tests/desktop/run.sh --plain build/dev/bench/desktop_startup [runs] [idle_seconds]
// ORVANE_BENCH_PROGRAM: another build of the program (build/release/src/orvane-beaconry).
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// User and system CPU of the process, or of every process in its tree, in
// clock ticks.
long long cpu_ticks(int root, bool whole_tree) {
  long long total = 0;
  for (const int pid : whole_tree ? process_tree(root) : std::vector<int>{root}) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; index <= 15 && rest >> field; ++index) {
      if (index == 14)
        utime = std::atoll(field.c_str());
      if (index == 15)
        stime = std::atoll(field.c_str());
    }
    total += utime + stime;
  }
  return total;
}

// Percent of one core used over `seconds` from now: by the whole tree (the
// web view's processes included), and by the program's own process.
struct IdleCpu {
  double tree = 0;
  double own = 0;
};
IdleCpu idle_cpu_percent(int root, int seconds) {
  const long long tree_before = cpu_ticks(root, true);
  const long long own_before = cpu_ticks(root, false);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double scale = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  return {static_cast<double>(cpu_ticks(root, true) - tree_before) * scale,
          static_cast<double>(cpu_ticks(root, false) - own_before) * scale};
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

std::filesystem::path program_path() {
  if (const char* chosen = std::getenv("ORVANE_BENCH_PROGRAM"); chosen && *chosen)
    return chosen;
  return built_program("src/orvane-beaconry");
}

// Spawn to the first 200 from `path` on `port`, polled as fast as it goes.
bool answered(int port, const char* path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(0, 200000);
  const auto answer = client.Get(path);
  return answer && answer->status == 200;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The headless program and nginx started in turn, `rounds` times each.
int headless_starts(int rounds) {
  const std::filesystem::path nginx = "/usr/sbin/nginx";
  std::error_code ec;
  if (!std::filesystem::exists(nginx, ec)) {
    std::fprintf(stderr, "desktop_startup: nginx is not installed (apt-get install nginx)\n");
    return 1;
  }
  std::vector<double> program_ms;
  std::vector<double> nginx_ms;
  std::vector<double> program_rss;
  for (int round = 0; round < rounds; ++round) {
    {
      TempDir dir;
      const int port = free_port();
      const auto started = Clock::now();
      ChildProcess child({program_path().string(), "--data-dir", (dir / "data").string()},
                         {{"ORVANE_API_PORT", std::to_string(port)},
                          {"ORVANE_OPEN_URL_COMMAND", "/bin/true"},
                          {"DISPLAY", ""},
                          {"WAYLAND_DISPLAY", ""},
                          {"QT_QPA_PLATFORM", ""},
                          {"XDG_CONFIG_HOME", (dir / "config").string()}},
                         dir.path());
      if (!wait_for([&] { return answered(port, "/status"); }, 30s, 1ms)) {
        std::fprintf(stderr, "desktop_startup: the headless program did not answer\n%s\n",
                     child.err().c_str());
        return 1;
      }
      program_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      // The program is the child itself: the last process of the tree that
      // holds the port is the one the API answers for.
      int pid = 0;
      for (const int candidate : process_tree(getpid()))
        if (std::filesystem::exists("/proc/" + std::to_string(candidate) + "/exe", ec) &&
            std::filesystem::read_symlink("/proc/" + std::to_string(candidate) + "/exe", ec)
                    .filename() == program_path().filename())
          pid = candidate;
      program_rss.push_back(rss_kib(pid) / 1024.0);
      child.signal(SIGTERM);
      child.wait(60s);
    }
    {
      TempDir dir;
      const int port = free_port();
      write_file(dir / "www" / "status", "ok");
      ::chmod(dir.path().c_str(), 0755);  // the workers run as another user
      ::chmod((dir / "www").c_str(), 0755);
      write_file(dir / "nginx.conf",
                 "worker_processes 1;\npid " + (dir / "nginx.pid").string() + ";\nerror_log " +
                     (dir / "error.log").string() +
                     ";\nevents {}\nhttp {\n access_log off;\n server {\n  listen 127.0.0.1:" +
                     std::to_string(port) + ";\n  root " + (dir / "www").string() + ";\n }\n}\n");
      const auto started = Clock::now();
      ChildProcess child({nginx.string(), "-c", (dir / "nginx.conf").string(), "-g", "daemon off;"},
                         {}, dir.path());
      if (!wait_for([&] { return answered(port, "/status"); }, 30s, 1ms)) {
        std::fprintf(stderr, "desktop_startup: nginx did not answer\n%s\n", child.err().c_str());
        return 1;
      }
      nginx_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      child.signal(SIGTERM);
      child.wait(60s);
    }
  }
  const double program = median(program_ms);
  const double reference = median(nginx_ms);
  std::printf(
      "headless start, median of %d: %.1f ms, nginx %.1f ms, ratio %.2f (goal <= 2); "
      "resident %.1f MiB (goal < 20)\n",
      rounds, program, reference, reference > 0 ? program / reference : 0.0, median(program_rss));
  std::fflush(stdout);
  return 0;
}

int window_port(const std::string& out) {
  const std::string marker = " is running at http://127.0.0.1:";
  const auto at = out.find(marker);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + marker.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  if (const int failed = headless_starts(15))
    return failed;
  X11Desktop desktop;
  if (!desktop.connected()) {
    std::fprintf(stderr, "desktop_startup: no X display (run it through tests/desktop/run.sh)\n");
    return 1;
  }
  std::printf(
      "run  shown_ms  painted_ms  open_pss_mib  hidden_pss_mib  released_pss_mib  "
      "open_cpu_%%  (own)  hidden_cpu_%%  (own)\n");
  std::printf(
      "(CPU: %% of one core over %d s at rest, the whole tree and the program's own "
      "process; goal open < 0.5 %%)\n",
      idle_seconds);
  for (int run = 1; run <= runs; ++run) {
    TempDir dir;
    const auto started = Clock::now();
    ChildProcess child({program_path().string(), "--data-dir", (dir / "data").string()},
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
    const IdleCpu open_cpu = idle_cpu_percent(pid, idle_seconds);
    desktop.request_close(windows.front());
    wait_for([&] { return !desktop.viewable(windows.front()); }, 20s);
    std::this_thread::sleep_for(3s);
    const long hidden_pss = pss_kib(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kReleaseSeconds + 5));
    const long released_pss = pss_kib(pid);
    const IdleCpu hidden_cpu = idle_cpu_percent(pid, idle_seconds);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("%3d  %8lld  %10lld  %12.1f  %14.1f  %16.1f  %10.2f  %5.2f  %12.2f  %5.2f\n", run,
                static_cast<long long>(duration_cast<milliseconds>(shown - started).count()),
                static_cast<long long>(duration_cast<milliseconds>(painted - started).count()),
                open_pss / 1024.0, hidden_pss / 1024.0, released_pss / 1024.0, open_cpu.tree,
                open_cpu.own, hidden_cpu.tree, hidden_cpu.own);
    std::fflush(stdout);
    child.signal(SIGTERM);
    child.wait(60s);
  }
  return 0;
}
