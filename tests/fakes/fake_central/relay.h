#pragma once
// The Facebook relay: the app identity and the code exchange the program asks for when it holds no
// Meta app secret of its own.
#include <mutex>

namespace httplib {
class Server;
}  // namespace httplib

namespace beaconry::fakes {

class FakeCentral;

class FakeRelay {
 public:
  // Adds this group's routes; called once, before the server listens.
  void install(httplib::Server& server, FakeCentral& central);

 private:
  mutable std::mutex mutex_;
};

}  // namespace beaconry::fakes
