#pragma once
// Gets vMix running with the church preset loaded, and never disturbs a vMix
// that is streaming. Also turns a vMix status into the Run vMix button's
// state for the dashboards.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/vmix_controller.h"
#include "foundation/action_result.h"

namespace beaconry {

inline constexpr const char* PRESET_FOLDER = "QVL_VMIX";
inline constexpr const char* PRESET_FILE = "Dirided_Arevaz.vmix";
inline constexpr int POLL_SECONDS = 2;
inline constexpr int STARTUP_TIMEOUT_SECONDS = 60;

// The button caption per state; "Run vMix" for anything else.
std::string_view STATE_TEXT(std::string_view state);

// "QVL_VMIX/Dirided_Arevaz.vmix".
std::filesystem::path PRESET_SUBPATH();

std::optional<std::filesystem::path> _known_documents_dir();
// The known Documents folder, ~/Documents, ~/OneDrive/Documents; absent ones
// and exact duplicates dropped, order kept.
std::vector<std::filesystem::path> documents_candidates();
// The first candidate holding the preset, else the path under the first one.
std::filesystem::path default_preset_path();
// Compares the way Windows does on every system (vMix reports Windows
// paths): case-folded, "/" and "\" alike, "." and ".." resolved.
bool _same_path(std::string_view a, std::string_view b);
// The file names of two presets, either separator, letters without regard to
// case: all that can be compared of a preset on another computer.
bool _same_preset_file(std::string_view a, std::string_view b);
// The church preset on a Windows vMix computer whose folders are unknown:
// its layout under the Public Documents folder, the one Documents folder
// that does not depend on a user's name.
inline constexpr const char* DEFAULT_VMIX_COMPUTER_PRESET =
    "C:\\Users\\Public\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix";

// "host:port" of a vMix API URL, for the operator's sentences; the URL as
// given when it does not parse.
std::string vmix_address(const std::string& api_url);

class VMixLauncher {
 public:
  using Logger = std::function<void(const std::string&)>;
  using Clock = std::chrono::steady_clock;
  // Starts argv detached; empty text on success, else the failure.
  using ProcessStarter = std::function<std::string(const std::vector<std::string>&)>;

  // No program path: ORVANE_VMIX_EXE when set, else where this system
  // installs vMix; none where vMix cannot run here. No preset path:
  // default_preset_path().
  explicit VMixLauncher(Logger logger = {}, std::optional<std::string> exe_path = std::nullopt,
                        std::optional<std::filesystem::path> preset_path = std::nullopt);

  // Empty when vMix runs on another computer.
  const std::string& exe_path() const { return exe_path_; }
  // False: vMix is another computer on the network; it is never started from
  // here, and its preset is a path on that computer.
  bool launches_locally() const { return !exe_path_.empty(); }
  // The local preset (used when vMix runs here).
  const std::filesystem::path& preset_path() const { return preset_path_; }
  // The preset path on the vMix computer, read at every use (a setting the
  // operator may change); DEFAULT_VMIX_COMPUTER_PRESET when unset or empty.
  void set_vmix_computer_preset(std::function<std::string()> source);
  // The church preset as vMix is told to open it.
  std::string church_preset() const;

  // Test seams: the monotonic clock, the sleep between polls, the start.
  void set_clock(std::function<Clock::time_point()> now,
                 std::function<void(std::chrono::seconds)> sleep);
  void set_process_starter(ProcessStarter starter);

  // {"state", "text", "message", "disabled", "preset_path", "runs_here"};
  // reads only connected, streaming and preset of the status.
  Json get_state(const Json& vmix_status) const;

  // Blocks until vMix is ready or the run failed: {"ok", "message"}.
  ActionResult run(const VMixApi& controller);

 private:
  ActionResult run_unguarded(const VMixApi& controller);
  ActionResult _fail(const std::string& message);
  void log(const std::string& line) const;
  bool wait_for(const VMixApi& controller, const std::function<bool(const Json&)>& ready) const;
  bool is_church_preset(const Json& status) const;
  Json launcher_state(const std::string& state, const std::string& message) const;

  Logger logger_;
  std::string exe_path_;
  std::filesystem::path preset_path_;
  std::function<Clock::time_point()> now_;
  std::function<void(std::chrono::seconds)> sleep_;
  ProcessStarter start_process_;
  std::function<std::string()> vmix_computer_preset_;

  mutable std::recursive_mutex mutex_;
  mutable bool busy_ = false;
  mutable std::string error_;
};

}  // namespace beaconry
