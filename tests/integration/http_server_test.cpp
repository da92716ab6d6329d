// The HTTP server layer on its own, with routes and a guard of the test's
// making: what the layer decides before any route runs, and what it reads
// for the routes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/action_result.h"
#include "http_server/http_server.h"
#include "http_server/json_answer.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

class HttpServerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::atomic<int> routes_run{0};
  std::unique_ptr<HttpServer> server;
  int port = 0;

  virtual void adjust(HttpServerOptions&) {}

  void SetUp() override {
    testing::write_file(dir / "web" / "file.txt", "abcd");
    HttpServerOptions options;
    options.name = "Test server";
    options.max_body_bytes = 1000;
    options.max_body_wire_bytes = 2000;
    options.web_dir = dir / "web";
    adjust(options);
    server = std::make_unique<HttpServer>(std::move(options));
    server->set_guard([](const httplib::Request& request, httplib::Response& response) {
      if (!request.has_header("X-Refuse"))
        return false;
      send_json(response, 403, _result(false, "refused"));
      return true;
    });
    server->add_route(HttpMethod::kGet, "/ping",
                      [this](const RouteRequest&, httplib::Response& response) {
                        ++routes_run;
                        send_json(response, 200, {{"pong", true}});
                      });
    server->add_route(HttpMethod::kPost, "/echo",
                      [this](const RouteRequest& request, httplib::Response& response) {
                        ++routes_run;
                        send_json(response, 200, {{"body", request.body}});
                      });
    ApiListener listener = ApiListener::open("127.0.0.1", 0);
    ASSERT_TRUE(listener.valid()) << listener.error();
    port = listener.port();
    ASSERT_TRUE(server->start(std::move(listener)));
  }
  void TearDown() override { EXPECT_TRUE(server->stop(std::chrono::seconds(5))); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(15);
    return c;
  }
};

TEST_F(HttpServerTest, GuardAndLimitsAnswerBeforeAnyRoute) {
  auto c = client();
  auto pong = c.Get("//ping/");  // slashes collapse onto the route
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status, 200);
  EXPECT_EQ(routes_run, 1);

  // The guard comes first, even before the body limit.
  auto refused = c.Post("/echo", {{"X-Refuse", "1"}}, std::string(1001, 'x'), "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, R"({"ok":false,"message":"refused"})");

  auto wrong_method = client().Post("/ping", "", "text/plain");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->get_header_value("Allow"), "GET, HEAD");

  auto too_large = client().Post("/echo", std::string(1001, 'x'), "text/plain");
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 413);
  EXPECT_EQ(routes_run, 1);
}

