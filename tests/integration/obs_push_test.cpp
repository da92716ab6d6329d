// The OBS destination push, the Aitum watcher and OBS's settings and status,
// against the fake obs-websocket, an OBS installation in a temporary folder
// and a process table the test controls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "fake_obs_websocket/fake_obs_websocket.h"
#include "foundation/logger.h"
#include "foundation/text_utils.h"
#include "obs_world.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "youtube_world.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kParkedSentence =
    " Close OBS when you are ready and Orvane writes the queued outputs, then reopen OBS: Aitum "
    "only reads its outputs when OBS starts.";

class ObsPushTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  FakeObsWebSocket obs;
  ObsProcessTable processes;
  std::shared_ptr<MemoryCredentialBackend> keys = std::make_shared<MemoryCredentialBackend>();
  std::unique_ptr<BeaconryState> state;

  fs::path base() const { return dir / "obs-studio"; }

  void SetUp() override {
    write_obs_install(base(), obs.port());
    write_aitum_outputs(base(), {"Facebook Output", "TikTok Output"});
    make_state();
    ASSERT_TRUE(state->set_obs_settings({{"enabled", true}})["ok"]);
    ASSERT_TRUE(state->set_stream_key("youtube", "yt-key-1")["ok"]);
    ASSERT_TRUE(state->set_stream_key("facebook", "fb-key-1")["ok"]);
  }

  void make_state(AitumWatchTiming watch = {20ms, 60s}) {
    StateOptions options;
    options.data_dir = dir / "data";
    options.logger = &logger;
    options.credential_backend = keys;
    options.obs_base_dir = base();
    options.aitum_desktop = processes.desktop();
    options.probe.cycle_pause = 20ms;
    options.aitum_watch = watch;
    state.reset();
    state = std::make_unique<BeaconryState>(options);
  }

  Json service() const {
    return Json::parse(read_file(base() / "basic/profiles/Main/service.json"));
  }
  std::string youtube_url() const { return state->working_copy().youtube_stream_server_url; }
  std::string facebook_url() const { return state->working_copy().facebook_stream_server_url; }
  bool logged(const std::string& line) const {
    const Json logs = state->get_recent_logs()["logs"];
    for (const auto& entry : logs) {
      if (entry["text"] == line)
        return true;
    }
    return false;
  }
};

TEST_F(ObsPushTest, SupportOffPushesNothingAndCloseRefuses) {
  ASSERT_TRUE(state->set_obs_settings({{"enabled", false}})["ok"]);
  EXPECT_EQ(state->push_obs_destinations(),
            _result(true, "OBS support is turned off.", {{"destinations", Json::array()}}));
  EXPECT_EQ(state->close_obs_and_push_destinations(),
            _result(false, "OBS support is turned off in Settings."));
  EXPECT_EQ(state->get_obs_status()["message"], "OBS support is turned off.");
  ASSERT_TRUE(state->set_obs_settings({{"enabled", true}, {"auto_push_destinations", 0}})["ok"]);
  EXPECT_EQ(state->push_obs_destinations()["message"], "OBS destination auto-push is disabled.");
  EXPECT_FALSE(fs::exists(base() / "basic/profiles/Main/service.json"));
}

TEST_F(ObsPushTest, SettingsAreCheckedWholeAndMergedKeyByKey) {
  const std::string before = read_file(dir / "data/settings.json");
  EXPECT_EQ(state->set_obs_settings({{"enabled", false}, {"main_platform", "twitch"}}),
            _result(false, "Main platform must be facebook or youtube."));
  EXPECT_EQ(read_file(dir / "data/settings.json"), before);

  const ActionResult saved =
      state->set_obs_settings({{"host", "  "},
                               {"main_platform", " FaceBook "},
                               {"auto_push_destinations", ""},
                               {"aitum_outputs", {{"TikTok", "  TT Out  "}}}});
  ASSERT_EQ(saved["message"], "OBS settings saved.");
  const Json expected = {
      {"enabled", true},
      {"host", "127.0.0.1"},
      {"auto_push_destinations", false},
      {"main_platform", "facebook"},
      {"aitum_outputs",
       {{"facebook", "Facebook Output"}, {"youtube", "YouTube Output"}, {"tiktok", "TT Out"}}}};
  EXPECT_EQ(saved["obs"], expected);
  EXPECT_EQ(state->settings_manager().get_obs_settings(), expected);
  EXPECT_EQ(Json::parse(read_file(dir / "data/settings.json"))["obs"], expected);
  EXPECT_TRUE(logged("OBS settings updated."));
}

