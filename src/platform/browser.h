#pragma once
// Finding and starting the Chromium-based browser the Facebook assistant
// drives, the way each operating system installs it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace beaconry {

struct BrowserCandidate {
  std::string name;  // "Google Chrome", "Microsoft Edge", "Chromium", or the override's
  std::filesystem::path executable;
};

// The installed browsers in the order they are tried: Google Chrome, then
// Microsoft Edge, then Chromium. `override_path` (ORVANE_BROWSER) replaces
// the search: only it is offered, and only when it exists.
std::vector<BrowserCandidate> find_browsers(const std::optional<std::string>& override_path);

struct BrowserProcessStart {
  int pid = -1;
  std::string error;  // the system's description when it could not be started
};

// Starts the browser in a session of its own (the operator's Ctrl+C in our
// terminal is not meant for it), standard input on /dev/null and its output
// appended to `log_file` (or /dev/null when empty). The child stays ours to
// reap through the calls below.
BrowserProcessStart start_browser_process(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& log_file);

// The exit code once the process has ended (it is then reaped), else nothing.
std::optional<int> browser_process_exited(int pid);

// Waits up to `limit` for the process to end; true when it did.
bool wait_browser_process(int pid, std::chrono::milliseconds limit);

// The last resort when a polite close did not end it: kills and reaps.
void kill_browser_process(int pid);

// Chromium refuses to start its sandbox for the superuser.
bool browser_needs_no_sandbox();

}  // namespace beaconry
