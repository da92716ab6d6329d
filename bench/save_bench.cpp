// What a save costs at 1, 1000 and 5000 profiles, and whether status reads
// wait for saves. Each figure is printed beside its reference from the same
// run: a title press that changes nothing against one status read, a new
// title, a profile switch and the profile list (as GET /profiles encodes it)
// against their goals, and the status read's p99 during a loop of saves
// against its idle p99. Calls go straight to the state, so the HTTP server's
// own cost (measured by status_bench and press_latency) stays out of it.
//
//   taskset -c 2,3 build/<preset>/bench/save_bench [--rounds N]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "foundation/json_file.h"
#include "foundation/logger.h"
#include "platform/fake/memory_credential_backend.h"

namespace beaconry {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "save_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Spread {
  double median_ms = 0;
  double p99_ms = 0;
};

Spread spread(std::vector<double> samples) {
  if (samples.empty())
    return {};
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

template <typename Call>
std::vector<double> timed(int rounds, Call call) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    call(i);
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return samples;
}

// A store of `count` profiles, each a full record with its own title.
void write_profiles(const fs::path& file, int count) {
  Json profiles = Json::object();
  for (int i = 0; i < count; ++i) {
    ProfileRecord record;
    record.title_template = "Service " + std::to_string(i) + " || {num_date}";
    record.speaker_name = "Speaker " + std::to_string(i);
    profiles["Profile " + std::to_string(i)] = profile_to_json(record);
  }
  write_file_atomically(
      file,
      write_json(Json{{"active_profile", "Profile 0"}, {"profiles", std::move(profiles)}}) + "\n");
}

void row(const char* what, int count, const Spread& measured, const std::string& reference) {
  std::printf("%-34s %5d  median %8.3f ms  p99 %8.3f ms   %s\n", what, count, measured.median_ms,
              measured.p99_ms, reference.c_str());
}

std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f ms", value);
  return text;
}

