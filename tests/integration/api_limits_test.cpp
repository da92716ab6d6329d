// What a hostile or broken local client may send: every limit of the request
// reader, over real sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>
#include <filesystem>
#include <thread>
#include <vector>

#include "api_test_fixture.h"
#include "model/profile_record.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using ApiLimitsTest = ApiTest;

void send_all(int sock, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    const ssize_t n = ::send(sock, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<std::size_t>(n);
  }
}

// Everything the server sends until it closes.
std::string read_to_end(int sock) {
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(sock, buffer, sizeof(buffer), 0)) > 0;)
    answer.append(buffer, n);
  return answer;
}

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

Json body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? Json() : Json::parse(answer.substr(at + 4), nullptr, false);
}

TEST_F(ApiLimitsTest, DeepJsonIsRefusedOnEveryRouteAndPlainTextStillCounts) {
  const std::string deep = R"({"title":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
  auto http = client();
  for (const char* path :
       {"/title", "/ui/save-profile", "/ui/apply-values", "/stream-key/set", "/obs/settings"}) {
    const auto answer = http.Post(path, deep, "application/json");
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 400) << path;
    EXPECT_EQ(json_of(answer), _result(false, "The request body nests deeper than 256 levels."))
        << path;
  }
  EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);

  // Not JSON at all, under a JSON type: the whole body is the value.
  const auto plain = http.Post("/title", "{date} Sunday", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(state.working_copy().title_template, "{date} Sunday");
}

