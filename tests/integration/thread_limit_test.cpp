// The program under a limit on threads (a task limit from prlimit, a cgroup
// or a service manager): every place that starts one reports the failure,
// and the server refuses only what needs a thread of its own (a stream).
//
// The limit is set in a child process. RLIMIT_NPROC counts the threads of
// the whole user and does not apply to root, so a child run by root first
// becomes a user of its own; a limit of one task, below what the child
// already runs, then refuses every new thread, whoever runs the tests.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "api_test_fixture.h"
#include "http_server/http_server.h"
#include "http_server/json_answer.h"
#include "net/websocket_client.h"
#include "platform/thread_start.h"
#include "stream_services/oauth_loopback.h"

namespace beaconry::testing {
namespace {

// Runs `body` in a child process; its report, "" when every check held.
// The child ends with status 0 whatever the report: an abort fails the test.
std::string in_child(const std::function<std::string()>& body, int& status) {
  int fds[2];
  if (::pipe(fds) != 0)
    return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    if (::geteuid() == 0) {
      const uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 4000);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        report = "could not become a user of its own";
    }
    // In the program a throw here would end the process; gtest would catch it.
    try {
      if (report.empty())
        report = body();
    } catch (const std::exception& error) {
      report += std::string("threw: ") + error.what();
    }
    for (std::size_t sent = 0; sent < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + sent, report.size() - sent);
      if (n <= 0)
        break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &status, 0);
  return report;
}

bool limit_threads(bool limited) {
  static rlimit saved{};
  if (!limited)
    return ::setrlimit(RLIMIT_NPROC, &saved) == 0;
  if (::getrlimit(RLIMIT_NPROC, &saved) != 0)
    return false;
  rlimit lowered = saved;
  lowered.rlim_cur = 1;
  return ::setrlimit(RLIMIT_NPROC, &lowered) == 0;
}

std::string ping(int port) {
  return raw_request(port, "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

TEST(ThreadLimit, EveryThreadStartFailsSoftlyAndTheServerRefusesOnlyTheStream) {
  int status = 0;
  const std::string report = in_child(
      [] {
        std::string failures;
        const auto check = [&](bool held, const std::string& what) {
          if (!held)
            failures += what + "\n";
        };
        std::vector<std::string> logged;
        HttpServerOptions options;
        options.name = "Test server";
        options.max_body_bytes = 1000;
        options.max_body_wire_bytes = 2000;
        options.log = [&](const std::string& line) { logged.push_back(line); };
        HttpServer server(options);
        server.add_route(HttpMethod::kGet, "/ping", [](const RouteRequest&, httplib::Response& r) {
          send_json(r, 200, {{"pong", true}});
        });
        // A stream is answered on a thread of its own.
        server.add_route(HttpMethod::kGet, "/events",
                         [](const RouteRequest&, httplib::Response& r) {
                           r.set_chunked_content_provider("text/event-stream",
                                                          [](std::size_t, httplib::DataSink& sink) {
                                                            sink.write("data: 1\n\n", 9);
                                                            sink.done();
                                                            return true;
                                                          });
                         });
        ApiListener listener = ApiListener::open("127.0.0.1", 0);
        const int port = listener.port();
        if (!server.start(std::move(listener)))
          return std::string("the server did not start before the limit");
        check(status_line(ping(port)) == "HTTP/1.1 200 OK", "served before the limit");

        if (!limit_threads(true))
          return std::string("could not set the limit");
        // Plain requests need no new thread: the loop and the worker it has
        // go on answering them.
        check(status_line(ping(port)) == "HTTP/1.1 200 OK", "served within the limit");
        for (int i = 0; i < 3; ++i) {
          const std::string answer = raw_request(
              port, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
          check(status_line(answer) == "HTTP/1.1 503 Service Unavailable", "refused: " + answer);
          check(answer.find("Test server has too many connections open") != std::string::npos,
                "refusal's sentence: " + answer);
        }
        check(logged.size() == 1 && logged[0] ==
                                        "Test server refuses new connections: no "
                                        "thread could be started for one.",
              "logged once");

        WebSocketClient socket;
        const std::string error = socket.connect("ws://127.0.0.1:" + std::to_string(port) + "/");
        check(error.find(NO_THREAD_REASON) != std::string::npos, "websocket connect: " + error);

        HttpServer second(options);
        ApiListener second_listener = ApiListener::open("127.0.0.1", 0);
        const int second_port = second_listener.port();
        check(!second.start(std::move(second_listener)), "a second server cannot start");
        check(connect_loopback(second_port) < 0, "its listener is closed");

        check(!start_detached([] {}), "start_detached reports the failure");
        auto later = async_or_inline([] { return 42; });
        check(later.get() == 42, "async_or_inline answers on the caller's thread");

        if (!limit_threads(false))
          return failures + "could not lift the limit\n";
        const std::string streamed = raw_request(
            port, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        check(status_line(streamed) == "HTTP/1.1 200 OK" &&
                  streamed.find("data: 1") != std::string::npos,
              "streams again once threads are free: " + streamed);
        server.stop(std::chrono::seconds(5));
        return failures;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "");
}

// The sign-in listener's accepting thread is the one thread left: the
// callback is served on it rather than by a pool that cannot start.
TEST(ThreadLimit, ASignInListenerWithOneThreadLeftStillTakesTheCallback) {
  int status = 0;
  const std::string report = in_child(
      [] {
        const auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                         std::filesystem::directory_iterator());
        rlimit limit{};
        ::getrlimit(RLIMIT_NPROC, &limit);
        limit.rlim_cur = static_cast<rlim_t>(tasks + 1);
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
          return std::string("could not set the limit");
        OAuthLoopbackListener listener("expected-state");
        // Where the user runs other processes, not even that one thread starts.
        if (!listener.listening())
          return std::string();
        const std::string answer =
            raw_request(listener.port(),
                        "GET /?state=expected-state&code=the-code HTTP/1.1\r\nHost: "
                        "127.0.0.1\r\nConnection: close\r\n\r\n");
        const OAuthCallback callback = listener.wait();
        std::string failures;
        if (status_line(answer) != "HTTP/1.1 200 OK")
          failures += "callback answered: " + answer + "\n";
        if (callback.outcome != OAuthCallback::Outcome::kCode || callback.code != "the-code")
          failures += "the code was not taken\n";
        return failures;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace beaconry::testing
