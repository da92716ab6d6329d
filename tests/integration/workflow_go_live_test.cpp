// Prepare, START LIVE, STOP LIVE and the encoder commands against the fake
// vMix, the fake Google and the fake Graph API (the real OBS cases live in
// workflow_real_obs_test.cpp).
#include <gtest/gtest.h>

#include "api/companion_api.h"
#include "api_test_fixture.h"
#include "fake_obs_websocket/fake_obs_websocket.h"
#include "support/file_size_limit.h"
#include "workflow_world.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::WorkflowWorld;

TEST(WorkflowStartLive, RunsItsStepsInTheFixedOrder) {
  WorkflowWorld world;
  world.sign_in_youtube();
  world.connect_facebook();
  ASSERT_EQ(world.state->set_stream_key("youtube", testing::kWorkflowYouTubeKey)["ok"], true);
  ASSERT_EQ(world.state->set_stream_key("facebook", testing::kWorkflowFacebookKey)["ok"], true);
  world.state->apply_current_values({{"youtube_enabled", true},
                                     {"facebook_enabled", true},
                                     {"title_template", "Sunday Service"},
                                     {"description", "Welcome"}});
  world.vmix.clear_calls();

  const ActionResult result = world.state->start_live();
  EXPECT_EQ(result["ok"], true) << result.dump(2);
  EXPECT_EQ(result["message"], "Start Live workflow completed.");
  EXPECT_EQ(result["clipboard"],
            _result(true, "No desktop clipboard here; title and description not copied.",
                    {{"skipped", true}}));
  EXPECT_EQ(result["encoder"], result["vmix"]);
  EXPECT_EQ(
      result["facebook_go_live"],
      _result(true, "Facebook auto Go Live is disabled for this profile.", {{"skipped", true}}));
  world.expect_no_secrets(result.dump());
  world.expect_no_secrets(world.log_text());

  // Keys in vMix, then the titles on both platforms, then streaming.
  const auto urls = world.vmix_calls("StreamingSetURL");
  const auto keys = world.vmix_calls("StreamingSetKey");
  const auto starts = world.vmix_calls("StartStreaming");
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(urls.size(), 2u);
  ASSERT_EQ(starts.size(), 2u) << "one start per enabled destination";
  // The changes only: the live check that START LIVE starts reads the same
  // resources afterwards.
  auto youtube_update = world.youtube.google.requests_to("/youtube/v3/liveBroadcasts");
  std::erase_if(youtube_update, [](const auto& r) { return r.method == "GET"; });
  auto facebook_update = world.graph.requests_to("/v25.0/v1");
  std::erase_if(facebook_update, [](const auto& r) { return r.method == "GET"; });
  ASSERT_FALSE(youtube_update.empty());
  ASSERT_FALSE(facebook_update.empty());
  EXPECT_LT(keys.back().sequence, starts.front().sequence);
  EXPECT_LT(urls.back().sequence, starts.front().sequence);
  EXPECT_LT(youtube_update.back().sequence, starts.front().sequence);
  EXPECT_LT(facebook_update.back().sequence, starts.front().sequence);
  EXPECT_EQ(world.graph.live_video("v1")->title, "Sunday Service");
  EXPECT_EQ(world.youtube.google.broadcast("b1")->at("snippet").at("title"), "Sunday Service");
  EXPECT_EQ(world.vmix.streaming_destinations().size(), 2u);
  EXPECT_TRUE(world.state->get_status().value("vmix_connected", false));
  EXPECT_FALSE(world.state->live_workflow_running());
}

