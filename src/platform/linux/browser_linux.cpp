// Linux: the browsers' usual install folders first, then their names on PATH.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/browser.h"
#include "platform/process.h"

extern char** environ;

namespace beaconry {

namespace {

struct BrowserKind {
  const char* name;
  std::vector<const char*> install_paths;
  std::vector<const char*> path_names;
};

bool browser_file_runs(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<BrowserCandidate> find_browsers(const std::optional<std::string>& override_path) {
  std::vector<BrowserCandidate> found;
  if (override_path && !override_path->empty()) {
    std::filesystem::path path(*override_path);
    if (!path.has_parent_path()) {
      if (auto on_path = find_on_path(*override_path))
        path = *on_path;
    }
    if (browser_file_runs(path))
      found.push_back({"ORVANE_BROWSER", path});
    return found;
  }
  // The real binaries before the wrapper scripts: a wrapper adds flags of
  // its own and may not pass the exit on.
  const BrowserKind kinds[] = {
      {"Google Chrome", {"/opt/google/chrome/chrome"}, {"google-chrome-stable", "google-chrome"}},
      {"Microsoft Edge",
       {"/opt/microsoft/msedge/msedge"},
       {"microsoft-edge-stable", "microsoft-edge"}},
      {"Chromium", {"/usr/lib/chromium/chromium"}, {"chromium", "chromium-browser"}},
  };
  for (const BrowserKind& kind : kinds) {
    std::optional<std::filesystem::path> chosen;
    for (const char* path : kind.install_paths) {
      if (browser_file_runs(path)) {
        chosen = path;
        break;
      }
    }
    for (std::size_t i = 0; !chosen && i < kind.path_names.size(); ++i) {
      if (auto on_path = find_on_path(kind.path_names[i]); on_path && browser_file_runs(*on_path))
        chosen = *on_path;
    }
    if (chosen)
      found.push_back({kind.name, *chosen});
  }
  return found;
}

BrowserProcessStart start_browser_process(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& log_file) {
  BrowserProcessStart start;
  std::vector<std::string> argv_text;
  argv_text.push_back(executable.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string output = log_file.empty() ? std::string("/dev/null") : log_file.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A clean signal mask and dispositions: we ignore SIGPIPE, the browser must not inherit that.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    start.error = std::strerror(rc);
    return start;
  }
  start.pid = pid;
  return start;
}

std::optional<int> browser_process_exited(int pid) {
  if (pid <= 0)
    return -1;
  int status = 0;
  const pid_t rc = ::waitpid(pid, &status, WNOHANG);
  if (rc == 0)
    return std::nullopt;
  if (rc < 0)
    return -1;  // not ours any more (already reaped)
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool wait_browser_process(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!browser_process_exited(pid)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void kill_browser_process(int pid) {
  if (pid <= 0 || browser_process_exited(pid))
    return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool browser_needs_no_sandbox() {
  return ::geteuid() == 0;
}

}  // namespace beaconry
