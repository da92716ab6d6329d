#pragma once
// Runs one of our programs as a child with extra environment, capturing its
// standard output and error, so tests can check what a real launch does.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace beaconry::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& output_dir);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void signal(int sig);
  bool running();
  std::string out() const;
  std::string err() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A TCP port on 127.0.0.1 that refuses every connection for as long as this
// lives: bound and never listening, so no other test can take it meanwhile
// (a port merely freed may be handed to any process's next listener).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A TCP listener on 127.0.0.1 (any free port) that completes handshakes and
// never reads or answers: a peer that swallows what it is sent.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Path of a program built beside the suites (e.g. "src/orvane-beaconry").
std::filesystem::path built_program(const std::string& relative);

}  // namespace beaconry::testing
