#pragma once
// The desktop front end: the dashboard window, the tray icon, the desktop's
// clipboard and image picker, and the window loop on the main thread.
#include <functional>
#include <string>

#include "app/desktop_display.h"

namespace beaconry {

class BeaconryState;

struct DesktopShellOptions {
  std::string base_url;         // the API's own origin, shown in the window
  bool started_hidden = false;  // --minimized: hidden in the tray
  // Called once the window loop has ended, after the tray is gone.
  std::function<void()> stop_api;
};

// Runs until the operator quits (the tray's Quit, a close with close-to-tray
// off, a stop request such as SIGINT or SIGTERM); returns the exit status.
// The stop requests must be held back in every thread (hold_stop_requests())
// when this is called.
int run_desktop_shell(BeaconryState& state, const DesktopShellOptions& options);

}  // namespace beaconry

// The module's entry point (front_end.h names it): run_desktop_shell.
extern "C" int orvane_run_desktop_shell(beaconry::BeaconryState* state,
                                        const beaconry::DesktopShellOptions* options);
