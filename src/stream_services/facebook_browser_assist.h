#pragma once
// Drives a visible Chromium-based browser with a profile of its own (which
// keeps the operator's Facebook sign-in) to fill a live's title and
// description in Live Producer, open the area that holds them and press Go
// Live. All browser work runs on one worker thread, one action at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/action_result.h"
#include "net/devtools_browser.h"
#include "platform/browser.h"

namespace beaconry {

struct BrowserAssistOptions {
  std::filesystem::path data_dir;     // the diagnostic screenshot and the browser's output
  std::filesystem::path profile_dir;  // empty: the profile folder rule
  // The browsers to try, in order. None: ORVANE_BROWSER, else the installed ones.
  std::optional<std::vector<BrowserCandidate>> browsers = std::nullopt;
};

// The profile folder: under LOCALAPPDATA when it is set, else inside the data folder.
std::filesystem::path default_browser_profile_dir(const std::filesystem::path& data_dir);

// The answer when no browser can be driven: an installed program names the
// package to install, a source tree the script that sets it up.
std::string browser_missing_message(bool development_build);

class FacebookBrowserAssist {
 public:
  explicit FacebookBrowserAssist(BrowserAssistOptions options);
  ~FacebookBrowserAssist();  // close()
  FacebookBrowserAssist(const FacebookBrowserAssist&) = delete;
  FacebookBrowserAssist& operator=(const FacebookBrowserAssist&) = delete;

  // Never opens the browser and takes no lock.
  Json get_status() const;
  bool dependencies_available() const { return !browsers_.empty(); }
  const std::filesystem::path& profile_dir() const { return profile_dir_; }

  ActionResult open_session(const std::string& start);
  ActionResult push_metadata(const std::string& title, const std::string& description,
                             const std::string& start);
  ActionResult open_metadata_surface(const std::string& start);
  ActionResult click_go_live(const std::string& start);
  ActionResult capture_diagnostics();
  void close();

  // A driver failure that means the operator closed the window or the tab.
  static bool _is_closed_error(const std::string& text);

  // The browser's process id while a session is open (tests close its window).
  int browser_pid() const { return browser_pid_.load(); }

 private:
  struct WorkItem {
    std::function<ActionResult()> action;  // empty: the stop item
    std::shared_ptr<std::promise<ActionResult>> done;
  };
  // Shared with the worker thread, which may outlive an abandoned stop.
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WorkItem> queue;
    std::thread::id id;
    std::promise<void> ended;
    std::shared_future<void> ended_future;
    std::atomic<bool> alive{true};
  };

  ActionResult _dispatch(std::function<ActionResult()> action);
  bool _on_worker() const;
  std::shared_ptr<Worker> _ensure_worker();
  void _stop_worker();
  static void _worker_loop(std::shared_ptr<Worker> worker);

  void _ensure_context();
  void _reset_session_locked();
  void _close_locked();
  // Success: nothing; otherwise the failure to return.
  std::optional<ActionResult> _open_page(const std::string& start);
  std::optional<ActionResult> _current_page_or_open(const std::string& start);
  std::optional<ActionResult> _acquire_page(const std::string& start, bool reuse);
  void _navigate_to_start(const std::string& start);
  static std::string _start_address(const std::string& start);
  bool _page_shows_login();

  std::filesystem::path data_dir_;
  std::filesystem::path profile_dir_;
  std::vector<BrowserCandidate> browsers_;

  std::recursive_mutex browser_mutex_;
  std::unique_ptr<DevToolsBrowser> browser_;  // the driver and the browser context in one
  std::optional<BrowserPage> page_;
  std::atomic<bool> context_open_{false};
  std::atomic<int> browser_pid_{-1};

  mutable std::recursive_mutex worker_mutex_;
  std::shared_ptr<Worker> worker_;
  std::atomic<bool> worker_running_{false};
};

}  // namespace beaconry
