// The program's entry: one copy per user, the workflow state, the local
// HTTP API, and the dashboard in the desktop window (with its tray icon), or
// in the browser until Ctrl+C where no window can be shown.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "api/companion_api.h"
#include "app/app_info.h"
#include "app/classic/classic_entry.h"
#include "app/command_line.h"
#include "app/desktop_display.h"
#include "app/front_end.h"
#include "app/single_instance.h"
#include "app/tray/start_at_logon.h"
#include "app/window/desktop_shell.h"
#include "central_link/updater.h"
#include "core/beaconry_state.h"
#include "foundation/desktop.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "http_server/api_listener.h"
#include "platform/open_files.h"
#include "platform/process.h"
#include "platform/stop_requests.h"

using namespace beaconry;

namespace {

std::string joined(const std::vector<std::filesystem::path>& places) {
  std::string text;
  for (const auto& place : places)
    text += (text.empty() ? "" : " or ") + place.string();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_standard_descriptors();
  raise_open_files_limit();  // the API refuses connections near the limit; keep it high
  // Blocked before any thread starts, so only the wait below receives them.
  hold_stop_requests();

  const CommandLine cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::cerr << cl.error << "\n\n" << command_line_usage();
    return 2;
  }
  if (cl.help) {
    std::cout << command_line_usage() << std::flush;
    return 0;
  }
  {
    // An update starts the program again with the switches it had.
    std::vector<std::string> again;
    if (!cl.data_dir.empty()) {
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(cl.data_dir, ec);
      again.insert(again.end(), {"--data-dir", ec ? cl.data_dir : absolute.string()});
    }
    if (cl.minimized)
      again.emplace_back("--minimized");
    if (cl.classic)
      again.emplace_back("--classic");
    set_update_restart_arguments(std::move(again));
  }
  const int port = api_port_from_env();

  // Before anything else: a second launch never binds the port, never writes
  // to the data folder and never shows a window of its own.
  if (_hand_off_to_running_instance(!cl.minimized, port)) {
    std::cout << APP_NAME << " is already running." << std::endl;
    return 0;
  }
  if (!cl.data_dir.empty())
    set_data_dir_override(cl.data_dir);

  if (cl.classic) {
    const FrontEndModule module = load_front_end(CLASSIC_DASHBOARD_MODULE, CLASSIC_DASHBOARD_ENTRY);
    if (!module.entry) {
      if (module.installed)
        std::cerr << "The classic dashboard could not be loaded from " << module.file.string()
                  << " (" << module.error << ")." << std::endl;
      else
        std::cerr << "The classic dashboard is not part of this build (it needs Qt 6 Widgets)."
                  << std::endl;
      return 2;
    }
    // The classic window starts the API itself, from its settings.
    ClassicEntryOptions classic;
    if (env_value("ORVANE_API_PORT"))
      classic.api_port = port;
    return reinterpret_cast<ClassicDashboardEntry>(module.entry)(&classic);
  }

  // The port is claimed before the state is built: building it loads and
  // rewrites profiles.json and settings.json, which belong to whichever copy
  // already serves on this port.
  ApiListener listener = ApiListener::open(COMPANION_DEFAULT_HOST, port);
  if (!listener.valid()) {
    const std::string message = "Could not start the Stream Deck API on http://" +
                                std::string(COMPANION_DEFAULT_HOST) + ":" + std::to_string(port) +
                                ": " + listener.error();
    get_app_logger().info(message);
    std::cerr << message << std::endl;
    return 1;
  }

  StateOptions options;
  options.start_at_logon = sync_start_with_windows;
  BeaconryState state(std::move(options));
  const std::optional<std::filesystem::path> web_dir = find_web_dir();
  CompanionApiServer server(state, std::move(listener),
                            web_dir.value_or(get_project_root() / "web"));
  const OkMessage started = server.start();
  state.log(started.message);
  if (!started.ok) {
    std::cerr << started.message << std::endl;
    return 1;
  }
  state.set_companion_api_running(server.is_running());
  state.start_remote_control();
  state.start_update_loop();
  {
    // Every start repairs the log-on entry (a moved program, a first run).
    bool start_at_logon = true;
    try {
      const Json appearance = state.settings_manager().get_appearance_settings();
      if (const auto it = appearance.find("start_with_windows");
          it != appearance.end() && it->is_boolean())
        start_at_logon = it->get<bool>();
    } catch (...) {
    }
    state.log(sync_start_with_windows(start_at_logon).message);
  }

  // Ends the API; requests still running after the grace end the process.
  const auto stop_api = [&server, &state] {
    if (!server.stop()) {
      // A request still runs (a sign-in or START LIVE can take minutes) and
      // uses the state: end without tearing it down under it. Files are
      // written by rename, so whatever it was saving stays readable.
      state.log("Stopped waiting for the requests still running after " +
                std::to_string(API_STOP_GRACE.count() / 1000) + " seconds.");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    state.set_companion_api_running(false);
  };

  // The toolkit is loaded only here, for a window that can be shown.
  if (desktop_display_available()) {
    const FrontEndModule module = load_front_end(DESKTOP_SHELL_MODULE, DESKTOP_SHELL_ENTRY);
    if (module.entry) {
      if (!web_dir)
        state.log("The web dashboard is not installed (no index.html in " +
                  joined(web_dir_candidates()) + "); the window stays empty.");
      DesktopShellOptions shell;
      shell.base_url = server.base_url();
      shell.started_hidden = cl.minimized;
      shell.stop_api = stop_api;
      std::cout << APP_NAME << " is running at " << server.base_url() << "." << std::endl;
      return reinterpret_cast<DesktopShellEntry>(module.entry)(&state, &shell);
    }
    state.log(module.installed ? "The embedded window component could not be loaded from " +
                                     module.file.string() + " (" + module.error +
                                     "); the dashboard opens in the browser."
                               : std::string("The embedded window component is not installed; "
                                             "the dashboard opens in the browser."));
  } else {
    state.log("No display to show the window on; the dashboard opens in the browser.");
  }
  if (web_dir) {
    open_url(server.base_url());
  } else {
    const std::string message = "The web dashboard is not installed (no index.html in " +
                                joined(web_dir_candidates()) +
                                "), so no browser page opens; the Stream Deck API still runs.";
    state.log(message);
    std::cout << message << std::endl;
  }
  std::cout << APP_NAME << " web UI running at " << server.base_url() << " (press Ctrl+C to stop)."
            << std::endl;

  wait_for_stop_request();
  stop_api();
  return 0;
}
