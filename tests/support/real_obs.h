#pragma once
// A real OBS Studio for tests (Debian's obs-studio 29 with obs-websocket 5.1).
// tests/real_obs/run.sh provides what it needs: a private network namespace,
// an X server and nginx-rtmp as the ingest. Elsewhere the fixture skips.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {

std::string env_or_empty(const char* name);

// Why the real-OBS tests cannot run here, or empty when they can.
std::string missing_real_obs();

bool port_open(int port);

// A plain HTTP GET of nginx's stat page (127.0.0.1 only).
std::string http_get(const std::string& url);

// Each check may open a WebSocket connection to OBS, so this polls gently.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
  return wait_for(predicate, limit, std::chrono::milliseconds(200));
}

// True once `pid` has ended (gone, or a zombie waiting for its parent).
bool process_ended(pid_t pid);

// Asks an OBS that is not our child to quit the graceful way (SIGINT) and
// waits for it; false when it is still running after `limit`.
bool interrupt_and_wait(pid_t pid, std::chrono::milliseconds limit);

// One OBS Studio with a throw-away configuration: first-run wizard and
// preview off, a small canvas, one known profile, the WebSocket server on.
class RealObs {
 public:
  RealObs(int port, std::string password, bool auth_required);
  ~RealObs();
  RealObs(const RealObs&) = delete;
  RealObs& operator=(const RealObs&) = delete;

  // What OBS takes as HOME and XDG_CONFIG_HOME.
  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path base() const { return dir_ / "config/obs-studio"; }
  std::filesystem::path recordings() const { return dir_ / "recordings"; }
  std::filesystem::path output_log() const { return dir_ / "obs-output.log"; }
  int pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& password() const { return password_; }

  // Starts OBS and waits until its WebSocket server answers requests.
  void start();
  bool alive();
  // The graceful way: SIGINT makes OBS save and quit.
  void stop();
  // Waits for an OBS that something else asked to close.
  bool wait_exit(std::chrono::milliseconds limit);

 private:
  void spawn();
  std::string start_report();

  TempDir dir_;
  int port_;
  std::string password_;
  bool auth_required_;
  pid_t pid_ = 0;
  int exit_status_ = 0;
};

// Waits until an OBS at 127.0.0.1:`port` answers a status request twice in
// a row: right after start OBS is still loading and may hold a new
// connection back.
bool obs_answers(int port, const std::string& password, std::chrono::milliseconds limit);

class RealObsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Whether nginx currently receives a stream under `key`, from its stat page.
  bool ingest_has(const std::string& key);

  std::string rtmp_url_;
  std::string stat_url_;
};

}  // namespace beaconry::testing