TEST_F(HttpServerTest, RoutesReadTheBodyTheServerRead) {
  auto plain = client().Post("/echo", "hello", "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, R"({"body":"hello"})");

  // Chunked: the server's own reader, within the same limit.
  auto chunked = client().Post(
      "/echo",
      [](std::size_t, httplib::DataSink& sink) {
        sink.write("chu", 3);
        sink.write("nked", 4);
        sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, R"({"body":"chunked"})");
  auto chunked_too_large = client().Post(
      "/echo",
      [](std::size_t, httplib::DataSink& sink) {
        const std::string part(600, 'x');
        sink.write(part.data(), part.size());
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked_too_large);
  EXPECT_EQ(chunked_too_large->status, 413);
}

TEST_F(HttpServerTest, AFileMayBeAskedForOneRangeWithinIt) {
  const struct {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=1-2", 206, "bc", "bytes 1-2/4"},
      {"bytes=-1", 206, "d", "bytes 3-3/4"},
      {"bytes=4-", 416, nullptr, "bytes */4"},
      {"bytes=0-0,2-3", 200, "abcd", ""},  // more than one range: the whole file
  };
  for (const auto& one : cases) {
    auto answer = client().Get("/file.txt", {{"Range", one.range}});
    ASSERT_TRUE(answer) << one.range;
    EXPECT_EQ(answer->status, one.status) << one.range;
    if (one.body) {
      EXPECT_EQ(answer->body, one.body) << one.range;
    }
    EXPECT_EQ(answer->get_header_value("Content-Range"), one.content_range) << one.range;
  }
  // A route's answer is never cut.
  auto pong = client().Get("/ping", {{"Range", "bytes=0-1"}});
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status, 200);
  EXPECT_EQ(pong->body, R"({"pong":true})");
}

// A client socket with a receive limit, so that a server that never answers
// fails the test instead of hanging it.
int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{30, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

bool send_text(int sock, const std::string& text) {
  return ::send(sock, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string read_to_end(int sock) {
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(sock, buffer, sizeof(buffer), 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

constexpr const char* kOpenHead = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";

class SlowHeadTest : public HttpServerTest {
 protected:
  void adjust(HttpServerOptions& options) override {
    options.head_timeout = std::chrono::milliseconds(milliseconds);
    options.max_heads_in_progress = 2;
  }
  int milliseconds = 60000;
};

class HeadDeadlineTest : public SlowHeadTest {
 protected:
  HeadDeadlineTest() { milliseconds = 300; }
};

// A header line now and then keeps every single read within its time-out;
// the head as a whole still has to arrive in time.
TEST_F(HeadDeadlineTest, AHeadSentALineAtATimeIsCutOffAt408) {
  const int sock = connect_to(port);
  ASSERT_GE(sock, 0);
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    if (!send_text(sock, kOpenHead))
      return;
    for (int line = 0; line < 90 && !answered.load(); ++line) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!send_text(sock, "X-Slow-" + std::to_string(line) + ": 1\r\n"))
        return;
    }
  });
  const std::string answer = read_to_end(sock);
  answered = true;
  trickle.join();
  ::close(sock);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 408 Request Timeout") << answer;
  EXPECT_NE(answer.find("The request headers took too long to arrive."), std::string::npos);
  EXPECT_EQ(routes_run, 0);
  // A client that sends its head at once is unaffected.
  auto pong = client().Get("/ping");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->status, 200);
}

TEST_F(SlowHeadTest, BeyondTheBoundTheOldestHeadIsEndedFirst) {
  int socks[3];
  for (int i = 0; i < 3; ++i) {
    socks[i] = connect_to(port);
    ASSERT_GE(socks[i], 0);
    ASSERT_TRUE(send_text(socks[i], kOpenHead));
    if (i < 2) {
      ASSERT_TRUE(
          testing::wait_for([&] { return server->heads_in_progress() == std::size_t(i + 1); }));
    }
  }
  // The third made room by ending the first.
  EXPECT_EQ(status_line(read_to_end(socks[0])), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(server->heads_in_progress(), 2u);
  for (int i : {1, 2}) {
    ASSERT_TRUE(send_text(socks[i], "Connection: close\r\n\r\n"));
    EXPECT_EQ(status_line(read_to_end(socks[i])), "HTTP/1.1 200 OK") << i;
  }
  for (const int sock : socks)
    ::close(sock);
  EXPECT_EQ(routes_run, 2);
  EXPECT_EQ(server->heads_in_progress(), 0u);
  // An idle kept-alive connection is not sending a head: it takes no room.
  auto kept = client();
  ASSERT_TRUE(kept.Get("/ping"));
  EXPECT_TRUE(testing::wait_for([&] { return server->heads_in_progress() == 0; }));
}

// Requests sent back to back on one connection are answered in order; HEAD
// has the GET's headers and no body; HTTP/1.0 ends the connection unless it
// asks to keep it.
TEST_F(HttpServerTest, PipelinedRequestsAnswerInOrderAndHttp10Closes) {
  const int sock = connect_to(port);
  ASSERT_GE(sock, 0);
  ASSERT_TRUE(send_text(sock,
                        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi"
                        "HEAD /ping HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n"
                        "GET /ping HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string answers = read_to_end(sock);
  ::close(sock);
  const std::string pong = R"({"pong":true})";
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n" + pong +
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
      R"({"body":"hi"})"
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
      "Connection: keep-alive\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
      "Connection: close\r\n\r\n" +
      pong;
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(routes_run, 4);
}

// Blocking routes the test holds, on a pool of two workers with room for
// one more request to wait; a fast read; a stream whose provider waits.
class HttpServerConcurrency : public ::testing::Test {
 protected:
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int inside = 0;
  std::atomic<int> streaming{0};
  std::unique_ptr<HttpServer> server;
  int port = 0;

  void SetUp() override {
    HttpServerOptions options;
    options.name = "Test server";
    options.max_body_bytes = 1000;
    options.max_body_wire_bytes = 2000;
    options.max_workers = 2;
    options.max_waiting = 1;
    options.max_streams = 2;
    server = std::make_unique<HttpServer>(std::move(options));
    server->add_route(
        HttpMethod::kGet, "/status",
        [](const RouteRequest&, httplib::Response& response) {
          send_json(response, 200, {{"ok", true}});
        },
        HttpRouteKind::kFast);
    server->add_route(HttpMethod::kPost, "/hold",
                      [this](const RouteRequest&, httplib::Response& response) {
                        std::unique_lock lock(mutex);
                        ++inside;
                        changed.notify_all();
                        changed.wait(lock, [&] { return released; });
                        send_json(response, 200, {{"held", true}});
                      });
    server->add_route(
        HttpMethod::kGet, "/events",
        [this](const RouteRequest&, httplib::Response& response) {
          response.set_chunked_content_provider("text/event-stream",
                                                [this](std::size_t, httplib::DataSink& sink) {
                                                  if (!sink.write("data: 1\n\n", 9))
                                                    return false;
                                                  ++streaming;
                                                  std::unique_lock lock(mutex);
                                                  // Waits for the next event, as an event stream
                                                  // does.
                                                  changed.wait(lock, [&] { return released; });
                                                  sink.done();
                                                  return true;
                                                });
        },
        HttpRouteKind::kFast);
    ApiListener listener = ApiListener::open("127.0.0.1", 0);
    ASSERT_TRUE(listener.valid()) << listener.error();
    port = listener.port();
    ASSERT_TRUE(server->start(std::move(listener)));
  }
  void TearDown() override {
    release();
    EXPECT_TRUE(server->stop(std::chrono::seconds(10)));
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  int held() {
    std::lock_guard lock(mutex);
    return inside;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    return c;
  }
  bool status_answers() const {
    auto answer = client().Get("/status");
    return answer && answer->status == 200 && answer->body == R"({"ok":true})";
  }
};

TEST_F(HttpServerConcurrency, AFullPoolQueuesOneThenRefusesWhileFastReadsGoOn) {
  std::vector<std::thread> holders;
  std::atomic<int> answered{0};
  for (int i = 0; i < 3; ++i) {
    holders.emplace_back([&] {
      auto answer = client().Post("/hold", "", "text/plain");
      if (answer && answer->status == 200)
        ++answered;
    });
  }
  // Two run, the third waits its turn.
  ASSERT_TRUE(testing::wait_for([&] { return held() == 2 && server->blocking_requests() == 3; }));
  EXPECT_TRUE(status_answers());

  auto refused = client().Post("/hold", "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(
      refused->body,
      _result(false, "Test server is busy with other requests; try again in a moment.").dump());
  EXPECT_TRUE(status_answers());
  EXPECT_EQ(held(), 2);
  EXPECT_EQ(answered.load(), 0);

  release();
  for (auto& holder : holders)
    holder.join();
  EXPECT_EQ(answered.load(), 3);
  EXPECT_EQ(held(), 3);
}

// The first bytes of a stream, once they came.
std::string read_until(int sock, const std::string& wanted) {
  std::string seen;
  char buffer[4096];
  while (seen.find(wanted) == std::string::npos) {
    const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST_F(HttpServerConcurrency, StreamsTakeNoWorkerAreBoundedAndEndWithTheirProvider) {
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  int streams[2];
  for (int& sock : streams) {
    sock = connect_to(port);
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(send_text(sock, request));
    const std::string head = read_until(sock, "data: 1");
    EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK") << head;
    EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  }
  ASSERT_TRUE(testing::wait_for([&] { return streaming.load() == 2; }));
  EXPECT_EQ(server->open_streams(), 2u);

  // Both workers are still free for blocking requests.
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i)
    holders.emplace_back([&] { client().Post("/hold", "", "text/plain"); });
  ASSERT_TRUE(testing::wait_for([&] { return held() == 2; }))
      << held() << " held, " << server->blocking_requests() << " blocking";

  const int third = connect_to(port);
  ASSERT_GE(third, 0);
  ASSERT_TRUE(send_text(third, request));
  const std::string refused = read_to_end(third);
  ::close(third);
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  EXPECT_NE(refused.find("Test server has too many event streams open; try again in a moment."),
            std::string::npos);
  EXPECT_TRUE(status_answers());

  release();
  for (auto& holder : holders)
    holder.join();
  // The provider's end ends the stream: the last chunk, then the close.
  for (const int sock : streams) {
    EXPECT_NE(read_to_end(sock).find("0\r\n\r\n"), std::string::npos);
    ::close(sock);
  }
  EXPECT_TRUE(testing::wait_for([&] { return server->open_streams() == 0; }));
}

}  // namespace
}  // namespace beaconry
