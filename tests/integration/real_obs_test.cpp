// Against a real OBS Studio (Debian's obs-studio 29 with obs-websocket 5.1).
// tests/real_obs/run.sh provides what these need: a private network
// namespace, an X server and nginx-rtmp as the ingest. Elsewhere they skip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "encoders/aitum_config.h"
#include "encoders/obs_controller.h"
#include "encoders/obs_files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Why these tests cannot run here, or empty when they can.
std::string missing_real_obs() {
  if (env_or_empty("ORVANE_REAL_OBS") != "1") {
    return "No real OBS here: run tests/real_obs/run.sh, which starts OBS Studio under Xvfb with "
           "nginx-rtmp in its "
           "own network namespace";
  }
  if (!find_on_path("obs"))
    return "OBS Studio (obs) is not installed";
  return "";
}

bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return open;
}

// A plain HTTP GET of nginx's stat page (127.0.0.1 only).
std::string http_get(const std::string& url) {
  const std::string rest = url.substr(std::string("http://").size());
  const std::string authority = rest.substr(0, rest.find('/'));
  const std::string path = rest.substr(authority.size());
  const int port = std::stoi(authority.substr(authority.find(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return response;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate())
      return true;
    std::this_thread::sleep_for(200ms);
  }
  return predicate();
}

// One OBS Studio with a throw-away configuration: first-run wizard and
// preview off, a small canvas, one known profile, the WebSocket server on.
class RealObs {
 public:
  RealObs(int port, std::string password, bool auth_required)
      : port_(port), password_(std::move(password)), auth_required_(auth_required) {
    const fs::path profile = base() / "basic/profiles/Orvane";
    write_file(
        base() / "global.ini",
        "[General]\nFirstRun=true\nLastVersion=486539266\n\n[BasicWindow]\nPreviewEnabled=false\n\n"
        "[Basic]\nProfile=Orvane\nProfileDir=Orvane\nSceneCollection=Orvane\nSceneCollectionFile="
        "Orvane\n\n"
        "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=" +
            std::to_string(port_) + "\nAlertsEnabled=false\nAuthRequired=" +
            (auth_required_ ? "true" : "false") + "\nServerPassword=" + password_ + "\n");
    write_file(
        profile / "basic.ini",
        "[General]\nName=Orvane\n\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\n"
        "FPSType=0\nFPSCommon=30\n\n[Output]\nMode=Simple\n\n[SimpleOutput]\nFilePath=" +
            (dir_ / "recordings").string() + "\nVBitrate=200\nABitrate=64\nRecQuality=Stream\n");
    fs::create_directories(dir_ / "recordings");
  }

  ~RealObs() {
    if (pid_ > 0)
      stop();
  }

  fs::path base() const { return dir_ / "config/obs-studio"; }
  fs::path recordings() const { return dir_ / "recordings"; }
  int pid() const { return pid_; }
  int port() const { return port_; }

  // Starts OBS and waits until its WebSocket server answers requests.
  void start() {
    ASSERT_EQ(pid_, 0);
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("HOME=", 0) == 0)
        continue;
      env_text.push_back(text);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_text.push_back("HOME=" + dir_.path().string());
    std::vector<char*> envp;
    for (auto& text : env_text)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = find_on_path("obs")->string();
    std::string multi = "--multi";
    char* argv[] = {program.data(), multi.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir_ / "obs-output.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "could not start obs";
    pid_ = pid;
    // Ready once a fresh connection gets a status twice in a row: right after
    // start OBS is still loading and may hold a new connection back.
    int answered = 0;
    ASSERT_TRUE(eventually(
        [&] {
          OBSController probe("127.0.0.1", port_, password_, 3.0);
          answered = port_open(port_) && probe.get_status().value("ok", false) ? answered + 1 : 0;
          return answered >= 2;
        },
        60s))
        << "OBS did not bring up its WebSocket server; its output:\n"
        << read_file(dir_ / "obs-output.log");
  }

  bool alive() {
    if (pid_ <= 0)
      return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      pid_ = 0;
      return false;
    }
    return true;
  }

  // The graceful way: SIGINT makes OBS save and quit.
  void stop() {
    if (!alive())
      return;
    ::kill(pid_, SIGINT);
    if (!eventually([&] { return !alive(); }, 30s)) {
      ADD_FAILURE() << "OBS did not quit on SIGINT";
      ::kill(pid_, SIGTERM);  // last resort only; it does not save
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }

  // Waits for an OBS that something else asked to close.
  bool wait_exit(std::chrono::milliseconds limit) {
    return eventually([&] { return !alive(); }, limit);
  }

 private:
  TempDir dir_;
  int port_;
  std::string password_;
  bool auth_required_;
  pid_t pid_ = 0;
  int exit_status_ = 0;
};

class RealObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = missing_real_obs(); !why.empty())
      GTEST_SKIP() << why;
    rtmp_url_ = env_or_empty("ORVANE_TEST_RTMP_URL");
    stat_url_ = env_or_empty("ORVANE_TEST_RTMP_STAT_URL");
    ASSERT_FALSE(rtmp_url_.empty());
  }

  // The stream keys nginx currently receives, from its stat page.
  bool ingest_has(const std::string& key) {
    return http_get(stat_url_).find("<name>" + key + "</name>") != std::string::npos;
  }

  std::string rtmp_url_;
  std::string stat_url_;
};

