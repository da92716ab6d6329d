#pragma once
// Problem reports: the upload endpoint the program posts a scrubbed report to.
#include <mutex>

namespace httplib {
class Server;
}  // namespace httplib

namespace beaconry::fakes {

class FakeCentral;

class FakeReports {
 public:
  // Adds this group's routes; called once, before the server listens.
  void install(httplib::Server& server, FakeCentral& central);

 private:
  mutable std::mutex mutex_;
};

}  // namespace beaconry::fakes