// The encoder check refuses before anything is saved, written or sent.
TEST(WorkflowStartLive, RefusesWhenAnEncoderCannotBeStarted) {
  struct Case {
    const char* name;
    bool vmix;
    bool obs;
    const char* message;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"vMix program missing",
       true,
       false,
       "vMix could not be started, so nothing was sent to Facebook or YouTube. Open vMix yourself, "
       "wait for it to connect, then press START LIVE again.",
       {"vMix"}},
      {"no OBS candidate",
       false,
       true,
       "OBS could not be started, so nothing was sent to Facebook or YouTube. Open OBS yourself, "
       "wait for it to connect, then press START LIVE again.",
       {"OBS"}},
      {"neither",
       true,
       true,
       "vMix and OBS could not be started, so nothing was sent to Facebook or YouTube. Open vMix "
       "and OBS yourself, wait for it to connect, then press START LIVE again.",
       {"vMix", "OBS"}},
      {"none enabled",
       false,
       false,
       "No encoder is enabled for this profile. Turn on vMix or OBS before going live.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkflowWorld world(false);
    world.sign_in_youtube();
    world.connect_facebook();
    ASSERT_EQ(world.state->set_obs_settings({{"enabled", c.obs}})["ok"], true);
    world.state->save_current_profile();
    const std::string saved = testing::read_file(world.dir() / "data" / "profiles.json");
    world.state->apply_current_values({{"vmix_enabled", c.vmix},
                                       {"youtube_enabled", true},
                                       {"facebook_enabled", true},
                                       {"title_template", "Changed but not saved"}});
    const auto google_before = world.youtube.google.requests().size();

    const ActionResult result = world.state->start_live();
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["message"], c.message);
    if (!c.missing.empty()) {
      EXPECT_EQ(result["encoder_ready"], false);
      EXPECT_EQ(result["missing_encoders"], Json(c.missing));
    }
    EXPECT_EQ(testing::read_file(world.dir() / "data" / "profiles.json"), saved);
    EXPECT_EQ(world.youtube.google.requests().size(), google_before);
    EXPECT_TRUE(world.graph.requests().empty());
    EXPECT_TRUE(world.opened().empty());
    EXPECT_TRUE(world.logged(c.message));
    if (c.vmix) {
      EXPECT_TRUE(world.logged("vMix executable not found: "));
    }
    if (c.obs) {
      EXPECT_TRUE(world.logged("OBS is not installed where Orvane expects it."));
    }
    EXPECT_FALSE(world.state->live_workflow_running());
  }
}

TEST(WorkflowStartLive, TheHttpRouteAnswersTheRefusalWith400) {
  WorkflowWorld world(false);
  CompanionApiServer server(*world.state, "127.0.0.1", 0, world.dir() / "web");
  ASSERT_TRUE(server.start().ok);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(30);
  const auto answer = client.Post("/start-live");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  const Json body = testing::json_of(answer);
  EXPECT_EQ(body["message"],
            "vMix could not be started, so nothing was sent to Facebook or YouTube. Open vMix "
            "yourself, wait for it to connect, then press START LIVE again.");
  EXPECT_EQ(body["missing_encoders"], Json::array({"vMix"}));
  server.stop();
}

TEST(WorkflowStartLive, YouTubePageOpensAgainOnlyAfterTheWindow) {
  WorkflowWorld world;
  world.state->apply_current_values({{"youtube_enabled", true},
                                     {"facebook_enabled", true},
                                     {"youtube_url", "https://studio.youtube.invalid/live"}});
  EXPECT_FALSE(world.state->platform_pages_opened_recently());

  // Prepare opens the YouTube page (Facebook goes to the assistant, which
  // has no browser here) and starts the window.
  const ActionResult prepared = world.state->prepare_stream();
  ASSERT_EQ(prepared["platforms"].size(), 2u) << prepared.dump(2);
  EXPECT_EQ(prepared["platforms"][0]["platform"], "facebook");
  EXPECT_EQ(prepared["platforms"][1]["platform"], "youtube");
  EXPECT_EQ(prepared["platforms"][1]["ok"], true);
  ASSERT_TRUE(testing::wait_for([&] { return world.opened().size() == 1; }));
  EXPECT_TRUE(world.state->platform_pages_opened_recently());

  world.clock_offset_seconds = 599;
  const ActionResult within = world.state->start_live();
  EXPECT_EQ(within["platforms"], Json::array());

  world.clock_offset_seconds = 600;
  EXPECT_FALSE(world.state->platform_pages_opened_recently());
  const ActionResult after = world.state->start_live();
  ASSERT_EQ(after["platforms"].size(), 1u) << after.dump(2);
  EXPECT_EQ(after["platforms"][0]["platform"], "youtube");
  ASSERT_TRUE(testing::wait_for([&] { return world.opened().size() == 2; }));
  // START LIVE never opens the Facebook page and does not restart the window.
  EXPECT_EQ(world.opened(), std::vector<std::string>(2, "https://studio.youtube.invalid/live"));
  EXPECT_FALSE(world.state->platform_pages_opened_recently());
}

