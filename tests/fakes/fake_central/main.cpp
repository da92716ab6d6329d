// Runs the fake central server by hand:
//   fake_central [--port N]
// then put the address it prints first in Settings > Central server (or the
// settings file's central server base URLs).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_central/fake_central.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  beaconry::fakes::FakeCentral central(port);
  std::cout << "fake central server listening on " << central.base_url() << "\n" << std::flush;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
