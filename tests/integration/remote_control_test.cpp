// The remote control channel against the fake central server's WebSocket:
// the command table, the thumbnail download over a local HTTP server, and
// the connection's life (hello, heartbeats, back-off, rotation, drops,
// restarts, missing pongs, wss).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <regex>

#include "api/companion_api.h"
#include "dashboard_world.h"
#include "foundation/app_name.h"
#include "foundation/json_parse.h"
#include "loopback_http_server.h"
#include "support/env_guard.h"
#include "support/test_certificate.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRemotePng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

bool logged(BeaconryState& state, const std::string& text) {
  const Json logs = state.get_recent_logs()["logs"];
  for (const Json& entry : logs) {
    if (entry.dump().find(text) != std::string::npos)
      return true;
  }
  return false;
}

// How many lines of the dashboard's log contain `text`.
int logged_count(BeaconryState& state, const std::string& text) {
  const Json logs = state.get_recent_logs()["logs"];
  int count = 0;
  for (const Json& entry : logs)
    count += entry.dump().find(text) != std::string::npos;
  return count;
}

// ---- The command table -------------------------------------------------------

class RemoteCommandTest : public DashboardWorld {
 protected:
  void SetUp() override { make_state(); }
  Json run(const std::string& command, const Json& args = Json::object()) {
    return state->apply_remote_command(command, args);
  }
};

TEST_F(RemoteCommandTest, GetStateReadsTheSummaryWithTheNameTrimmed) {
  ASSERT_TRUE(flag_of(run("setTitle", {{"value", "Sunday {name}"}}), "ok"));
  ASSERT_TRUE(flag_of(run("setSpeaker", {{"prefix", "Pastor"}, {"name", "Ann"}}), "ok"));
  const Json reply = run("  getState \t");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["message"], "State read.");
  const Json& summary = reply["state"];
  EXPECT_EQ(summary["title_template"], "Sunday {name}");
  EXPECT_NE(summary["resolved_title"].get<std::string>().find("Ann"), std::string::npos);
  EXPECT_EQ(summary["speaker_prefix"], "Pastor");
  EXPECT_TRUE(summary["profile_names"].is_array());
  for (const char* key : {"active_profile", "description", "ccli_license", "streaming_license",
                          "youtube_thumbnail_path", "facebook_enabled", "youtube_enabled"})
    EXPECT_TRUE(summary.contains(key)) << key;
}

TEST_F(RemoteCommandTest, EditingCommandsAnswerAsTheTableSays) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"setTitle", {{"value", "  "}}, false, "Title cannot be empty."},
      {"setSpeaker", {{"name", "Bob"}}, true, "Speaker updated."},
      {"setLicenseNumbers",
       {{"ccli", 1234}, {"streaming", "S-9"}},
       true,
       "License numbers updated."},
      {"setClientName", {{"value", "  Grace Church  "}}, true, "Saved owner/church name."},
      {"setDestination",
       {{"platform", "myspace"}},
       false,
       "Platform must be facebook, youtube, youtube2, tiktok or instagram."},
      {"setDestination", {{"platform", "tiktok"}}, true, "Updated TikTok destination."},
      {"setThumbnail", {{"url", "  "}}, false, "Thumbnail URL is required."},
      {"setthumbnail", Json::object(), false, "Unknown command: setthumbnail"},
      {" reboot ", Json::object(), false, "Unknown command: reboot"},
  };
  for (const Case& c : cases) {
    const Json reply = run(c.command, c.args);
    EXPECT_EQ(reply["ok"], c.ok) << c.command;
    EXPECT_EQ(reply["message"], c.message) << c.command;
  }
  const ProfileRecord record = state->working_copy();
  EXPECT_EQ(record.speaker_prefix, "");  // only the name was given
  EXPECT_EQ(record.speaker_name, "Bob");
  EXPECT_EQ(record.ccli_license, "1234");
  EXPECT_EQ(record.streaming_license, "S-9");
  EXPECT_EQ(state->get_client_name(), "Grace Church");
  EXPECT_TRUE(logged(*state, "Saved owner/church name: Grace Church"));
  EXPECT_TRUE(flag_of(state->set_client_name(std::nullopt), "ok"));
  EXPECT_TRUE(logged(*state, "Saved owner/church name: (empty)"));
}