TEST_F(RealObsTest, StreamsRecordsAndReportsTruthfully) {
  RealObs obs(4461, "orvane-real-pass", true);
  ASSERT_NO_FATAL_FAILURE(obs.start());
  // OBS 29 keeps the server settings in global.ini, not in config.json.
  const Json config = obs_websocket_config(obs.base());
  EXPECT_EQ(config["found"], true);
  EXPECT_EQ(config["enabled"], true);
  auto controller = OBSController::from_obs_config("127.0.0.1", 10.0, obs.base());
  ASSERT_EQ(controller->port(), 4461);

  const ActionResult status = controller->get_status();
  ASSERT_EQ(status["ok"], true) << status;
  EXPECT_EQ(status["obs_version"].get<std::string>().rfind("29.", 0), 0u) << status;
  EXPECT_EQ(status["streaming"], false);

  EXPECT_EQ(controller->set_stream_destination(rtmp_url_, "orvane-key-one"),
            _result(true, "Set OBS main stream destination."));
  const ActionResult started = controller->start_stream();
  EXPECT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["message"], "OBS streaming started.");
  // A second press right away must not reach OBS as a second StartStream.
  EXPECT_EQ(controller->start_stream()["ok"], true);
  EXPECT_TRUE(eventually([&] { return controller->get_status().value("streaming", false); }, 15s));
  EXPECT_TRUE(eventually([&] { return ingest_has("orvane-key-one"); }, 10s)) << http_get(stat_url_);
  EXPECT_TRUE(obs.alive());

  EXPECT_EQ(controller->start_record()["message"], "OBS recording started.");
  EXPECT_TRUE(eventually([&] { return controller->get_status().value("recording", false); }, 10s));
  EXPECT_EQ(controller->stop_record()["message"], "OBS recording stopped.");
  EXPECT_EQ(controller->stop_stream()["message"], "OBS streaming stopped.");
  EXPECT_TRUE(eventually(
      [&] {
        const ActionResult now = controller->get_status();
        return now.value("ok", false) && !now.value("streaming", true) &&
               !now.value("recording", true);
      },
      15s));
  EXPECT_TRUE(eventually([&] { return !ingest_has("orvane-key-one"); }, 10s));
  // OBS refuses a stop while nothing streams; the refusal comes back as its own text.
  const ActionResult refused = controller->stop_stream();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused.value("message", "").empty());
  EXPECT_TRUE(obs.alive());
}

TEST_F(RealObsTest, WrongAndMissingPasswordsAndReconnectAfterRestart) {
  RealObs obs(4462, "orvane-real-pass", true);
  ASSERT_NO_FATAL_FAILURE(obs.start());
  const std::string prefix = "Could not reach OBS at 127.0.0.1:4462: ";

  OBSController none("127.0.0.1", 4462, "", 3.0);
  EXPECT_EQ(none.get_status(),
            _result(false, prefix + "OBS requires a WebSocket password, but none is set."));

  OBSController wrong("127.0.0.1", 4462, "not-the-password", 3.0);
  const std::string wrong_message = wrong.get_status().value("message", "");
  EXPECT_EQ(wrong_message.rfind(prefix, 0), 0u) << wrong_message;
  EXPECT_NE(wrong_message.find("4009"), std::string::npos)
      << wrong_message;  // AuthenticationFailed
  EXPECT_EQ(wrong_message.find("not-the-password"), std::string::npos);

  OBSController right("127.0.0.1", 4462, "orvane-real-pass", 3.0);
  ASSERT_EQ(right.get_status()["ok"], true);
  obs.stop();
  const ActionResult down = right.get_status();
  EXPECT_EQ(down["ok"], false);
  EXPECT_EQ(down.value("message", "").rfind(prefix, 0), 0u) << down;
  ASSERT_NO_FATAL_FAILURE(obs.start());
  EXPECT_EQ(right.get_status()["ok"], true);  // the same controller reconnects
}

