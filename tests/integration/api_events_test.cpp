// GET /events over a real socket: what a dashboard is told, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_test_fixture.h"
#include "platform/environment.h"

namespace beaconry::testing {
namespace {

struct SseEvent {
  std::string name;  // "comment" for a comment line
  std::string data;
  Json json() const { return Json::parse(data, nullptr, false); }
};

// Splits the stream into its events as they arrive.
class SseParser {
 public:
  void feed(const char* data, std::size_t size) {
    buffer_.append(data, size);
    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      SseEvent event{"message", ""};
      std::size_t start = 0;
      while (start <= block.size()) {
        std::size_t stop = block.find('\n', start);
        if (stop == std::string::npos)
          stop = block.size();
        const std::string line = block.substr(start, stop - start);
        if (line.rfind("event: ", 0) == 0)
          event.name = line.substr(7);
        else if (line.rfind("data: ", 0) == 0)
          event.data += line.substr(6);
        else if (line.rfind(": ", 0) == 0)
          event = {"comment", line.substr(2)};
        else if (line.rfind("retry: ", 0) == 0)
          event = {"retry", line.substr(7)};
        start = stop + 1;
      }
      events.push_back(event);
    }
  }
  std::vector<SseEvent> events;

 private:
  std::string buffer_;
};

using Until = std::function<bool(const std::vector<SseEvent>&)>;

struct StreamRead {
  int status = 0;
  std::string content_type;
  std::vector<SseEvent> events;
  std::string body;  // a refusal's JSON
};

// Reads /events until `until` holds for the events so far, or the stream ends.
StreamRead read_events(int port, const Until& until, httplib::Headers headers = {}) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  SseParser parser;
  StreamRead read;
  std::string body;
  const auto result = client.Get(
      "/events", headers,
      [&](const httplib::Response& response) {
        read.status = response.status;
        read.content_type = response.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (read.status != 200) {
          read.body.append(data, size);
          return true;
        }
        parser.feed(data, size);
        return !until(parser.events);
      });
  read.events = parser.events;
  if (result && read.status == 0)
    read.status = result->status;
  return read;
}

const SseEvent* find_event(const std::vector<SseEvent>& events, const std::string& name,
                           const std::function<bool(const Json&)>& match = {}) {
  for (const SseEvent& event : events) {
    if (event.name == name && (!match || match(event.json())))
      return &event;
  }
  return nullptr;
}

using ApiEvents = ApiTest;
// Many readers and a stop on threads of their own: run under TSan too.
using ApiEventsConcurrency = ApiTest;

TEST_F(ApiEvents, AChangeMadeThroughTheApiReachesAnOpenStreamAsStateAndLog) {
  bool changed = false;
  const StreamRead read = read_events(server->port(), [&](const std::vector<SseEvent>& events) {
    // Only once the stream has shown the state as it was.
    if (!changed && find_event(events, "state")) {
      changed = true;
      auto c = client();
      const auto posted = c.Post("/title", "Told, not asked", "text/plain");
      EXPECT_TRUE(posted && posted->status == 200);
    }
    return find_event(events, "state",
                      [](const Json& shown) {
                        return shown.value("title_template", "") == "Told, not asked";
                      }) != nullptr &&
           find_event(events, "log", [](const Json& line) {
             return line.value("text", "").find("Saved profile") != std::string::npos;
           }) != nullptr;
  });
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "text/event-stream");
  ASSERT_GE(read.events.size(), 2u);
  // The reconnection delay comes first, then the whole dashboard state.
  EXPECT_EQ(read.events[0].name, "retry");
  ASSERT_EQ(read.events[1].name, "state");
  const Json first = read.events[1].json();
  EXPECT_EQ(first["ok"], true);
  EXPECT_NE(first["title_template"], "Told, not asked");
  for (const char* key : {"live_status", "network", "appearance", "profile_names"})
    EXPECT_TRUE(first.contains(key)) << key;
  const SseEvent* line = find_event(read.events, "log");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->json().contains("time"));
}