TEST_F(RemoteCommandTest, SetClientNameRefusesControlCharacters) {
  ASSERT_TRUE(flag_of(run("setClientName", {{"value", "Grace Church"}}), "ok"));
  for (const char* forged :
       {"x\n[2027-01-01 00:00:00,000] WARNING: FORGED-client-name", "x\r\nFORGED", "tab\there",
        "esc\x1b[31mred", "del\x7f", "c1\xc2\x85next", "ls\xe2\x80\xa8next"}) {
    const Json reply = run("setClientName", {{"value", forged}});
    EXPECT_EQ(reply["ok"], false) << forged;
    EXPECT_EQ(reply["message"],
              "Owner/church name cannot contain control characters such as line breaks or tabs.");
  }
  EXPECT_EQ(state->get_client_name(), "Grace Church");
  EXPECT_EQ(read_file(dir / "data" / "settings.json").find("FORGED"), std::string::npos);
  EXPECT_FALSE(logged(*state, "FORGED"));
}

TEST_F(RemoteCommandTest, SetDestinationCleansThePlatformAndKeepsTheKeyOutOfTheAnswer) {
  ASSERT_TRUE(
      flag_of(run("setDestination", {{"platform", "youtube"}, {"url", "rtmp://a/live"}}), "ok"));
  EXPECT_EQ(state->working_copy().youtube_stream_server_url, "rtmp://a/live");

  // No url key: the stored URL stays.
  EXPECT_EQ(run("setDestination", {{"platform", "youtube"}})["message"],
            "Updated YouTube destination.");
  EXPECT_EQ(state->working_copy().youtube_stream_server_url, "rtmp://a/live");

  const Json emptied = run("setDestination", {{"platform", " YouTube "}, {"url", ""}});
  EXPECT_EQ(emptied["message"], "Updated YouTube destination.");
  EXPECT_EQ(state->working_copy().youtube_stream_server_url, "");

  const Json keyed =
      run("setDestination", {{"platform", "facebook"}, {"key", "FB-secret-key-123"}});
  EXPECT_EQ(keyed["message"], "Updated Facebook destination and stream key.");
  EXPECT_EQ(keyed.dump().find("FB-secret-key-123"), std::string::npos);
  EXPECT_EQ(state->credential_manager().get_stream_key(state->active_profile_name(), "facebook"),
            "FB-secret-key-123");
}

TEST_F(RemoteCommandTest, SelectProfileAndMalformedArguments) {
  ASSERT_TRUE(flag_of(state->create_profile("Evening"), "ok"));
  const Json selected = run("selectProfile", {{"name", "Evening"}});
  EXPECT_EQ(selected["ok"], true);
  EXPECT_EQ(selected["active_profile"], "Evening");
  // Arguments that are not an object count as none.
  EXPECT_EQ(run("setTitle", Json::array({1, 2}))["message"], "Title cannot be empty.");
}

// A local HTTP server for the thumbnail download.
class RemoteThumbnailTest : public RemoteCommandTest {
 protected:
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int other_port = 0;
  EnvGuard allow;

