// stress_run [--seconds N] [--clients N]
// A bounded stress run: one API server over a state in a temporary folder
// (keys in memory), vMix played by the fake, and N clients (default 50)
// mixing Stream Deck presses, /status polls, profile saves and vMix pushes
// for N seconds (default 60). Prints the /status latency percentiles and
// every kind of error; exits 1 when there was any error or a file no
// longer reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "encoders/vmix_controller.h"
#include "fake_vmix/fake_vmix.h"
#include "foundation/json_file.h"
#include "foundation/logger.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/api_load.h"
#include "support/temp_dir.h"

using namespace beaconry;

int main(int argc, char** argv) {
  int seconds = 60;
  int clients = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: stress_run [--seconds N] [--clients N]\n");
      return 2;
    }
  }
  if (seconds < 1 || seconds > 3600 || clients < 1 || clients > 1000) {
    std::fprintf(stderr, "stress_run: 1 to 3600 seconds and 1 to 1000 clients\n");
    return 2;
  }

  testing::TempDir dir;
  AppLogger logger(dir / "beaconry.log", false);
  StateOptions state_options{dir / "data", &logger, std::make_shared<MemoryCredentialBackend>()};
  state_options.obs_base_dir = dir / "obs";  // never the operator's own OBS folder
  BeaconryState state(std::move(state_options));
  testing::write_file(dir / "web" / "index.html", "<!doctype html><title>dashboard</title>");
  CompanionApiServer server(state, "127.0.0.1", 0, dir / "web");
  const OkMessage started = server.start();
  fakes::FakeVMix vmix;
  if (!started.ok || vmix.start() < 0) {
    std::fprintf(stderr, "stress_run: %s\n",
                 started.ok ? "the fake vMix did not start" : started.message.c_str());
    return 1;
  }
  if (const std::string error = testing::prepare_load(server.port(), vmix.api_url());
      !error.empty()) {
    std::fprintf(stderr, "stress_run: setting up failed: %s\n", error.c_str());
    return 1;
  }

  std::printf("stress_run: %d clients for %d s against %s (fake vMix %s)\n", clients, seconds,
              server.base_url().c_str(), vmix.api_url().c_str());
  std::fflush(stdout);
  testing::LoadOptions options;
  options.port = server.port();
  options.clients = clients;
  options.duration = std::chrono::seconds(seconds);
  // Beside the mix, one more client of vMix times each of its calls, as the
  // pushes and the probe make them (the same kept connections).
  std::atomic<bool> loading{true};
  std::vector<double> vmix_ms;
  std::thread sampler([&] {
    while (loading.load()) {
      const VMixController controller(vmix.api_url(), 2.0);
      const auto begun = std::chrono::steady_clock::now();
      controller.get_status();
      vmix_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun)
              .count());
      // About as often as a busy Stream Deck and the probe call it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const testing::LoadReport report = testing::run_load(options);
  loading = false;
  sampler.join();
  const bool stopped = server.stop();

  std::printf(
      "requests: %d in %.1f s (%.0f per second), vMix calls: %zu (%zu functions) on %zu "
      "connections\n",
      report.requests(), report.seconds, report.requests() / report.seconds, vmix.calls().size(),
      vmix.function_calls().size(), vmix.connections_used());
  for (const auto& [route, count] : report.answered)
    std::printf("  %-36s %d\n", route.c_str(), count);
  std::printf("GET /status latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu polls)\n",
              report.status_percentile(50), report.status_percentile(99),
              report.status_percentile(100), report.status_latency_ms.size());
  std::sort(vmix_ms.begin(), vmix_ms.end());
  const auto vmix_at = [&](double p) {
    return vmix_ms.empty() ? 0.0
                           : vmix_ms[static_cast<std::size_t>(p / 100.0 * (vmix_ms.size() - 1))];
  };
  const auto over_a_second =
      std::count_if(vmix_ms.begin(), vmix_ms.end(), [](double ms) { return ms > 1000.0; });
  std::printf(
      "vMix status read beside the mix: p50 %.2f ms, p99 %.2f ms, max %.2f ms, %td of %zu "
      "over 1 s\n",
      vmix_at(50), vmix_at(99), vmix_at(100), over_a_second, vmix_ms.size());
  std::printf("errors: %d\n", report.errors);
  for (const auto& error : report.first_errors)
    std::printf("  %s\n", error.c_str());
  bool files_read = true;
  for (const char* name : {"profiles.json", "settings.json"}) {
    const bool reads = read_json_object(dir / "data" / name).has_value();
    files_read = files_read && reads;
    std::printf("%s: %s\n", name, reads ? "reads" : "DOES NOT READ");
  }
  if (!stopped)
    std::printf("stop: requests were still running after the grace time\n");
  return report.errors == 0 && files_read && stopped ? 0 : 1;
}
