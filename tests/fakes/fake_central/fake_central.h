#pragma once
// A stand-in for the maker's central server on 127.0.0.1. One HTTP server
// carries every group of endpoints the program talks to; each group keeps
// its own scripting state and routes in its own files (relay, problem
// reports, update feed), so a new group is one more pair of files and one
// line in install_routes().
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_central/relay.h"
#include "fake_central/remote.h"
#include "fake_central/reports.h"
#include "fake_central/updates.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace beaconry::fakes {

struct CentralRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw query string as sent
  std::string content_type;
  std::string body;
};

class FakeCentral {
 public:
  // Listens on 127.0.0.1; port 0 lets the system choose.
  explicit FakeCentral(int port = 0);
  ~FakeCentral();
  FakeCentral(const FakeCentral&) = delete;
  FakeCentral& operator=(const FakeCentral&) = delete;

  int port() const { return port_; }
  // What the program's central server base URL setting should hold.
  std::string base_url() const;

  // Every request received, in order; requests_to keeps those whose path
  // starts with `prefix`.
  std::vector<CentralRequest> requests() const;
  std::vector<CentralRequest> requests_to(const std::string& prefix) const;
  // Called by the groups' handlers first thing.
  void record(const httplib::Request& req);

  // The endpoint groups, scripted by tests.
  FakeRelay relay;
  FakeReports reports;
  FakeUpdates updates;
  // The remote-control WebSocket, on a port of its own: remote.base_url().
  FakeRemote remote;

 private:
  void install_routes();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<CentralRequest> requests_;
};

}  // namespace beaconry::fakes