TEST_F(ObsPushTest, ClosedObsGetsServiceFileAndAitumOutputsAtOnce) {
  const ActionResult pushed = state->push_obs_destinations();
  EXPECT_EQ(pushed["message"],
            "OBS: updated YouTube (OBS stream), Facebook (Aitum 'Facebook Output'). OBS loads the "
            "Aitum outputs the next time it opens.");
  EXPECT_EQ(pushed["ok"], true);
  EXPECT_EQ(pushed["obs_running"], false);
  EXPECT_EQ(pushed["waiting_for_obs"], false);
  EXPECT_EQ(pushed["partial"], false);
  // "YouTube Output" is configured but not in the file: left out, never created.
  ASSERT_EQ(pushed["destinations"].size(), 2u) << pushed;
  EXPECT_EQ(pushed["destinations"][0]["target"], "obs");
  EXPECT_EQ(pushed["destinations"][1]["output"], "Facebook Output");
  EXPECT_EQ(service()["settings"]["server"], youtube_url());
  EXPECT_EQ(service()["settings"]["key"], "yt-key-1");
  const Json facebook = aitum_output(base(), "Facebook Output");
  EXPECT_EQ(facebook["stream_server"], facebook_url());
  EXPECT_EQ(facebook["stream_key"], "fb-key-1");
  EXPECT_TRUE(aitum_output(base(), "YouTube Output").is_null());
  EXPECT_EQ(aitum_output(base(), "TikTok Output")["stream_key"], "old");  // TikTok is off

  // A main platform the profile does not stream to gives no OBS-stream result;
  // a missing key is a skip, not a failure.
  state->apply_current_values({{"youtube_enabled", false}});
  ASSERT_TRUE(state->clear_stream_credentials("facebook")["ok"]);
  const ActionResult second = state->push_obs_destinations();
  EXPECT_EQ(second["ok"], true);
  EXPECT_EQ(second["partial"], false);
  ASSERT_EQ(second["destinations"].size(), 1u) << second;
  EXPECT_EQ(second["destinations"][0],
            _result(true, "No stored Facebook stream key. Aitum output left unchanged.",
                    {{"skipped", true},
                     {"reason", "no stream key"},
                     {"platform", "facebook"},
                     {"target", "aitum"},
                     {"output", "Facebook Output"}}));
  EXPECT_EQ(
      second["message"],
      "OBS: nothing updated. Not updated, no stream key: Facebook (Aitum 'Facebook Output').");
}

TEST_F(ObsPushTest, RunningObsGetsItsStreamNowAndAitumWhenItCloses) {
  processes.running = true;
  const std::string untouched = read_file(aitum_file(base()));
  const ActionResult first = state->push_obs_destinations();
  EXPECT_EQ(first["message"],
            std::string("OBS: updated YouTube (OBS stream); queued Facebook (Aitum 'Facebook "
                        "Output') until OBS closes.") +
                kParkedSentence);
  EXPECT_EQ(first["waiting_for_obs"], true);
  EXPECT_EQ(first["obs_running"], true);
  EXPECT_EQ(first["destinations"][1]["deferred"], true);
  const Json stream = obs.stream_settings()["streamServiceSettings"];
  EXPECT_EQ(stream["server"], youtube_url());
  EXPECT_EQ(stream["key"], "yt-key-1");

  // The newest push wins: only its values reach the file.
  ASSERT_TRUE(state->set_stream_key("facebook", "fb-key-2")["ok"]);
  EXPECT_EQ(state->push_obs_destinations()["waiting_for_obs"], true);
  EXPECT_EQ(state->aitum_watch_status(),
            _result(true, "Waiting for OBS to close to update: Facebook Output.",
                    {{"waiting_for_obs", true}, {"pending_outputs", {"Facebook Output"}}}));
  std::this_thread::sleep_for(100ms);  // several watcher polls while OBS runs
  EXPECT_EQ(read_file(aitum_file(base())), untouched);

  processes.running = false;
  ASSERT_TRUE(wait_for(
      [&] { return aitum_output(base(), "Facebook Output")["stream_key"] == "fb-key-2"; }));
  EXPECT_TRUE(wait_for([&] {
    return logged(
        "OBS closed, so the Aitum outputs were updated automatically: Facebook Output. You can "
        "reopen OBS now.");
  }));
  EXPECT_EQ(state->aitum_watch_status()["message"], "Nothing is waiting for OBS.");
}