  void SetUp() override {
    RemoteCommandTest::SetUp();
    server.Get("/pic.PNG", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kRemotePng, "image/png");
    });
    server.Get("/photo", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("\xff\xd8\xff\xe0jpeg", 8), "image/jpeg");
    });
    server.Get("/big.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kRemotePng + std::string(3 * 1024 * 1024, 'x'), "image/png");
    });
    server.Get("/page.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>not an image</html>", "text/html");
    });
    server.Get("/missing.png",
               [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.Get("/to-ftp.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/pic.png");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/pic.PNG");
    });
    server.Get("/to-other-local.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(other_port) + "/pic.PNG");
    });
    port = fakes::listen_on_loopback(server, 0, thread, "thumbnail server");
    // Only this server is let through; every other local address is refused.
    allow.set("ORVANE_DOWNLOAD_ALLOW", "127.0.0.1:" + std::to_string(port));
  }
  void TearDown() override {
    server.stop();
    if (thread.joinable())
      thread.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

TEST_F(RemoteThumbnailTest, DownloadsAnImageAndChoosesTheExtensionFromTheUrl) {
  const Json png = run("setThumbnail", {{"url", url("/pic.PNG?size=large")}});
  EXPECT_EQ(png["ok"], true) << png.dump();
  EXPECT_EQ(png["message"], "Thumbnail downloaded and set.");
  const fs::path png_file = dir / "data" / "remote_thumbnail.png";
  EXPECT_EQ(state->working_copy().youtube_thumbnail_path, png_file.string());
  EXPECT_EQ(read_file(png_file), kRemotePng);

  const Json jpg = run("setThumbnail", {{"url", url("/photo")}});
  EXPECT_EQ(jpg["ok"], true) << jpg.dump();
  EXPECT_EQ(state->working_copy().youtube_thumbnail_path,
            (dir / "data" / "remote_thumbnail.jpg").string());

  EXPECT_EQ(run("setThumbnail", {{"url", url("/moved")}})["ok"], true);
}

TEST_F(RemoteThumbnailTest, RefusedDownloadsLeaveTheThumbnailInUse) {
  ASSERT_TRUE(flag_of(run("setThumbnail", {{"url", url("/pic.PNG")}}), "ok"));
  const fs::path in_use = dir / "data" / "remote_thumbnail.png";
  const ClosedPort closed;
  struct Case {
    std::string url;
    std::string message;  // the start of it
  };
  const std::vector<Case> cases = {
      {url("/big.png"), "Could not download thumbnail: the image is larger than 2 MB."},
      {url("/page.png"), "Could not download thumbnail: the file is not a PNG or JPEG image."},
      {url("/missing.png"), "Could not download thumbnail: HTTP 404"},
      {url("/to-ftp.png"), "Could not download thumbnail: "},
      {"file:///etc/passwd.png", "Could not download thumbnail: "},
      {"http://127.0.0.1:" + std::to_string(closed.port()) + "/a.png",
       "Could not download thumbnail: "},
  };
  for (const Case& c : cases) {
    const Json reply = run("setThumbnail", {{"url", c.url}});
    EXPECT_EQ(reply["ok"], false) << c.url;
    EXPECT_EQ(reply["message"].get<std::string>().rfind(c.message, 0), 0u)
        << c.url << ": " << reply["message"];
  }
  EXPECT_EQ(read_file(in_use), kRemotePng);
  EXPECT_EQ(state->working_copy().youtube_thumbnail_path, in_use.string());
}

TEST_F(RemoteThumbnailTest, LocalAddressesAreRefusedWithoutSayingWhatAnswers) {
  // A second server on this computer that is not let through, beside a closed port.
  httplib::Server other;
  other.Get("/pic.PNG", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kRemotePng, "image/png");
  });
  std::thread other_thread;
  other_port = fakes::listen_on_loopback(other, 0, other_thread, "other local server");
  const ClosedPort closed;
  const std::string open = std::to_string(other_port);
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + open + "/pic.PNG",
      "http://127.0.0.1:" + std::to_string(closed.port()) + "/pic.PNG",
      "http://localhost:" + open + "/api/?Function=StopStreaming",
      "http://127.1.2.3:" + open + "/pic.PNG",
      "http://[::1]:" + open + "/pic.PNG",
      "http://[::ffff:127.0.0.1]:" + open + "/pic.PNG",
      "http://0.0.0.0:" + open + "/pic.PNG",
      "http://10.1.2.3/pic.png",
      "http://172.16.0.9/pic.png",
      "http://192.168.1.20:8088/api/?Function=StopStreaming",
      "http://169.254.169.254/latest/meta-data",
      "http://100.64.0.1/pic.png",
      "http://[fe80::1]/pic.png",
      "http://[fd00::1]/pic.png",
      "https://127.0.0.1:" + open + "/pic.PNG",
      // The allowed server's redirect to a local address is checked again.
      url("/to-other-local.png"),
  };
  for (const std::string& target : urls) {
    const Json reply = run("setThumbnail", {{"url", target}});
    EXPECT_EQ(reply["ok"], false) << target;
    EXPECT_EQ(reply["message"],
              "Could not download thumbnail: that address is on this computer or its local "
              "network.")
        << target;
  }
  EXPECT_FALSE(fs::exists(dir / "data" / "remote_thumbnail.png"));
  other.stop();
  other_thread.join();
}

// ---- The connection ----------------------------------------------------------

// Short intervals: one back-off second is 10 ms.
class RemoteControlConcurrencyTest : public DashboardWorld {
 protected:
  std::mutex waits_mutex;
  std::vector<int> waits;

  // The loops report into this fixture: they end before it does.
  void TearDown() override { state.reset(); }

