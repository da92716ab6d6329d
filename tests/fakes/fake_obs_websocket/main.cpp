// Runs the fake obs-websocket server by hand: fake_obs_websocket [password]
#include <csignal>
#include <iostream>
#include <thread>

#include "fake_obs_websocket/fake_obs_websocket.h"

int main(int argc, char** argv) {
  beaconry::testing::FakeObsOptions options;
  // Without an argument the password stays empty and no authentication is offered.
  if (argc > 1)
    options.password = argv[1];
  beaconry::testing::FakeObsWebSocket server(options);
  // The system picks the port, so it is printed here; endl flushes it at once, even into a pipe.
  std::cout << "fake obs-websocket on ws://127.0.0.1:" << server.port() << std::endl;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int received = 0;
  sigwait(&set, &received);
  return 0;
}