TEST_F(ObsPushTest, UnreachableWebSocketFailsTheMainStreamButStillParksAitum) {
  processes.running = true;
  write_obs_install(base(), 1);  // nothing listens there
  const ActionResult pushed = state->push_obs_destinations();
  EXPECT_EQ(pushed["ok"], false);
  EXPECT_EQ(pushed["partial"], true);
  EXPECT_EQ(pushed["waiting_for_obs"], true);
  const std::string reason = pushed["destinations"][0].value("message", "");
  EXPECT_EQ(reason.rfind("Could not reach OBS at 127.0.0.1:1", 0), 0u) << reason;
  EXPECT_EQ(state->aitum_watch_status()["pending_outputs"], Json({"Facebook Output"}));
}

TEST_F(ObsPushTest, CancelDropsParkedWritesAndTheWatcherGivesUpAfterItsTimeout) {
  processes.running = true;
  const std::string untouched = read_file(aitum_file(base()));
  state->push_obs_destinations();
  EXPECT_EQ(state->cancel_aitum_watch(), _result(true, "Stopped waiting for OBS to close."));
  EXPECT_EQ(state->cancel_aitum_watch(), _result(true, "There was nothing waiting for OBS."));
  processes.running = false;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_file(aitum_file(base())), untouched);

  // A push after the cancel starts watching again.
  processes.running = true;
  state->push_obs_destinations();
  processes.running = false;
  EXPECT_TRUE(wait_for(
      [&] { return aitum_output(base(), "Facebook Output")["stream_key"] == "fb-key-1"; }));

  make_state({20ms, 150ms});
  write_aitum_outputs(base(), {"Facebook Output"});
  const std::string before = read_file(aitum_file(base()));
  processes.running = true;
  ASSERT_EQ(state->push_obs_destinations()["waiting_for_obs"], true);
  EXPECT_TRUE(wait_for([&] {
    return logged(
        "Stopped waiting for OBS to close, so the Aitum outputs were not updated. Close OBS and "
        "click Push Destinations again.");
  }));
  EXPECT_EQ(state->aitum_watch_status()["waiting_for_obs"], false);
  processes.running = false;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_file(aitum_file(base())), before);
}

TEST_F(ObsPushTest, CloseRefusesWhileRecordingThenClosesWritesAndReopens) {
  processes.running = true;
  ASSERT_TRUE(state->obs_start_recording()["ok"]);
  ASSERT_TRUE(wait_for([&] { return state->get_status()["obs_recording"] == true; }));
  const ActionResult busy = state->close_obs_and_push_destinations();
  EXPECT_EQ(busy, _result(false,
                          "OBS is recording right now, so Orvane will not close it. Stop the "
                          "broadcast first, then try again.",
                          {{"obs_busy", "recording"}}));
  EXPECT_EQ(processes.close_requests, 0);

  ASSERT_TRUE(state->obs_stop_recording()["ok"]);
  ASSERT_TRUE(wait_for([&] { return state->get_status()["obs_recording"] == false; }));
  // The restarted OBS is a script that leaves a mark.
  const fs::path mark = dir / "reopened";
  write_file(dir / "obs", "#!/bin/sh\npwd -P > '" + mark.string() + "'\n");
  fs::permissions(dir / "obs", fs::perms::owner_all);
  EnvGuard env;
  env.set("ORVANE_OBS_EXE", (dir / "obs").string());
  const ActionResult closed = state->close_obs_and_push_destinations(true);
  EXPECT_EQ(closed["message"],
            "OBS closed, destinations updated. OBS: updated YouTube (OBS stream), Facebook (Aitum "
            "'Facebook Output'). OBS loads the Aitum outputs the next time it opens. OBS is "
            "starting again.");
  EXPECT_EQ(closed["ok"], true);
  EXPECT_EQ(closed["reopened"], true);
  EXPECT_EQ(processes.close_requests, 1);
  EXPECT_EQ(service()["settings"]["key"], "yt-key-1");  // written into the file: OBS was closed
  EXPECT_EQ(aitum_output(base(), "Facebook Output")["stream_key"], "fb-key-1");
  ASSERT_TRUE(wait_for([&] { return fs::exists(mark) && !read_file(mark).empty(); }));
  EXPECT_EQ(fs::path(trim(read_file(mark))),
            fs::canonical(dir.path()));  // started in its own folder

  EXPECT_EQ(state->close_obs_and_push_destinations()["message"].get<std::string>().rfind(
                "OBS was already closed. OBS: updated YouTube (OBS stream)", 0),
            0u);
}