TEST(WorkflowStartLive, FacebookGoLiveIsSkippedUnlessPushAndStartSucceeded) {
  {
    // No Page token and no browser: the Facebook push fails.
    WorkflowWorld world;
    world.state->apply_current_values(
        {{"facebook_enabled", true}, {"facebook_auto_go_live", true}});
    const ActionResult result = world.state->start_live();
    EXPECT_EQ(result["encoder"]["ok"], true) << result.dump(2);
    EXPECT_EQ(result["facebook_go_live"],
              _result(false,
                      "Facebook Go Live skipped because Facebook title/description push did not "
                      "complete.",
                      {{"skipped", true}}));
    EXPECT_EQ(result["message"], "Start Live workflow completed with warnings.");
    EXPECT_TRUE(world.logged(
        "Facebook Go Live skipped because Facebook title/description push did not complete."));
  }
  {
    // The push went through but vMix would not start.
    WorkflowWorld world;
    world.connect_facebook();
    world.vmix.refuse_function("StartStreaming");
    world.state->apply_current_values(
        {{"facebook_enabled", true}, {"facebook_auto_go_live", true}});
    const ActionResult result = world.state->start_live();
    EXPECT_EQ(result["metadata"]["ok"], true) << result.dump(2);
    EXPECT_EQ(result["encoder"]["message"], "An encoder did not start streaming.");
    EXPECT_EQ(
        result["facebook_go_live"],
        _result(false, "Facebook Go Live skipped because the encoder did not start streaming.",
                {{"skipped", true}}));
    EXPECT_EQ(result["ok"], false);
  }
}

TEST(WorkflowStartLive, NoPlatformToServeIsNotAFailure) {
  WorkflowWorld world;
  world.state->apply_current_values({{"tiktok_enabled", true}});
  const ActionResult result = world.state->start_live();
  EXPECT_EQ(result["metadata"],
            _result(true, "No platform metadata push requested.", {{"platforms", Json::array()}}));
  EXPECT_EQ(result["ok"], true) << result.dump(2);
}

TEST(WorkflowClipboard, MissingDesktopIsSkippedButAFailingOneCounts) {
  WorkflowWorld world;
  EXPECT_EQ(world.state->_workflow_clipboard_copy(),
            _result(true, "No desktop clipboard here; title and description not copied.",
                    {{"skipped", true}}));
  // A display that is named but cannot be reached is a clipboard that failed.
  world.env.set("DISPLAY", ":987");
  const ActionResult failed = world.state->_workflow_clipboard_copy();
  EXPECT_EQ(failed["ok"], false) << failed;
  EXPECT_FALSE(failed.contains("skipped"));
  const ActionResult prepared = world.state->prepare_stream();
  EXPECT_EQ(prepared["message"], "Prepared stream with warnings.");
}

