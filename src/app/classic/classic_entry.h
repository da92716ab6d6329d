#pragma once
// The classic dashboard's own start: the widget window over one state, which
// starts the local HTTP API itself. No tray, start at log-on, remote control
// or update loop.
#include <optional>

namespace beaconry {

class MainThreadCalls;

// The clipboard and the image picker through the toolkit, for workers: each
// call runs on the UI thread. remove_ puts the plain ones back.
void install_classic_desktop_services(MainThreadCalls& calls);
void remove_classic_desktop_services();

struct ClassicEntryOptions {
  std::optional<int> api_port;  // ORVANE_API_PORT when set
};

// Runs the window until it is closed (or a stop request: SIGINT, SIGTERM,
// held back in every thread by hold_stop_requests() before this is called);
// returns the exit status.
int run_classic_dashboard(const ClassicEntryOptions& options);

}  // namespace beaconry

// The module's entry point (front_end.h names it): run_classic_dashboard.
extern "C" int orvane_run_classic_dashboard(const beaconry::ClassicEntryOptions* options);