  StateOptions remote_options(std::vector<std::string> bases) {
    StateOptions o = options();
    o.central_server->base_urls = std::move(bases);
    o.remote_control.backoff_second = 10ms;
    o.remote_control.heartbeat_interval = 50ms;
    o.remote_control.ping_interval = 100ms;
    o.remote_control.pong_timeout = 500ms;
    o.remote_control.connect_timeout = 2s;
    o.remote_control.on_backoff = [this](int wait) {
      std::lock_guard lock(waits_mutex);
      waits.push_back(wait);
    };
    return o;
  }
  void connect_to(std::vector<std::string> bases) {
    make_state(remote_options(std::move(bases)));
    state->start_remote_control();
  }
  std::vector<int> waits_so_far() {
    std::lock_guard lock(waits_mutex);
    return waits;
  }
  nlohmann::json result_for(const nlohmann::json& request_id) {
    for (const nlohmann::json& result : central.remote.results()) {
      if (result["requestId"] == request_id)
        return result;
    }
    return nullptr;
  }
};

TEST_F(RemoteControlConcurrencyTest, HelloHeartbeatsAndCommandResults) {
  make_state(remote_options({central.remote.base_url()}));
  ASSERT_TRUE(flag_of(state->set_client_name("  St Mark "), "ok"));
  state->start_remote_control();
  ASSERT_TRUE(wait_for([&] { return !central.remote.hellos().empty(); }));
  const nlohmann::json hello = central.remote.hellos().front();
  EXPECT_EQ(hello["type"], "live-hello");
  EXPECT_EQ(hello["machineId"], state->get_machine_id());
  EXPECT_EQ(hello["token"], kClientToken);
  EXPECT_EQ(hello["appVersion"], APP_VERSION);
  EXPECT_EQ(hello["client"], "St Mark");
  EXPECT_FALSE(hello["hostname"].get<std::string>().empty());
  ASSERT_TRUE(wait_for([&] { return logged(*state, "Remote control connected."); }));
  ASSERT_TRUE(wait_for([&] { return central.remote.heartbeats().size() >= 2; }));
  EXPECT_EQ(central.remote.heartbeats().front(),
            (nlohmann::json{{"type", "live-heartbeat"}, {"machineId", state->get_machine_id()}}));

  central.remote.send_text("[1, 2, 3]");
  central.remote.send_text("not json at all");
  central.remote.send_text(R"({"type":"other","command":"getState","requestId":1})");
  central.remote.send_command(17, "  getState  ");
  central.remote.send_command({{"k", "v"}}, "setTitle", {{"value", "Remote title"}});
  central.remote.send_text(R"({"type":"command","command":"nothing"})");
  ASSERT_TRUE(wait_for([&] { return central.remote.results().size() >= 3; }));
  const nlohmann::json got = result_for(17);
  EXPECT_EQ(got["type"], "live-command-result");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["message"], "State read.");
  EXPECT_EQ(got["state"]["active_profile"], state->active_profile_name());
  EXPECT_EQ(result_for({{"k", "v"}})["title"], "Remote title");
  EXPECT_EQ(result_for(nullptr)["message"], "Unknown command: nothing");
  EXPECT_EQ(central.remote.results().size(), 3u);  // the three bad frames got no answer
  EXPECT_EQ(central.remote.connections(), 1);      // ...and did not close the connection
  EXPECT_TRUE(logged(*state, "Remote command '  getState  ': State read."));

  // A new owner name goes out with the next hello only.
  state->set_client_name("St Luke");
  central.remote.drop_connections();
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() >= 2; }));
  EXPECT_EQ(central.remote.hellos()[1]["client"], "St Luke");
  EXPECT_TRUE(logged(*state, "Remote control disconnected; will reconnect."));
}

TEST_F(RemoteControlConcurrencyTest, BackOffDoublesToFifteenAndRotatesThroughTheBases) {
  const ClosedPort closed;
  central.remote.set_refuse(true);
  connect_to({"http://127.0.0.1:" + std::to_string(closed.port()), central.remote.base_url()});
  ASSERT_TRUE(wait_for([&] { return waits_so_far().size() >= 6; }));
  const std::vector<int> seen = waits_so_far();
  const std::vector<int> first(seen.begin(), seen.begin() + 6);
  EXPECT_EQ(first, (std::vector<int>{3, 6, 12, 15, 15, 15}));
  // Attempts alternate between the closed port and the refusing server.
  EXPECT_GE(central.remote.attempts(), 3);
  EXPECT_TRUE(logged(*state, "Remote control connect error (http://127.0.0.1:" +
                                 std::to_string(closed.port()) + ")"));

  // Once a connection opens and drops, the next two waits start again at 3.
  central.remote.set_refuse(false);
  ASSERT_TRUE(wait_for([&] { return central.remote.connections() == 1; }));
  const std::size_t before = waits_so_far().size();
  central.remote.set_refuse(true);  // the attempts after the drop fail again
  central.remote.drop_connections();
  ASSERT_TRUE(wait_for([&] { return waits_so_far().size() >= before + 3; }));
  const std::vector<int> after = waits_so_far();
  EXPECT_EQ(after[before], 3);
  EXPECT_EQ(after[before + 1], 3);
  EXPECT_EQ(after[before + 2], 6);
}