TEST(WorkflowStopLive, ObsOnlyProfileSendsNothingToVMix) {
  WorkflowWorld world;
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  world.obs_processes.running = true;
  ASSERT_EQ(world.state->set_obs_settings({{"enabled", true}})["ok"], true);
  world.state->apply_current_values({{"vmix_enabled", false}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);
  ASSERT_TRUE(obs.streaming());
  world.vmix.clear_calls();

  const ActionResult stopped = world.state->stop_live();
  EXPECT_EQ(stopped["ok"], true) << stopped.dump(2);
  EXPECT_EQ(stopped["message"], "Stop Live workflow completed.");
  ASSERT_EQ(stopped["encoder"]["encoders"].size(), 1u);
  EXPECT_EQ(stopped["encoder"]["encoders"][0]["encoder"], "obs");
  EXPECT_EQ(stopped["vmix"], stopped["encoder"]);
  EXPECT_FALSE(obs.streaming());
  EXPECT_TRUE(world.vmix.function_calls().empty());
  EXPECT_EQ(world.state->encoder_label(), "OBS");
  world.state->apply_current_values({{"vmix_enabled", true}});
  EXPECT_EQ(world.state->encoder_label(), "Encoder");
}

TEST(WorkflowEncoders, NoEncoderEnabledSucceedsAndLabelsVMix) {
  WorkflowWorld world;
  world.state->apply_current_values({{"vmix_enabled", false}});
  for (const ActionResult& result :
       {world.state->encoder_start_streaming_all(), world.state->encoder_stop_streaming()}) {
    EXPECT_EQ(result, _result(true, "No encoder is enabled for this profile.",
                              {{"encoders", Json::array()}}));
  }
  EXPECT_EQ(world.state->encoder_label(), "vMix");
  EXPECT_TRUE(world.vmix.function_calls().empty());
}

TEST(WorkflowRunVMix, AnswersAtOnceAndLeavesAStreamingVMixAlone) {
  WorkflowWorld world;
  world.vmix.set_streaming(true);
  world.vmix.set_delay(300ms);  // the launcher's checks cannot be part of the answer
  const ActionResult answer = world.state->run_vmix();
  EXPECT_EQ(answer, _result(true, "Checking vMix\u2026"));
  EXPECT_TRUE(testing::wait_for(
      [&] { return world.logged("vMix is already streaming; nothing was changed."); }, 10s));
  EXPECT_TRUE(world.vmix.function_calls().empty());
  EXPECT_TRUE(world.vmix.streaming());
}

}  // namespace
}  // namespace beaconry

namespace beaconry {
namespace {

TEST(WorkflowEncoderWait, WaitsForTheProbeAndGivesUpAtTheDeadline) {
  // A port that answers nothing yet, where vMix comes up later.
  int port = 0;
  {
    fakes::FakeVMix probe_port;
    port = probe_port.start();
  }
  std::atomic<long> cycles{0};
  testing::WorkflowWorld world(false, [&](StateOptions& options) {
    options.encoder_wait = {std::chrono::milliseconds(20), std::chrono::milliseconds(300)};
    options.probe.after_cycle = [&](long cycle) { cycles = cycle; };
  });
  world.state->apply_current_values(
      {{"vmix_api_url", "http://127.0.0.1:" + std::to_string(port) + "/api"}});
  EXPECT_FALSE(world.state->_wait_for_encoder("vmix_connected"));
  EXPECT_GT(cycles.load(), 0);

  bool seen = false;
  std::thread waiter([&] { seen = world.state->_wait_for_encoder("vmix_connected", 30.0); });
  // The probe has found nothing there once more before vMix starts.
  const long before = cycles.load();
  ASSERT_TRUE(testing::wait_for([&] { return cycles.load() > before + 1; }));
  ASSERT_EQ(world.vmix.start(port), port);
  waiter.join();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace beaconry

namespace beaconry {
namespace {

TEST(WorkflowStartLive, AProfileThatCannotBeSavedDoesNotKeepTheServiceOffTheAir) {
  testing::WorkflowWorld world;
  world.state->apply_current_values({{"title_template", "A title long enough to need room"}});
  ActionResult result;
  {
    const testing::FileSizeLimit disk_full(64);
    result = world.state->start_live();
  }
  EXPECT_EQ(result["message"], "Start Live workflow completed with warnings.") << result.dump(2);
  EXPECT_EQ(result["encoder"]["ok"], true);
  EXPECT_FALSE(world.vmix_calls("StartStreaming").empty());
  EXPECT_NE(
      world.state->get_recent_logs().dump().find("START LIVE: the profile could not be saved: "),
      std::string::npos);
}

}  // namespace
}  // namespace beaconry
