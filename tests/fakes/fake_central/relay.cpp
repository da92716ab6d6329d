#include "fake_central/relay.h"

#include <httplib.h>

#include "fake_central/fake_central.h"

namespace beaconry::fakes {

void FakeRelay::install(httplib::Server& server, FakeCentral& central) {
  (void)server;
  (void)central;
}

}  // namespace beaconry::fakes