TEST_F(RealObsTest, SecondStartWhileTheFirstIsConnectingIsHeldBack) {
  // An ingest that accepts the TCP connection and never speaks RTMP keeps
  // OBS's first start connecting; a second StartStream then crashes OBS 29.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string silent_ingest =
      "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live";

  RealObs obs(4463, "", false);
  ASSERT_NO_FATAL_FAILURE(obs.start());
  OBSController controller("127.0.0.1", 4463, "", 5.0);
  controller.set_start_guard(15s, 1s);
  ASSERT_TRUE(controller.set_stream_destination(silent_ingest, "never-live")["ok"]);
  ASSERT_EQ(controller.start_stream()["ok"], true);
  EXPECT_EQ(
      controller.start_stream(),
      _result(false, "OBS is still starting the stream. Wait a few seconds, then try again."));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(obs.alive());
  const ActionResult status = controller.get_status();
  EXPECT_EQ(status["ok"], true) << status;
  EXPECT_EQ(status["streaming"], false);
  // Now let the held connection through to the real ingest: the first start
  // completes, and a further press finds the stream running.
  const int client = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(client, 0);
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in ingest{};
  ingest.sin_family = AF_INET;
  ingest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ingest.sin_port =
      htons(static_cast<uint16_t>(std::stoi(rtmp_url_.substr(rtmp_url_.rfind(':') + 1))));
  ASSERT_EQ(::connect(upstream, reinterpret_cast<sockaddr*>(&ingest), sizeof(ingest)), 0);
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[65536];
    while (pumping && ::poll(fds, 2, 200) >= 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n)
          pumping = false;
      }
    }
  });
  EXPECT_TRUE(eventually([&] { return controller.get_status().value("streaming", false); }, 15s));
  EXPECT_TRUE(eventually([&] { return ingest_has("never-live"); }, 10s));
  EXPECT_EQ(controller.start_stream(), _result(true, "OBS streaming started."));
  EXPECT_TRUE(controller.stop_stream()["ok"]);
  EXPECT_TRUE(eventually([&] { return !controller.get_status().value("streaming", true); }, 15s));
  pumping = false;
  pump.join();
  ::close(client);
  ::close(upstream);
  ::close(listener);
  obs.stop();
  EXPECT_FALSE(obs.alive());
}

TEST_F(RealObsTest, ClosesPolitelyAndReadsTheServiceWrittenWhileClosed) {
  RealObs obs(4464, "", false);
  ASSERT_NO_FATAL_FAILURE(obs.start());
  // Without authentication a configured password is simply not used.
  OBSController controller("127.0.0.1", 4464, "configured-anyway", 5.0);
  ASSERT_EQ(controller.get_status()["ok"], true);

  // Only our OBS counts: another one elsewhere on this machine must not be touched.
  AitumDesktop desktop;
  desktop.list_processes = [&obs] {
    std::vector<RunningProcess> mine;
    for (const auto& process : list_running_processes()) {
      if (process.pid == obs.pid())
        mine.push_back(process);
    }
    return mine;
  };
  AitumConfig aitum(obs.base() / "plugin_config/aitum-multistream/config.json", desktop);
  const std::vector<int> all = AitumConfig().obs_pids();
  EXPECT_NE(std::find(all.begin(), all.end(), obs.pid()), all.end());
  EXPECT_TRUE(aitum.obs_running());

  const ActionResult closed = aitum.request_obs_close();
  EXPECT_EQ(closed, _result(true, "OBS closed.", {{"closed", true}}));
  EXPECT_TRUE(obs.wait_exit(5s));
  EXPECT_FALSE(aitum.obs_running());
  EXPECT_EQ(aitum.request_obs_close(), _result(true, "OBS is not running.", {{"closed", false}}));

  // OBS closed: the destination goes into the profile's service.json, and
  // the next OBS streams there.
  EXPECT_EQ(obs_active_profile_dir(obs.base()), obs.base() / "basic/profiles/Orvane");
  EXPECT_EQ(set_obs_builtin_service(rtmp_url_, "orvane-key-two", obs.base()),
            _result(true, "Set OBS built-in stream destination."));
  ASSERT_NO_FATAL_FAILURE(obs.start());
  const ActionResult started = controller.start_stream();
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_TRUE(eventually([&] { return ingest_has("orvane-key-two"); }, 15s)) << http_get(stat_url_);

  // While it streams OBS asks before quitting, so the request runs out of time.
  const ActionResult refused = aitum.request_obs_close(3.0);
  EXPECT_EQ(refused,
            _result(false,
                    "OBS did not close within 3 seconds. It may be showing a prompt, for example "
                    "unsaved changes. Finish that in OBS, then try again."));
  EXPECT_TRUE(obs.alive());
  EXPECT_TRUE(controller.stop_stream()["ok"]);
  EXPECT_TRUE(eventually([&] { return !controller.get_status().value("streaming", true); }, 15s));
  // The exit question is still open; closing OBS's windows answers it and
  // then closes OBS, now that nothing streams.
  for (int round = 0; round < 10 && obs.alive(); ++round) {
    post_close_to_windows({obs.pid()});
    obs.wait_exit(2s);
  }
  EXPECT_FALSE(obs.alive());
}

}  // namespace
}  // namespace beaconry
