#pragma once
// Problem reports: the upload endpoint the program posts a scrubbed report to.
// Like the real server it answers 201 for an accepted report; a test may
// script another status (401, 403 and 429 are the ones the program stops at).
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}  // namespace httplib

namespace beaconry::fakes {

class FakeCentral;

class FakeReports {
 public:
  // Adds this group's routes; called once, before the server listens.
  void install(httplib::Server& server, FakeCentral& central);

  // The status every following report is answered with.
  void answer_with(int status);
  // The bodies received (as sent), in order.
  std::vector<std::string> received() const;

 private:
  mutable std::mutex mutex_;
  int status_ = 201;
  std::vector<std::string> received_;
};

}  // namespace beaconry::fakes