TEST_F(ApiEvents, EachNewLogLineReachesTheStreamInOrder) {
  bool logged = false;
  const StreamRead read = read_events(server->port(), [&](const std::vector<SseEvent>& events) {
    if (!logged && find_event(events, "state")) {
      logged = true;
      state.log("first line");
      state.log("second line\nwith a break");
    }
    return find_event(events, "log", [](const Json& line) {
             return line.value("text", "").rfind("second line", 0) == 0;
           }) != nullptr;
  });
  std::vector<std::string> texts;
  for (const SseEvent& event : read.events) {
    if (event.name == "log")
      texts.push_back(event.json().value("text", ""));
  }
  ASSERT_GE(texts.size(), 2u);
  // Only what was logged after the stream opened, as the log shows it.
  EXPECT_EQ(texts[texts.size() - 2], "first line");
  EXPECT_EQ(texts.back(), "second line\\nwith a break");
}

TEST_F(ApiEventsConcurrency, TheSeventeenthStreamIsRefusedWithASentence) {
  // Sixteen readers, each holding its stream open on a thread of its own
  // until told to stop.
  std::atomic<bool> release{false};
  std::atomic<int> streaming{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i) {
    readers.emplace_back([&] {
      bool counted = false;
      read_events(server->port(), [&](const std::vector<SseEvent>& events) {
        if (!counted && find_event(events, "state")) {
          counted = true;
          ++streaming;
          streaming.notify_all();
        }
        return release.load();
      });
      if (!counted) {
        ++streaming;
        streaming.notify_all();
      }
    });
  }
  for (int seen = streaming.load(); seen < 16; seen = streaming.load())
    streaming.wait(seen);
  const StreamRead refused = read_events(server->port(), [](const auto&) { return true; });
  EXPECT_EQ(refused.status, 503);
  const Json body = Json::parse(refused.body, nullptr, false);
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["message"],
            "Too many event streams are open (16); close a dashboard and try again.");
  // Other routes are still answered meanwhile.
  auto c = client();
  const auto status = c.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // Stopping the server ends every stream at once, without its grace.
  release = true;
  EXPECT_TRUE(server->stop(std::chrono::milliseconds(30000)));
  for (std::thread& reader : readers)
    reader.join();
}

TEST_F(ApiEventsConcurrency, StoppingTheServerEndsAWaitingStream) {
  std::thread stopper;
  bool stopped = false;
  const StreamRead read = read_events(server->port(), [&](const std::vector<SseEvent>& events) {
    if (!stopper.joinable() && find_event(events, "state")) {
      // The stream now waits for a change that will not come.
      stopper = std::thread([&] { stopped = server->stop(std::chrono::milliseconds(30000)); });
    }
    return false;
  });
  stopper.join();
  // stop() would report false had the stream held it for its whole grace.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(read.status, 200);
}

TEST_F(ApiEvents, AnotherOriginAndAForeignHostAreRefused) {
  const StreamRead foreign = read_events(server->port(), [](const auto&) { return true; },
                                         {{"Origin", "https://example.com"}});
  EXPECT_EQ(foreign.status, 403);
  const StreamRead host =
      read_events(server->port(), [](const auto&) { return true; }, {{"Host", "example.com"}});
  EXPECT_EQ(host.status, 421);
  const std::string own = "http://127.0.0.1:" + std::to_string(server->port());
  const StreamRead dashboard = read_events(
      server->port(), [](const std::vector<SseEvent>& events) { return !events.empty(); },
      {{"Origin", own}});
  EXPECT_EQ(dashboard.status, 200);
}

// The heartbeat interval is read when the server starts.
class ApiEventsHeartbeat : public ApiTest {
 protected:
  void SetUp() override {
    set_env_value("ORVANE_EVENTS_HEARTBEAT_MS", "20", true);
    ApiTest::SetUp();
    unset_env_value("ORVANE_EVENTS_HEARTBEAT_MS");
  }
};

TEST_F(ApiEventsHeartbeat, AnIdleStreamCarriesHeartbeatComments) {
  const StreamRead read = read_events(server->port(), [](const std::vector<SseEvent>& events) {
    int beats = 0;
    for (const SseEvent& event : events)
      beats += event.name == "comment" && event.data == "heartbeat";
    return beats >= 3;
  });
  EXPECT_EQ(read.status, 200);
  ASSERT_GE(read.events.size(), 2u);
  EXPECT_EQ(read.events[1].name, "state");
}

}  // namespace
}  // namespace beaconry::testing
