// The program's entry: builds the one workflow state and runs until stopped.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "config/paths.h"
#include "core/beaconry_state.h"
#include "platform/process.h"

namespace {

struct CommandLine {
  bool minimized = false;
  std::string data_dir;
  bool ok = true;
};

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--minimized") {
      cl.minimized = true;
    } else if (arg == "--data-dir" && i + 1 < argc) {
      cl.data_dir = argv[++i];
    } else if (arg.rfind("--data-dir=", 0) == 0) {
      cl.data_dir = arg.substr(std::strlen("--data-dir="));
    } else {
      std::cerr << "Unknown argument: " << arg << "\n";
      cl.ok = false;
    }
  }
  return cl;
}

}  // namespace

int main(int argc, char** argv) {
  beaconry::prepare_standard_descriptors();
  const CommandLine cl = parse_command_line(argc, argv);
  if (!cl.ok) return 2;
  if (!cl.data_dir.empty()) beaconry::set_data_dir_override(cl.data_dir);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Block before any thread starts so only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  beaconry::BeaconryState state;
  std::cout << "Orvane Beaconry data folder: " << state.data_dir().string() << std::endl;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
