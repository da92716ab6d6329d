// The server itself: lifecycle, the single-port rule, static files, the
// method rule, the Host/Origin guard and one thread per request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api_test_fixture.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

class ApiServerTest : public ApiTest {};

TEST_F(ApiServerTest, LifecycleAndTheSinglePortRule) {
  const int port = server->port();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(server->is_running());
  EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(port));

  const OkMessage again = server->start();
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.message, "Stream Deck API already running at " + server->base_url());
  EXPECT_EQ(server->port(), port);

  CompanionApiServer second(state, "127.0.0.1", port, web);
  const OkMessage refused = second.start();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "Could not start the Stream Deck API on " + server->base_url() +
                                 ": Address already in use");
  EXPECT_FALSE(second.is_running());
  // The first keeps all the traffic.
  const auto still = client().Get("/ui/instance");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);

  server->stop();
  EXPECT_FALSE(server->is_running());
  server->stop();
  EXPECT_FALSE(client().Get("/ui/instance"));

  // The port is free again at once.
  const OkMessage restarted = second.start();
  EXPECT_TRUE(restarted.ok) << restarted.message;
  EXPECT_EQ(restarted.message, "Stream Deck API running at " + second.base_url());
  second.stop();
}

TEST_F(ApiServerTest, StaticFilesComeOnlyFromTheWebFolder) {
  write_file(web / "app.js", "console.log(1);");
  write_file(web / "css" / "site.css", "body{}");
  write_file(dir / "secret.txt", "outside the web folder");
  std::filesystem::create_symlink(dir / "secret.txt", web / "link.txt");
  auto http = client();

  const auto index = http.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, read_file(web / "index.html"));
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");

  const auto script = http.Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "console.log(1);");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  const auto style = http.Get("/css/site.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->get_header_value("Content-Type"), "text/css; charset=utf-8");

  for (const char* path : {"/no-such-file.js", "/link.txt", "/title"}) {
    SCOPED_TRACE(path);
    const auto missing = http.Get(path);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(json_of(missing)["ok"], false);
  }
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/css/..%2f..%2fsecret.txt", "/..%5csecret.txt"}) {
    SCOPED_TRACE(target);
    const std::string answer = raw_request(
        server->port(),
        std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.find("outside the web folder"), std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), std::string::npos) << answer;
  }
}

TEST_F(ApiServerTest, MethodWithoutRouteAnswers405WithAllow) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  auto http = client();
  for (const Case& c :
       {Case{"POST", "/profiles", "GET, HEAD"}, Case{"PUT", "/title", "POST"},
        Case{"DELETE", "/ui/logs", "GET, HEAD"}, Case{"POST", "/index.html", "GET, HEAD"},
        Case{"POST", "/no-such-route", "GET, HEAD"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.body = "x";
    request.set_header("Content-Type", "text/plain");
    const auto answer = http.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);
    EXPECT_EQ(answer->get_header_value("Allow"), c.allow);
    EXPECT_EQ(json_of(answer)["ok"], false);
  }
}

TEST_F(ApiServerTest, ForeignHostAndOriginAreRefusedBeforeAnyRoute) {
  const std::string port = std::to_string(server->port());
  struct Case {
    const char* name;
    std::string method;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"companion", "POST", {{"Host", "127.0.0.1:" + port}}, 200},
      {"localhost any port", "POST", {{"Host", "LOCALHOST:1"}}, 200},
      {"ipv6 loopback", "POST", {{"Host", "[::1]:" + port}}, 200},
      {"dashboard's own origin", "POST", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"own origin by name", "POST", {{"Origin", "http://localhost:" + port}}, 200},
      {"own origin over IPv6", "POST", {{"Origin", "http://[::1]:" + port}}, 200},
      {"IPv6 loopback, other port", "POST", {{"Origin", "http://[::1]:1"}}, 403},
      {"rebinding host", "POST", {{"Host", "evil.example:" + port}}, 421},
      {"look-alike host", "POST", {{"Host", "127.0.0.1.evil.example"}}, 421},
      {"host with junk port", "GET", {{"Host", "localhost:80x"}}, 421},
      {"rebinding read", "GET", {{"Host", "evil.example"}}, 421},
      {"foreign origin", "POST", {{"Origin", "https://evil.example"}}, 403},
      {"own host, other port", "POST", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"opaque origin", "POST", {{"Origin", "null"}}, 403},
      {"foreign origin may read", "GET", {{"Origin", "https://evil.example"}}, 200},
  };
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = state.working_copy().title_template;
    const std::string title = std::string("Title by ") + c.name;
    const auto answer = c.method == "GET" ? http.Get("/profiles", c.headers)
                                          : http.Post("/title", c.headers, title, "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    const Json body = json_of(answer);
    EXPECT_EQ(body["ok"], c.status == 200);
    if (c.method == "POST") {
      EXPECT_EQ(state.working_copy().title_template, c.status == 200 ? title : before);
    }
    if (c.status != 200) {
      EXPECT_FALSE(body["message"].get<std::string>().empty());
    }
    if (c.status == 421) {
      EXPECT_EQ(body["message"],
                "Request refused: Orvane Beaconry only answers requests addressed to 127.0.0.1 "
                "or localhost.");
    }
  }
  // A request with no Host at all.
  const std::string bare = raw_request(server->port(), "GET /profiles HTTP/1.0\r\n\r\n");
  EXPECT_EQ(bare.rfind("HTTP/1.1 421", 0), 0u) << bare;
}