TEST_F(ApiLimitsTest, ChunkedBodyBeyondTheLimitIsRefused) {
  const int sock = connect_loopback(server->port(), 10);
  ASSERT_GE(sock, 0);
  std::thread sender([sock] {
    send_all(sock,
             "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
             "Transfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    for (std::size_t sent = 0; sent <= API_MAX_BODY_BYTES; sent += 0x100000)
      send_all(sock, chunk);
    send_all(sock, "0\r\n\r\n");
  });
  const std::string answer = read_to_end(sock);
  sender.join();
  ::close(sock);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 413 Payload Too Large") << answer.substr(0, 200);
  EXPECT_EQ(body_of(answer), _result(false, "The request body is too large."));
  EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
}

TEST_F(ApiLimitsTest, CompressedBodiesAreRefused) {
  auto http = client();
  for (const char* encoding : {"gzip", "br", "deflate"}) {
    const auto answer =
        http.Post("/title", {{"Content-Encoding", encoding}}, "not really packed", "text/plain");
    ASSERT_TRUE(answer) << encoding;
    EXPECT_EQ(answer->status, 415) << encoding;
    EXPECT_EQ(json_of(answer)["ok"], false);
  }
  EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
}

TEST_F(ApiLimitsTest, FormBodiesHaveTheSameLimitAsAnyBody) {
  // Well past the library's own 8 KiB form limit; the title itself stays
  // within the title's length limit.
  const std::string title(4000, 'a');
  const std::string padding(20000, 'p');
  auto http = client();
  const auto answer = http.Post("/title", "title=" + title + "&note=" + padding,
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(state.working_copy().title_template, title);

  // A real multipart form still gives its text fields.
  httplib::MultipartFormDataItems items = {{"title", "From a form", "", ""}};
  const auto multipart = http.Post("/title", items);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 200) << multipart->body;
  EXPECT_EQ(state.working_copy().title_template, "From a form");
}

TEST_F(ApiLimitsTest, ApiAnswersIgnoreRangesAndFilesTakeOne) {
  auto http = client();
  const auto whole = http.Get("/profiles");
  ASSERT_TRUE(whole);
  std::string many = "bytes=0-";
  for (int i = 0; i < 100; ++i)
    many += ",0-";
  const auto ranged = http.Get("/profiles", {{"Range", many}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_EQ(ranged->body, whole->body);

  const std::string page = "<!doctype html><title>dashboard</title>";
  struct Case {
    const char* range;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-4", 206, page.substr(0, 5)},
      {"bytes=-5", 206, page.substr(page.size() - 5)},
      {"bytes=0-1,3-4", 200, page},
  };
  for (const auto& c : cases) {
    const auto answer = http.Get("/index.html", {{"Range", c.range}});
    ASSERT_TRUE(answer) << c.range;
    EXPECT_EQ(answer->status, c.status) << c.range;
    EXPECT_EQ(answer->body, c.body) << c.range;
  }
  const auto beyond = http.Get("/index.html", {{"Range", "bytes=9999-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

TEST_F(ApiLimitsTest, TooManyOrTooLargeHeadersAnswer431) {
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  const std::string large = "X-Large: " + std::string(70 * 1024, 'a') + "\r\n";
  for (const std::string& headers : {many, large}) {
    const std::string answer = raw_request(
        server->port(), "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(body_of(answer), _result(false, "The request headers are too large."));
  }
  // A browser's worth of headers is fine.
  std::string normal;
  for (int i = 0; i < 40; ++i)
    normal += "X-Normal-" + std::to_string(i) + ": value\r\n";
  const std::string answer =
      raw_request(server->port(), "GET /ui/instance HTTP/1.1\r\nHost: 127.0.0.1\r\n" + normal +
                                      "Connection: close\r\n\r\n");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
}

TEST_F(ApiLimitsTest, TwoHostHeadersAreRefused) {
  const std::string answer =
      raw_request(server->port(),
                  "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"
                  "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nHi");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(body_of(answer)["ok"], false);
  EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
}

// A body the server does not read (a refused request's, a GET's) is never
// read as a request of its own: that would let another web page's post
// through the Origin check.
TEST_F(ApiLimitsTest, UnreadBodyIsNotServedAsARequest) {
  const std::string inner =
      "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
      "Content-Length: 8\r\n\r\nSmuggled";
  const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n";
  struct Case {
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
       "Content-Type: text/plain\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"GET /ui/instance HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    const int sock = connect_loopback(server->port(), 10);
    ASSERT_GE(sock, 0);
    send_all(sock, c.head + length + inner);
    const std::string answer = read_to_end(sock);
    ::close(sock);
    EXPECT_EQ(status_line(answer), c.status);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
  }
}

// A body framed two ways is read one way here and maybe another by whatever
// stands between the client and the program; the request hidden in it must
// never run.
TEST_F(ApiLimitsTest, AmbiguousFramingAnswers400AndClosesBeforeAnyHiddenRequest) {
  const std::string inner =
      "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
      "Content-Length: 8\r\n\r\nSMUGGLED";
  const std::string head =
      "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n";
  const std::string inner_length = std::to_string(inner.size());
  const std::string cases[] = {
      // The chunked body ends at once; the length covers the hidden request.
      head + "Content-Length: " + std::to_string(5 + inner.size()) +
          "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner,
      head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + inner,
      head + "Content-Length: 0\r\nContent-Length: " + inner_length + "\r\n\r\n" + inner,
      head + "Content-Length: 0, " + inner_length + "\r\n\r\n" + inner,
      head + "Content-Length: -1\r\n\r\n" + inner,
      head + "Content-Length: +0\r\n\r\n" + inner,
      head + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + inner,
      head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n" + inner,
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(head.size(), 60));
    const int sock = connect_loopback(server->port(), 10);
    ASSERT_GE(sock, 0);
    send_all(sock, request);
    const std::string answer = read_to_end(sock);
    ::close(sock);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(body_of(answer), _result(false, "The request could not be read."));
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
  }
  // The same length twice says one thing.
  const std::string answer =
      raw_request(server->port(),
                  head + "Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\nHi");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_EQ(state.working_copy().title_template, "Hi");
}

// The limit is the process's, so the server here starts after it is lowered;
// descriptors of /dev/null stand in for a crowd of open connections.
TEST(ApiDescriptorLimitTest, ConnectionsNearTheLimitAreRefusedOnceLoggedAndTheServerGoesOn) {
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  BeaconryState state{
      StateOptions{dir / "data", &logger, std::make_shared<MemoryCredentialBackend>()}};
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0 && filler.size() < 100000;) {
    filler.push_back(fd);
    if (fd > 200)
      break;
  }
  const long limit = filler.back() + 300;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  {
    CompanionApiServer server(state, "127.0.0.1", 0, dir / "web");
    ASSERT_TRUE(server.start().ok);
    const auto instance = [&] {
      return raw_request(
          server.port(),
          "GET /ui/instance HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    };
    // Fill the table to 40 short of the limit: new connections are refused,
    // and the rest is left for the program's own files. A descriptor freed
    // meanwhile (a connection closing) is filled on the next round.
    const auto fill = [&] {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
        filler.push_back(fd);
        if (fd >= limit - 40)
          return;
      }
    };
    int refusals = 0;
    EXPECT_TRUE(wait_for([&] {
      fill();
      const std::string answer = instance();
      if (status_line(answer) == "HTTP/1.1 503 Service Unavailable" &&
          body_of(answer)["ok"] == false) {
        // The refusal names the program as its window does.
        EXPECT_EQ(body_of(answer)["message"],
                  "Orvane Beaconry has too many connections open; try again in a moment.");
        ++refusals;
      }
      return refusals == 3;
    }));
    for (const int fd : filler)
      ::close(fd);
    filler.clear();
    EXPECT_TRUE(wait_for([&] { return status_line(instance()) == "HTTP/1.1 200 OK"; }));
    server.stop();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const std::string log = read_file(dir / "beaconry.log");
  const std::string line = "refuses new connections";
  const std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once per spell";
}

// With every descriptor taken, the encoder probe fails its probes and goes
// on; it must not end the program.
TEST(ApiDescriptorLimitTest, StatusProbeSurvivesWhenNoDescriptorIsLeft) {
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  std::atomic<long> cycles{0};
  StateOptions options{dir / "data", &logger, std::make_shared<MemoryCredentialBackend>()};
  options.probe.cycle_pause = std::chrono::milliseconds(10);
  options.probe.vmix_timeout = 0.2;
  options.probe.after_cycle = [&](long cycle) { cycles = cycle; };
  BeaconryState state{options};
  ASSERT_TRUE(is_truthy(state.set_obs_settings(Json{{"enabled", true}})["ok"]));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) {
    filler.push_back(fd);
    if (fd > 200)
      break;
  }
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(filler.back() + 50);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The sanitizers' runtime needs descriptors to check a type it meets for
  // the first time: the probe runs a cycle, and the error it will meet is
  // thrown once, before the table is full.
  state.get_status();
  ASSERT_TRUE(wait_for([&] { return cycles.load() >= 1; }));
  try {
    boost::throw_exception(boost::system::system_error(
        boost::system::error_code(EMFILE, boost::system::system_category()), "warm-up"));
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("warm-up"), std::string::npos);
  }
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
    filler.push_back(fd);
  const long start = cycles.load();
  const bool probed = wait_for([&] { return cycles.load() >= start + 3; });
  for (const int fd : filler)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(probed);
}

}  // namespace
}  // namespace beaconry::testing