// A native Wayland OBS has no X window to ask: the operator closes it, and
// the watcher writes the queued outputs once it has gone.
TEST_F(ObsPushTest, CloseOfAnObsWithoutAWindowPushesAndWaitsForTheOperator) {
  processes.running = true;
  processes.windows = 0;
  const std::string untouched = read_file(aitum_file(base()));
  const ActionResult closed = state->close_obs_and_push_destinations(true);
  EXPECT_EQ(closed["message"],
            std::string("Orvane cannot ask this OBS to close (it has no window Orvane can reach), "
                        "so close OBS yourself: the queued Aitum outputs are written as soon as "
                        "it exits. OBS: updated YouTube (OBS stream); queued Facebook (Aitum "
                        "'Facebook Output') until OBS closes.") +
                kParkedSentence);
  EXPECT_EQ(closed["ok"], true);
  EXPECT_EQ(closed["close_by_hand"], true);
  EXPECT_EQ(closed["waiting_for_obs"], true);
  EXPECT_EQ(closed["reopened"], false);
  EXPECT_EQ(obs.stream_settings()["streamServiceSettings"]["key"], "yt-key-1");
  EXPECT_EQ(read_file(aitum_file(base())), untouched);

  processes.running = false;  // the operator closed it
  EXPECT_TRUE(wait_for(
      [&] { return aitum_output(base(), "Facebook Output")["stream_key"] == "fb-key-1"; }));
}

TEST_F(ObsPushTest, ObsStatusSaysWhatToFix) {
  EXPECT_TRUE(wait_for([&] { return state->get_obs_status()["connected"] == true; }));
  Json status = state->get_obs_status();
  EXPECT_EQ(status["message"], "Connected to OBS.");
  EXPECT_EQ(status["websocket_found"], true);
  EXPECT_EQ(status["port"], obs.port());
  EXPECT_EQ(status["aitum"]["installed"], true);
  EXPECT_EQ(
      status["aitum"]["outputs"][0],
      Json({{"name", "Facebook Output"}, {"server", "rtmp://old.invalid/"}, {"has_key", true}}));
  EXPECT_FALSE(status.contains("ok"));

  write_obs_install(base(), obs.port(), false);
  EXPECT_EQ(state->get_obs_status()["message"],
            "Enable the OBS WebSocket server: OBS > Tools > WebSocket Server Settings.");
  fs::remove(base() / "global.ini");
  EXPECT_EQ(state->get_obs_status()["message"], "OBS Studio was not found on this PC.");
  EXPECT_EQ(state->get_obs_status()["port"], 4455);
}

TEST_F(ObsPushTest, EncoderPushSpeaksOnlyOfTheEncodersInUse) {
  state->apply_current_values({{"vmix_enabled", false}});
  const ActionResult pushed = state->push_encoder_destinations();
  EXPECT_EQ(pushed["message"],
            "OBS: updated YouTube (OBS stream), Facebook (Aitum 'Facebook Output'). OBS loads the "
            "Aitum outputs the next time it opens.");
  EXPECT_EQ(pushed["ok"], true);
  EXPECT_EQ(pushed["destinations"].size(), 2u);
  EXPECT_FALSE(pushed.contains("vmix"));

  ASSERT_TRUE(state->set_obs_settings({{"enabled", false}})["ok"]);
  EXPECT_EQ(state->push_encoder_destinations(), state->push_vmix_destinations());
}

