// Stopping the API server in order: requests being answered finish against a
// live state, and connections that wait for a request end at once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fake_vmix/fake_vmix.h"
#include "integration/api_test_fixture.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using testing::ApiTest;

// Whether the server has closed the connection (what is left unread, then
// the end), without waiting.
bool closed_by_server(int sock) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0)
      return true;
    if (n < 0)
      return errno == ECONNRESET;
  }
}

using ApiStopConcurrency = ApiTest;

// One connection kept alive after its answer, one still sending its request
// a byte at a time: neither holds the stop, and both are closed by it.
TEST_F(ApiStopConcurrency, ConnectionsWaitingForARequestEndAtStop) {
  const int kept_alive = testing::connect_loopback(server->port());
  const int trickling = testing::connect_loopback(server->port());
  ASSERT_GE(kept_alive, 0);
  ASSERT_GE(trickling, 0);
  const std::string request = "GET /ui/instance HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(kept_alive, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char answer[4096];
  ASSERT_GT(::recv(kept_alive, answer, sizeof(answer), 0), 0);

  std::atomic<bool> stopping{false};
  std::thread trickle([&] {
    const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::size_t i = 0;
    while (!stopping.load()) {
      const char byte = i < head.size() ? head[i] : 'a';
      if (::send(trickling, &byte, 1, MSG_NOSIGNAL) != 1)
        return;
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Longer than any kept-alive or read time-out of the server, so only the
  // stop itself can end these connections in time.
  const bool finished = server->stop(std::chrono::seconds(30));
  stopping = true;
  trickle.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(closed_by_server(kept_alive));
  EXPECT_TRUE(closed_by_server(trickling));
  ::close(kept_alive);
  ::close(trickling);
}

// A push that is still talking to vMix when the server stops gets its answer,
// and stop() returns only after it, while the state is still alive.
TEST_F(ApiStopConcurrency, RequestBeingAnsweredFinishesBeforeStopReturns) {
  fakes::FakeVMix vmix;
  ASSERT_GT(vmix.start(), 0);
  auto c = client();
  const Json values = {{"vmix_enabled", true}, {"vmix_api_url", vmix.api_url()}};
  ASSERT_EQ(c.Post("/ui/apply-values", values.dump(), "application/json")->status, 200);
  vmix.set_delay(std::chrono::milliseconds(300));

  int status = 0;
  Json body;
  std::thread pusher([&] {
    const auto pushed = client().Post("/vmix/start-stream");
    status = pushed ? pushed->status : -1;
    body = testing::json_of(pushed);
  });
  ASSERT_TRUE(testing::wait_for([&] { return !vmix.function_calls().empty(); }));
  EXPECT_TRUE(server->stop(std::chrono::seconds(30)));
  // By now the push has been answered: its thread only has to hand it over.
  pusher.join();
  EXPECT_TRUE(status == 200 || status == 400) << status;
  EXPECT_TRUE(body.is_object() && body.contains("message")) << body.dump();
}

}  // namespace
}  // namespace beaconry
