#pragma once
// The classic dashboard's own start: the widget window over one state, which
// starts the local HTTP API itself. No tray, start at log-on, remote control
// or update loop.
#include <optional>

namespace beaconry {

struct ClassicEntryOptions {
  std::optional<int> api_port;  // ORVANE_API_PORT when set
};

// Runs the window until it is closed (or SIGINT / SIGTERM, which must be
// blocked in every thread when this is called); returns the exit status.
int run_classic_dashboard(const ClassicEntryOptions& options);

}  // namespace beaconry
