// The program's entry: one copy per user, the workflow state, the local
// HTTP API, and the dashboard in the browser until Ctrl+C.
#include <pthread.h>

#include <csignal>
#include <iostream>

#include "api/companion_api.h"
#include "app/app_info.h"
#include "app/command_line.h"
#include "app/single_instance.h"
#include "config/desktop.h"
#include "config/paths.h"
#include "core/beaconry_state.h"
#include "platform/open_files.h"
#include "platform/process.h"

using namespace beaconry;

int main(int argc, char** argv) {
  prepare_standard_descriptors();
  raise_open_files_limit();  // the API refuses connections near the limit; keep it high
  const CommandLine cl = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::cerr << cl.error << "\n";
    return 2;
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

  // Blocked before any thread starts, so only the wait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  BeaconryState state;
  CompanionApiServer server(state, COMPANION_DEFAULT_HOST, port);
  const OkMessage started = server.start();
  state.log(started.message);
  if (!started.ok) {
    std::cerr << started.message << std::endl;
    return 1;
  }
  state.set_companion_api_running(server.is_running());

  // This build has no embedded window: the dashboard opens in the browser.
  state.log("The embedded window component is not installed; the dashboard opens in the browser.");
  open_url(server.base_url());
  std::cout << APP_NAME << " web UI running at " << server.base_url() << " (press Ctrl+C to stop)."
            << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.stop();
  state.set_companion_api_running(false);
  return 0;
}
