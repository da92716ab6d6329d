#pragma once
// The update feed: the manifest and the installer files it names.
#include <mutex>

namespace httplib {
class Server;
}  // namespace httplib

namespace beaconry::fakes {

class FakeCentral;

class FakeUpdates {
 public:
  // Adds this group's routes; called once, before the server listens.
  void install(httplib::Server& server, FakeCentral& central);

 private:
  mutable std::mutex mutex_;
};

}  // namespace beaconry::fakes
