#include "support/real_obs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include "encoders/obs_controller.h"
#include "platform/process.h"
#include "platform/process_list.h"

extern char** environ;

namespace beaconry::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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

bool process_ended(pid_t pid) {
  return !process_is_running(pid);
}

bool interrupt_and_wait(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0 || process_ended(pid))
    return true;
  ::kill(pid, SIGINT);
  return eventually([pid] { return process_ended(pid); }, limit);
}

bool obs_answers(int port, const std::string& password, std::chrono::milliseconds limit) {
  int answered = 0;
  return eventually(
      [&] {
        OBSController probe("127.0.0.1", port, password, 3.0);
        answered = port_open(port) && probe.get_status().value("ok", false) ? answered + 1 : 0;
        return answered >= 2;
      },
      limit);
}

RealObs::RealObs(int port, std::string password, bool auth_required)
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

RealObs::~RealObs() {
  if (pid_ > 0)
    stop();
}

void RealObs::spawn() {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("HOME=", 0) == 0)
      continue;
    env_text.push_back(text);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + config_home().string());
  env_text.push_back("HOME=" + home().string());
  std::vector<char*> envp;
  for (auto& text : env_text)
    envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = find_on_path("obs")->string();
  std::string multi = "--multi";
  char* argv[] = {program.data(), multi.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = output_log().string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0) << "could not start obs";
  pid_ = pid;
}

// What OBS said about a start that did not come up: whether it still runs,
// and the end of its own newest log file.
std::string RealObs::start_report() {
  std::string report = alive() ? "OBS still runs (pid " + std::to_string(pid_) + ")"
                               : "OBS exited with status " + std::to_string(exit_status_);
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base() / "logs", ec)) {
    if (newest.empty() || entry.path().filename() > newest.filename())
      newest = entry.path();
  }
  const std::string log = newest.empty() ? std::string() : read_file(newest);
  report += "; its log " + (newest.empty() ? std::string("(none)") : newest.string()) + ":\n" +
            log.substr(log.size() > 4000 ? log.size() - 4000 : 0) + "\nits output:\n" +
            read_file(output_log());
  return report;
}

void RealObs::start() {
  ASSERT_EQ(pid_, 0);
  ASSERT_NO_FATAL_FAILURE(spawn());
  // OBS comes up within seconds, but on a loaded machine it has once hung
  // at start without a word (1 start in about a hundred). One hung start is
  // OBS's, not ours: stop it and start it once more; a second one fails.
  if (obs_answers(port_, password_, 30s))
    return;
  std::cerr << "real-obs: OBS did not answer within 30 s; starting it again. " << start_report()
            << std::endl;
  if (alive()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = 0;
  ASSERT_NO_FATAL_FAILURE(spawn());
  ASSERT_TRUE(obs_answers(port_, password_, 60s))
      << "OBS did not bring up its WebSocket server twice; " << start_report();
}

bool RealObs::alive() {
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

void RealObs::stop() {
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

bool RealObs::wait_exit(std::chrono::milliseconds limit) {
  return eventually([&] { return !alive(); }, limit);
}

void RealObsTest::SetUp() {
  if (const std::string why = missing_real_obs(); !why.empty())
    GTEST_SKIP() << why;
  rtmp_url_ = env_or_empty("ORVANE_TEST_RTMP_URL");
  stat_url_ = env_or_empty("ORVANE_TEST_RTMP_STAT_URL");
  ASSERT_FALSE(rtmp_url_.empty());
}

bool RealObsTest::ingest_has(const std::string& key) {
  return http_get(stat_url_).find("<name>" + key + "</name>") != std::string::npos;
}

}  // namespace beaconry::testing
