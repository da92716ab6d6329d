#pragma once
// The Qt front ends live in shared objects that the program opens only when
// a window is shown, so a headless run never maps the toolkit. Each module
// links against the program, whose symbols it uses: there is one core.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace beaconry {

class BeaconryState;
struct DesktopShellOptions;
struct ClassicEntryOptions;

// The desktop window with its tray, and the classic dashboard.
inline constexpr const char* DESKTOP_SHELL_MODULE = "orvane-beaconry-shell.so";
inline constexpr const char* CLASSIC_DASHBOARD_MODULE = "orvane-beaconry-classic.so";
inline constexpr const char* DESKTOP_SHELL_ENTRY = "orvane_run_desktop_shell";
inline constexpr const char* CLASSIC_DASHBOARD_ENTRY = "orvane_run_classic_dashboard";

using DesktopShellEntry = int (*)(BeaconryState* state, const DesktopShellOptions* options);
using ClassicDashboardEntry = int (*)(const ClassicEntryOptions* options);

struct FrontEndModule {
  void* entry = nullptr;       // the entry point, when the module loaded
  bool installed = false;      // a file of that name was found
  std::filesystem::path file;  // the one tried, when installed
  std::string error;           // the loader's reason, when installed but not loaded
};

// Where `module_file` is looked for, in order: beside the program (a build
// tree), then <prefix>/<libdir>/orvane-beaconry next to <prefix>/bin.
std::vector<std::filesystem::path> front_end_module_candidates(const std::filesystem::path& program,
                                                               const std::string& module_file);

// The first candidate that exists, opened, and `entry_name` in it.
FrontEndModule load_front_end(const std::string& module_file, const char* entry_name);

}  // namespace beaconry