TEST_F(ObsPushTest, RoutesAnswerTheOperations) {
  CompanionApiServer server(*state, "127.0.0.1", 0, dir / "web");
  ASSERT_TRUE(server.start().ok);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(30);

  auto status = client.Get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(Json::parse(status->body)["app"], "Orvane Beaconry");
  auto settings = client.Get("/obs/settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(Json::parse(settings->body)["enabled"], true);
  auto refused = client.Post("/obs/settings", R"({"main_platform": "twitch"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  // close-and-push reopens unless told otherwise.
  EnvGuard env;
  env.set("ORVANE_OBS_EXE", (dir / "missing-obs").string());
  for (const auto& [body, reopen] :
       std::vector<std::pair<std::string, bool>>{{"", true}, {R"({"reopen": "no"})", false}}) {
    processes.running = true;
    auto closed = client.Post("/obs/close-and-push", body, "application/json");
    ASSERT_TRUE(closed);
    const Json answer = Json::parse(closed->body);
    EXPECT_EQ(answer["reopened"], reopen) << body;
    EXPECT_EQ(answer["message"].get<std::string>().find("Could not find obs") != std::string::npos,
              reopen)
        << answer;
  }
  // The parked Aitum writes: seen, then dropped through the routes.
  processes.running = true;
  state->push_obs_destinations();
  auto waiting = client.Get("/obs/aitum-watch");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, 200);
  EXPECT_EQ(Json::parse(waiting->body)["pending_outputs"], Json({"Facebook Output"}));
  auto cancelled = client.Post("/obs/aitum-watch/cancel", "", "application/json");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(Json::parse(cancelled->body)["message"], "Stopped waiting for OBS to close.");
  auto idle = client.Get("/obs/aitum-watch");
  ASSERT_TRUE(idle);
  EXPECT_EQ(Json::parse(idle->body)["waiting_for_obs"], false);
  processes.running = false;

  ASSERT_TRUE(state->set_obs_settings({{"enabled", false}})["ok"]);
  auto off = client.Get("/obs/status");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 200);
  EXPECT_EQ(Json::parse(off->body)["message"], "OBS support is turned off.");
  server.stop();
}

TEST(ObsPushYouTube, MissingKeyIsFetchedFromTheSignedInChannelForTheObsStream) {
  YouTubeWorld world;
  FakeObsWebSocket obs;
  ObsProcessTable processes;
  processes.running = true;
  write_obs_install(world.dir / "obs-studio", obs.port());
  AppLogger logger(world.dir / "beaconry.log", false);
  StateOptions options;
  options.data_dir = world.dir / "data";
  options.logger = &logger;
  options.credential_backend = world.backend;
  options.youtube_endpoints = world.endpoints();
  options.youtube_identity_file = world.identity_file();
  options.obs_base_dir = world.dir / "obs-studio";
  options.aitum_desktop = processes.desktop();
  BeaconryState state(options);
  ASSERT_TRUE(state.set_obs_settings({{"enabled", true}})["ok"]);
  state.apply_current_values({{"facebook_enabled", false}, {"youtube_stream_server_url", ""}});
  world.sign_in(YOUTUBE_TOKEN_SECRET);
  world.google.add_stream(make_stream("s1", "Sunday", true, "yt-channel-key"));

  const ActionResult pushed = state.push_obs_destinations();
  EXPECT_EQ(pushed["message"], "OBS: updated YouTube (OBS stream).") << pushed;
  const Json stream = obs.stream_settings()["streamServiceSettings"];
  EXPECT_EQ(stream["key"], "yt-channel-key");
  EXPECT_EQ(stream["server"], state.working_copy().youtube_stream_server_url);
  EXPECT_EQ(world.credentials.get_stream_key(state.active_profile_name(), "youtube"),
            "yt-channel-key");
  world.expect_no_secrets(pushed);
  EXPECT_EQ(pushed.dump().find("yt-channel-key"), std::string::npos);
}

}  // namespace
}  // namespace beaconry::testing