TEST_F(ApiServerTest, PostWithoutABodyIsAnsweredAtOnce) {
  // No Content-Length and no Transfer-Encoding: the request has no body.
  const std::string answer =
      raw_request(server->port(),
                  "POST /profile/select HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_NE(answer.find("Profile name is required."), std::string::npos) << answer;
}

TEST_F(ApiServerTest, ConcurrencyStatusAnswersWhileFiftyRequestsAreBlocked) {
  constexpr int kBlocked = 50;
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;
  std::atomic<int> inside{0};
  state.set_window_show_callback([&] {
    ++inside;
    std::unique_lock lock(mutex);
    released_signal.wait(lock, [&] { return released; });
  });

  std::vector<std::thread> blocked;
  std::atomic<int> restored{0};
  for (int i = 0; i < kBlocked; ++i) {
    blocked.emplace_back([&] {
      const auto answer = client().Post("/ui/show-window");
      if (answer && json_of(answer)["message"] == "Window restored.")
        ++restored;
    });
  }
  ASSERT_TRUE(wait_for([&] { return inside.load() == kBlocked; }));

  // Answered while every one of the others is still held inside the operation.
  const auto status = client().Get("/ui/instance");
  const int finished_meanwhile = restored.load();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_signal.notify_all();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(json_of(status)["has_window"], true);
  EXPECT_EQ(finished_meanwhile, 0);
  for (auto& thread : blocked)
    thread.join();
  EXPECT_EQ(restored.load(), kBlocked);
}

// One request to [::1]:port, as a browser on the dashboard's IPv6 origin sends it.
std::string ipv6_request(int port, const std::string& path) {
  const int sock = ::socket(AF_INET6, SOCK_STREAM, 0);
  timeval limit{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof(buffer), 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sock);
  return answer;
}

// The classic dashboard's host setting: any loopback name serves 127.0.0.1,
// where the Stream Deck points, and the IPv6 loopback as well when it names that.
TEST(ApiLoopbackHostTest, EveryLoopbackNameServes127001AndIpv6OnlyWhenNamed) {
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  BeaconryState state{
      StateOptions{dir / "data", &logger, std::make_shared<MemoryCredentialBackend>()}};
  const bool have_ipv6 = ApiListener::open("::1", 0).valid();
  struct Case {
    const char* host;
    bool ipv6;
    const char* shown;
  };
  for (const Case& c : {Case{"127.0.0.1", false, "127.0.0.1"}, Case{"localhost", true, "localhost"},
                        Case{"::1", true, "[::1]"}, Case{"[::1]", true, "[::1]"}}) {
    SCOPED_TRACE(c.host);
    CompanionApiServer server(state, c.host, 0, dir / "web");
    const OkMessage started = server.start();
    ASSERT_TRUE(started.ok) << started.message;
    const std::string url = std::string("http://") + c.shown + ":" + std::to_string(server.port());
    EXPECT_EQ(server.base_url(), url);
    EXPECT_EQ(started.message, "Stream Deck API running at " + url);
    const std::string v4 = raw_request(
        server.port(), "GET /ui/instance HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(v4.rfind("HTTP/1.1 200", 0), 0u) << v4;
    if (have_ipv6) {
      const std::string v6 = ipv6_request(server.port(), "/ui/instance");
      if (c.ipv6) {
        EXPECT_EQ(v6.rfind("HTTP/1.1 200", 0), 0u) << v6;
      } else {
        EXPECT_EQ(v6, "");
      }
    }
    EXPECT_TRUE(server.stop());
    // Both sockets are closed with the server.
    EXPECT_EQ(raw_request(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
    if (have_ipv6 && c.ipv6) {
      EXPECT_EQ(ipv6_request(server.port(), "/ui/instance"), "");
    }
  }
}

}  // namespace
}  // namespace beaconry::testing
