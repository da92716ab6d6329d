#include "fake_central/updates.h"

#include <httplib.h>

#include "fake_central/fake_central.h"

namespace beaconry::fakes {

void FakeUpdates::install(httplib::Server& server, FakeCentral& central) {
  (void)server;
  (void)central;
}

}  // namespace beaconry::fakes