void measure(int count, int rounds) {
  ScratchDir dir;
  write_profiles(dir.path() / "profiles.json", count);
  AppLogger logger(dir.path() / "beaconry.log", false);
  StateOptions options{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()};
  options.max_profiles = 10000;
  BeaconryState state(std::move(options));
  if (state.list_profiles()["profiles"].size() != static_cast<size_t>(count)) {
    std::fprintf(stderr, "save_bench: the store did not keep %d profiles\n", count);
    std::exit(1);
  }
  std::printf("-- %d profile(s), profiles.json %.1f KB\n", count,
              static_cast<double>(fs::file_size(dir.path() / "profiles.json")) / 1024.0);

  for (int i = 0; i < 50; ++i)
    state.get_status();
  const Spread status = spread(timed(rounds * 4, [&](int) { state.get_status(); }));
  row("get_status (idle)", count, status, "reference");

  const Spread ui = spread(timed(rounds * 4, [&](int) { state.get_ui_state(); }));
  row("get_ui_state (idle)", count, ui,
      "x" + std::to_string(ui.median_ms / status.median_ms).substr(0, 4) + " of get_status");

  state.set_title("Same title || {num_date}");
  const Spread same =
      spread(timed(rounds, [&](int) { state.set_title("Same title || {num_date}"); }));
  row("title press, same title", count, same,
      "x" + std::to_string(same.median_ms / status.median_ms).substr(0, 4) + " of get_status");

  const Spread changed = spread(
      timed(rounds, [&](int i) { state.set_title("Title " + std::to_string(i) + " || {date}"); }));
  const char* title_goal = count >= 5000 ? "goal < 15 ms" : count >= 1000 ? "goal < 3 ms" : "";
  row("title press, new title", count, changed, title_goal);

  const std::string other = count > 1 ? "Profile 1" : "Profile 0";
  const Spread select =
      spread(timed(rounds, [&](int i) { state.select_profile(i % 2 != 0 ? "Profile 0" : other); }));
  row("profile switch", count, select, count >= 5000 ? "goal < 15 ms" : "");

  // The first list after the start encodes every profile once; later ones
  // reuse that text, but for the profiles changed since.
  const Spread cold = spread(timed(1, [&](int) { state.list_profiles_text(); }));
  row("GET /profiles body, first", count, cold, "once after the start");
  const Spread listing = spread(timed(std::max(5, rounds / 4), [&](int) {
    const std::string body = state.list_profiles_text();
    if (body.empty())
      std::abort();
  }));
  row("GET /profiles body", count, listing, count >= 5000 ? "goal < 20 ms" : "");

  // Status reads beside a loop of changed saves.
  std::atomic<bool> stop{false};
  std::atomic<long> saves{0};
  std::thread writer([&] {
    for (long i = 0; !stop.load(); ++i) {
      state.set_title("Loop " + std::to_string(i) + " || {date}");
      ++saves;
    }
  });
  while (saves.load() < 2)
    std::this_thread::yield();
  // Reads for as long as a number of saves take, not a number of reads: a
  // read costs microseconds, a save up to milliseconds.
  const long until = saves.load() + std::max(20, rounds / 4);
  std::vector<double> samples;
  while (saves.load() < until) {
    const auto start = Clock::now();
    state.get_status();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const Spread busy = spread(std::move(samples));
  stop = true;
  writer.join();
  row("get_status during saves", count, busy,
      "p99 x" + std::to_string(busy.p99_ms / status.p99_ms).substr(0, 4) + " of idle p99 " +
          ms(status.p99_ms) + " (" + std::to_string(saves.load()) + " saves)");

  // The same over HTTP: GET /status on one kept-alive connection, idle and
  // while a second connection presses new titles, and GET /profiles.
  CompanionApiServer server(state, "127.0.0.1", 0, dir.path() / "web");
  if (!server.start().ok) {
    std::fprintf(stderr, "save_bench: the API server did not start\n");
    std::exit(1);
  }
  httplib::Client reader("127.0.0.1", server.port());
  reader.set_keep_alive(true);
  const auto get = [&](const char* path) {
    const auto answer = reader.Get(path);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "save_bench: GET %s failed\n", path);
      std::exit(1);
    }
  };
  for (int i = 0; i < 50; ++i)
    get("/status");
  const Spread http_idle = spread(timed(rounds * 2, [&](int) { get("/status"); }));
  row("GET /status (idle)", count, http_idle, "reference");
  std::atomic<bool> http_stop{false};
  std::atomic<long> presses{0};
  std::thread presser([&] {
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    for (long i = 0; !http_stop.load(); ++i) {
      const Json body{{"title", "Http " + std::to_string(i) + " || {date}"}};
      client.Post("/title", body.dump(), "application/json");
      ++presses;
    }
  });
  while (presses.load() < 2)
    std::this_thread::yield();
  const long http_until = presses.load() + std::max(20, rounds / 4);
  std::vector<double> http_samples;
  while (presses.load() < http_until) {
    const auto start = Clock::now();
    get("/status");
    http_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  http_stop = true;
  presser.join();
  const Spread http_busy = spread(std::move(http_samples));
  row("GET /status during POST /title", count, http_busy,
      "p99 x" + std::to_string(http_busy.p99_ms / http_idle.p99_ms).substr(0, 4) + " of idle p99 " +
          ms(http_idle.p99_ms) + " (goal within x2)");
  const Spread http_profiles =
      spread(timed(std::max(5, rounds / 4), [&](int) { get("/profiles"); }));
  row("GET /profiles over HTTP", count, http_profiles, count >= 5000 ? "goal < 20 ms" : "");
  server.stop();
}

}  // namespace
}  // namespace beaconry

int main(int argc, char** argv) {
  int rounds = 400;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds")
      rounds = std::max(10, std::atoi(argv[i + 1]));
  }
  for (const int count : {1, 1000, 5000})
    beaconry::measure(count, rounds);
  return 0;
}