// A central server that refuses again and again is one line in the log and
// a state in /ui/state, not a line per retry.
TEST_F(RemoteControlConcurrencyTest, AnUnreachableSpellIsLoggedOnceAndShownAsAState) {
  make_state(remote_options({central.remote.base_url()}));
  CompanionApiServer api(*state, "127.0.0.1", 0, dir / "web");
  ASSERT_TRUE(api.start().ok);
  httplib::Client http("127.0.0.1", api.port());
  http.set_connection_timeout(5);
  http.set_read_timeout(15);
  const auto central_state = [&] {
    const auto answer = http.Get("/ui/state");
    return answer && answer->status == 200
               ? parse_json_value(answer->body).value("central_server", Json::object())
               : Json::object();
  };
  EXPECT_EQ(central_state()["state"], "off");
  EXPECT_EQ(central_state()["text"], "Central server: off");

  central.remote.set_refuse(true);
  state->start_remote_control();
  ASSERT_TRUE(wait_for([&] { return waits_so_far().size() >= 4; }));
  Json shown = central_state();
  EXPECT_EQ(shown["state"], "unreachable");
  const std::string since = text_of(shown, "since");
  EXPECT_TRUE(std::regex_match(since, std::regex("[0-2][0-9]:[0-5][0-9]"))) << since;
  EXPECT_EQ(shown["text"], "Central server: not reachable since " + since);
  EXPECT_FALSE(text_of(shown, "reason").empty());
  EXPECT_EQ(shown["server"], central.remote.base_url());
  EXPECT_GE(central.remote.attempts(), 4);
  EXPECT_EQ(logged_count(*state, "Remote control connect error"), 1);

  central.remote.set_refuse(false);
  ASSERT_TRUE(wait_for([&] { return central_state()["state"] == "connected"; }));
  EXPECT_EQ(central_state()["text"], "Central server: connected");
  EXPECT_EQ(central_state()["reason"], "");
  ASSERT_TRUE(wait_for([&] { return logged(*state, "Remote control connected."); }));
  EXPECT_EQ(logged_count(*state, "Remote control connected."), 1);
  EXPECT_EQ(logged_count(*state, "Remote control connect error"), 1);

  // A drop is told once; failures after it are a new spell with one line.
  const std::size_t before = waits_so_far().size();
  central.remote.set_refuse(true);
  central.remote.drop_connections();
  ASSERT_TRUE(wait_for([&] { return waits_so_far().size() >= before + 4; }));
  EXPECT_EQ(central_state()["state"], "unreachable");
  EXPECT_EQ(logged_count(*state, "Remote control disconnected; will reconnect."), 1);
  EXPECT_EQ(logged_count(*state, "Remote control connect error"), 2);
  api.stop();
}

TEST_F(RemoteControlConcurrencyTest, ComesBackAfterARestartAndAfterAMissingPong) {
  connect_to({central.remote.base_url()});
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() == 1; }));
  central.remote.restart();
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() >= 2; }));

  // The next connection stops reading after the hello: no pong comes back.
  const std::size_t before = central.remote.hellos().size();
  central.remote.set_stall_after_hello(true);
  central.remote.drop_connections();
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() >= before + 1; }));
  central.remote.set_stall_after_hello(false);
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() >= before + 2; }));
  EXPECT_TRUE(logged(*state, "No answer to a ping"));
}

TEST_F(RemoteControlConcurrencyTest, HeartbeatsAndResultsNeverBreakAFrame) {
  StateOptions o = remote_options({central.remote.base_url()});
  o.remote_control.heartbeat_interval = 1ms;
  make_state(std::move(o));
  state->start_remote_control();
  ASSERT_TRUE(wait_for([&] { return central.remote.open_connections() == 1; }));
  for (int i = 0; i < 40; ++i)
    central.remote.send_command(i, "getState");
  // On two busy cores the 40 results may all be back before ten beats: the
  // beats keep coming, so wait for them rather than count them at once.
  ASSERT_TRUE(wait_for([&] {
    return central.remote.results().size() == 40 && central.remote.heartbeats().size() > 10u;
  }));
  EXPECT_EQ(central.remote.results().size(), 40u);
  EXPECT_EQ(central.remote.malformed_frames(), 0);
}

