// fake_vmix --port 8088 [--preset FILE] [--start-delay-ms N] [FILE]
// Serves the fake vMix Web API until interrupted. A bare FILE is opened as
// the preset, the way vMix takes one on its command line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_vmix/fake_vmix.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
  stop_requested = 1;
}
}  // namespace

int main(int argc, char** argv) {
  int port = 8088;
  std::string preset;
  int start_delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--preset" && i + 1 < argc) {
      preset = argv[++i];
    } else if (arg == "--start-delay-ms" && i + 1 < argc) {
      start_delay_ms = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      preset = arg;
    } else {
      std::fprintf(stderr,
                   "usage: fake_vmix [--port N] [--preset FILE] [--start-delay-ms N] [FILE]\n");
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  if (start_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(start_delay_ms));

  beaconry::fakes::FakeVMix fake;
  if (!preset.empty())
    fake.set_preset(preset);
  if (fake.start(port) < 0) {
    std::fprintf(stderr, "fake_vmix: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("fake vMix listening on %s\n", fake.api_url().c_str());
  std::fflush(stdout);
  while (!stop_requested)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fake.stop();
  return 0;
}