TEST_F(RemoteControlConcurrencyTest, AFloodBehindASlowCommandDropsTheConnectionOnce) {
  // The thumbnail server answers only when the test lets it: the command
  // holds the channel while the server floods it.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool released = false;
  httplib::Server slow;
  slow.Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gate_mutex);
    gate.wait_for(lock, 30s, [&] { return released; });
    res.set_content(kRemotePng, "image/png");
  });
  std::thread slow_thread;
  const int slow_port = fakes::listen_on_loopback(slow, 0, slow_thread, "slow thumbnail server");
  auto release = [&] {
    {
      std::lock_guard lock(gate_mutex);
      released = true;
    }
    gate.notify_all();
  };
  EnvGuard allow;
  allow.set("ORVANE_DOWNLOAD_ALLOW", "127.0.0.1:" + std::to_string(slow_port));

  connect_to({central.remote.base_url()});
  ASSERT_TRUE(wait_for([&] { return central.remote.open_connections() == 1; }));
  central.remote.send_command(
      1, "setThumbnail", {{"url", "http://127.0.0.1:" + std::to_string(slow_port) + "/slow.png"}});
  const std::string padding(900 * 1024, 'p');
  for (int i = 0; i < 8; ++i)
    central.remote.send_command(100 + i, "getState", {{"padding", padding}});
  // The socket goes while the command still runs: nothing more piles up.
  const bool dropped = wait_for([&] { return central.remote.open_connections() == 0; });
  release();
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(wait_for([&] { return logged(*state, "Remote control dropped the connection"); }));
  ASSERT_TRUE(wait_for([&] { return central.remote.hellos().size() >= 2; }));
  EXPECT_FALSE(logged(*state, "Remote control disconnected; will reconnect."));
  EXPECT_EQ(result_for(100), nullptr);  // what waited went with the connection
  // Small commands at an ordinary pace are untouched.
  for (int i = 0; i < 30; ++i)
    central.remote.send_command(200 + i, "getState");
  EXPECT_TRUE(wait_for([&] { return result_for(229) != nullptr; }));
  state.reset();
  slow.stop();
  slow_thread.join();
}

TEST_F(RemoteControlConcurrencyTest, ShutdownEndsTheChannelAtOnce) {
  connect_to({central.remote.base_url()});
  ASSERT_TRUE(wait_for([&] { return central.remote.open_connections() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  state->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(wait_for([&] { return central.remote.open_connections() == 0; }));

  // Also while waiting out a long back-off.
  const ClosedPort closed;
  StateOptions o = remote_options({"http://127.0.0.1:" + std::to_string(closed.port())});
  o.remote_control.backoff_second = 10s;
  make_state(std::move(o));
  state->start_remote_control();
  ASSERT_TRUE(wait_for([&] { return !waits_so_far().empty(); }));
  const auto again = std::chrono::steady_clock::now();
  state->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1s);
}

TEST_F(RemoteControlConcurrencyTest, NoTokenNoConnection) {
  StateOptions o = remote_options({central.remote.base_url()});
  o.central_server->client_token = ClientToken();
  make_state(std::move(o));
  state->start_remote_control();
  EXPECT_TRUE(logged(*state, "Remote control is off until a central server client token is set."));
  EXPECT_EQ(central.remote.attempts(), 0);
}

TEST_F(RemoteControlConcurrencyTest, WssTrustsTheBundleAndRefusesWithoutIt) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.made);
  fakes::FakeRemote secure(0, {certificate.cert.string(), certificate.key.string()});
  {
    EnvGuard bundle;
    bundle.set("ORVANE_CA_BUNDLE", certificate.cert.string());
    connect_to({secure.base_url()});
    ASSERT_TRUE(wait_for([&] { return secure.hellos().size() == 1; }));
    state->shutdown();
  }
  {
    EnvGuard bundle;
    bundle.unset("ORVANE_CA_BUNDLE");
    connect_to({secure.base_url()});
    ASSERT_TRUE(wait_for([&] { return logged(*state, "Remote control connect error (https://"); }));
    EXPECT_EQ(secure.hellos().size(), 1u);
  }
}

}  // namespace
}  // namespace beaconry::testing
