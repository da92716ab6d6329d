// The live check against the fake vMix, the fake Google, the fake Graph API
// and a fake OBS: what each platform really receives after START LIVE.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <set>

#include "api/companion_api.h"
#include "app/tray/tray_live_line.h"
#include "core/badges.h"
#include "core/live_check.h"
#include "fake_obs_websocket/fake_obs_websocket.h"
#include "foundation/json_parse.h"
#include "workflow_world.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::WorkflowWorld;

void live_check_fast(StateOptions& options) {
  options.live_check.interval = 20ms;
  options.live_check.byte_gap = 0ms;
}

// Returns a copy, since the list searched is a temporary. A platform that is not listed gives
// null, and value() on null throws, so its absence fails the test instead of passing as a default.
Json live_check_platform(const Json& check, const std::string& platform) {
  for (const Json& entry : check.value("platforms", Json::array())) {
    if (entry.value("platform", "") == platform)
      return entry;
  }
  return Json();
}

std::size_t live_check_log_lines(const std::string& log) {
  std::size_t count = 0;
  // Each search starts one character after the last match, so the same match is not found twice
  // and the loop ends.
  for (std::size_t at = log.find("Live check: "); at != std::string::npos;
       at = log.find("Live check: ", at + 1))
    ++count;
  return count;
}

// YouTube and Facebook enabled, vMix destination 1 for Facebook and 2 for
// YouTube, both signed in with a stored live video.
void live_check_two_platforms(WorkflowWorld& world) {
  // A failed ASSERT in here returns only from this helper; the calling test goes on. Destination 1
  // is Facebook and 2 is YouTube, which the per-destination test relies on.
  world.sign_in_youtube();
  world.connect_facebook();
  ASSERT_EQ(world.state->set_stream_key("youtube", testing::kWorkflowYouTubeKey)["ok"], true);
  ASSERT_EQ(world.state->set_stream_key("facebook", testing::kWorkflowFacebookKey)["ok"], true);
  world.state->apply_current_values({{"youtube_enabled", true},
                                     {"facebook_enabled", true},
                                     {"facebook_vmix_destination", 1},
                                     {"youtube_vmix_destination", 2}});
}

TEST(LiveCheckAfterStartLive, FollowsEachPlatformUntilItsDeadline) {
  WorkflowWorld world(true, live_check_fast);
  live_check_two_platforms(world);
  ASSERT_EQ(world.state->start_live()["ok"], true);

  // YouTube starts receiving only after two rounds; Facebook never does.
  ASSERT_TRUE(testing::wait_for(
      [&] { return world.youtube.google.requests_to("/youtube/v3/liveStreams").size() >= 2; }));
  world.youtube.google.set_stream_status("s1", "active", "good");
  ASSERT_TRUE(testing::wait_for([&] {
    return live_check_platform(world.state->get_live_check(), "youtube").value("receiving", "") ==
           "yes";
  }));
  Json check = world.state->get_live_check();
  EXPECT_EQ(check["message"],
            "Partly live: on YouTube only. Facebook: not receiving — Facebook gets no video "
            "although vMix destination 1 sends. Check Facebook's stream key on the Stream keys "
            "tab and its server URL on the Profile tab.");
  EXPECT_EQ(check["overall"], "Partly live");
  EXPECT_EQ(check["ok"], false);
  EXPECT_EQ(check["running"], true);
  EXPECT_EQ(live_check_platform(check, "youtube"), Json({{"platform", "youtube"},
                                                         {"state", "receiving"},
                                                         {"encoder", "streaming"},
                                                         {"receiving", "yes"},
                                                         {"health", "good"},
                                                         {"detail", "YouTube: receiving."}}));
  EXPECT_EQ(live_check_platform(check, "facebook").value("health", ""), "LIVE");

  // Three minutes on the wall clock later the check ends by itself.
  world.clock_offset_seconds = 181;
  ASSERT_TRUE(
      testing::wait_for([&] { return !world.state->get_live_check().value("running", true); }));
  check = world.state->get_live_check();
  const auto asked = world.youtube.google.requests_to("/youtube/v3/liveStreams").size();
  EXPECT_EQ(live_check_log_lines(world.log_text()), 2u)
      << "one line per sentence: nothing live yet, then live on YouTube\n"
      << world.log_text();
  EXPECT_TRUE(world.logged("Live check: Partly live: on YouTube only. Facebook: not receiving"));
  world.expect_no_secrets(check.dump());
  world.expect_no_secrets(world.log_text());
  world.expect_no_secrets(world.state->get_status().dump());
  // Ended means no more rounds: a STOP LIVE press is not needed for that.
  world.state->stop_live();
  EXPECT_EQ(world.youtube.google.requests_to("/youtube/v3/liveStreams").size(), asked);
  // STOP LIVE ends neutral, with no advice; the last round stays readable.
  const Json stopped = world.state->get_live_check();
  EXPECT_EQ(stopped["overall"], "Stopped");
  EXPECT_EQ(stopped["message"], "Stopped at " + stopped.value("stopped_at_local", "") + ".");
  EXPECT_EQ(stopped["last_message"], check["message"]);
  EXPECT_EQ(stopped["platforms"], check["platforms"]);
  EXPECT_EQ(world.state->get_status()["live_check"], stopped);
}

// Between START LIVE and the first answers the check says it runs; the last
// broadcast's sentence is not shown as if it were this one's.
TEST(LiveCheckAfterStartLive, SaysItIsCheckingUntilTheFirstRoundAnswers) {
  WorkflowWorld world(true, live_check_fast);
  live_check_two_platforms(world);
  world.state->run_live_check();
  ASSERT_NE(world.state->get_live_check().value("message", ""), LIVE_CHECK_STARTING_MESSAGE);

  world.vmix.set_delay(1500ms);  // holds the first round, within vMix's time-out
  world.state->start_live_check();
  const Json check = world.state->get_live_check();
  EXPECT_EQ(check["message"], LIVE_CHECK_STARTING_MESSAGE);
  EXPECT_EQ(check["overall"], "Checking");
  EXPECT_EQ(check["running"], true);
  EXPECT_EQ(check["ok"], true) << "nothing has answered, so nothing is wrong yet";
  EXPECT_EQ(check["platforms"], Json::array());
  const Json status = world.state->get_status();
  EXPECT_EQ(status["live_check"], check);
  // The Stream Deck live badge and the tray say the same.
  const BadgeFacts facts = badge_facts(status, true, false, false);
  EXPECT_EQ(badge_look("live", facts)->text, "CHECKING");
  EXPECT_EQ(tray_live_line(status, facts), "Checking");
  world.vmix.set_delay(0ms);
  ASSERT_TRUE(testing::wait_for([&] {
    return world.state->get_live_check().value("message", "") != LIVE_CHECK_STARTING_MESSAGE;
  }));
  world.state->stop_live_check();
  EXPECT_FALSE(world.logged(LIVE_CHECK_STARTING_MESSAGE)) << "only answers are logged";
}

TEST(LiveCheckAfterStartLive, EndsAsSoonAsEveryAnsweringPlatformReceives) {
  WorkflowWorld world(true, live_check_fast);
  live_check_two_platforms(world);
  world.youtube.google.set_stream_status("s1", "active", "good");
  world.graph.set_live_video_ingest("v1", 2500000);
  ASSERT_EQ(world.state->start_live()["ok"], true);
  ASSERT_TRUE(testing::wait_for([&] {
    const Json check = world.state->get_live_check();
    return check.is_object() && !check.value("running", true);
  }));
  const Json check = world.state->get_live_check();
  EXPECT_EQ(check["message"], "Live on Facebook and YouTube.");
  EXPECT_EQ(check["overall"], "Live");
  EXPECT_EQ(check["ok"], true);
  EXPECT_EQ(world.state->get_status()["live_check"], check);
}

TEST(LiveCheckRound, SkipsASignedOutGuestAndReadsVmixPerDestination) {
  WorkflowWorld world(true, live_check_fast);
  live_check_two_platforms(world);
  world.youtube.google.set_stream_status("s1", "inactive", "noData");
  world.graph.set_live_video_ingest("v1", 2500000);
  // The guest shares Facebook's destination and is not signed in.
  world.state->apply_current_values({{"youtube2_enabled", true}, {"youtube2_vmix_destination", 1}});
  // vMix streams on destination 1 only: YouTube's 2 was refused.
  world.vmix.refuse_destination(1);
  (void)world.state->vmix_start_streaming();
  ASSERT_EQ(world.vmix.streaming_destinations(), std::set<int>({0}));

  CompanionApiServer server(*world.state, "127.0.0.1", 0, world.dir() / "web");
  ASSERT_TRUE(server.start().ok);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(30);
  const auto before = client.Get("/live/check");
  ASSERT_TRUE(before);
  EXPECT_EQ(parse_json_value(before->body).value("message", ""), "The live check has not run yet.");
  const auto answer = client.Post("/live/check");
  ASSERT_TRUE(answer);
  const Json body = parse_json_value(answer->body);
  const Json check = body.value("live_check", Json::object());
  EXPECT_EQ(live_check_platform(check, "facebook").value("encoder", ""), "streaming");
  EXPECT_EQ(live_check_platform(check, "youtube").value("encoder", ""), "not streaming");
  EXPECT_EQ(live_check_platform(check, "youtube2"),
            Json({{"platform", "youtube2"},
                  {"state", "sending"},
                  {"encoder", "streaming"},
                  {"receiving", "unknown"},
                  {"health", ""},
                  {"detail",
                   "Guest YouTube: sending — vMix destination 1 streams to it, but Guest YouTube "
                   "cannot be asked (not signed in); sign in on the Platforms tab to have it "
                   "checked here."}}));
  // vMix streams, so START LIVE again would not bring destination 2 up.
  EXPECT_EQ(check["message"],
            "Partly live: on Facebook and Guest YouTube only. YouTube: not receiving — vMix is "
            "not streaming to destination 2. Check that destination's URL and key in vMix's "
            "Streaming settings, then start it there. Guest YouTube: sending — vMix destination "
            "1 streams to it, but Guest YouTube cannot be asked (not signed in); sign in on the "
            "Platforms tab to have it checked here.");
  EXPECT_EQ(body["ok"], false);
  const auto last = client.Get("/live/check");
  ASSERT_TRUE(last);
  EXPECT_EQ(parse_json_value(last->body)["live_check"], check);
  world.expect_no_secrets(answer->body);
}

TEST(LiveCheckRound, ObsStreamingWithNoDataLeavingIsNotLive) {
  WorkflowWorld world(true, live_check_fast);
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  world.obs_processes.running = true;
  ASSERT_EQ(world.state->set_obs_settings({{"enabled", true}})["ok"], true);
  world.state->apply_current_values({{"vmix_enabled", false}, {"youtube_enabled", true}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);

  const Json flowing = world.state->run_live_check()["live_check"];
  EXPECT_EQ(live_check_platform(flowing, "youtube").value("state", ""), "sending");
  EXPECT_EQ(flowing["ok"], true);
  EXPECT_EQ(world.state->run_live_check()["live_check"]["ok"], true) << "the bytes grew";

  obs.set_output_stalled(true);
  (void)world.state->run_live_check();  // the last count before the stall
  const ActionResult stalled = world.state->run_live_check();
  EXPECT_EQ(stalled["ok"], false);
  EXPECT_EQ(stalled["message"],
            "Not live anywhere yet. YouTube: stalled — OBS says it is streaming but no data is "
            "leaving. Check the network connection, then stop and start the stream in OBS.");
}

// Two rounds moments apart compare no bytes: an output may not have sent a
// packet in between, and a stall said then would be a false alarm.
TEST(LiveCheckRound, RoundsMomentsApartCallNoStall) {
  WorkflowWorld world(true, [](StateOptions& options) {
    options.live_check.interval = std::chrono::hours(1);
    options.live_check.byte_gap = std::chrono::hours(1);
  });
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  world.obs_processes.running = true;
  ASSERT_EQ(world.state->set_obs_settings({{"enabled", true}})["ok"], true);
  world.state->apply_current_values({{"vmix_enabled", false}, {"youtube_enabled", true}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);
  (void)world.state->run_live_check();
  obs.set_output_stalled(true);
  (void)world.state->run_live_check();
  const Json check = world.state->run_live_check()["live_check"];
  EXPECT_EQ(live_check_platform(check, "youtube").value("state", ""), "sending") << check.dump(2);
}

// An Aitum output streams on its own: OBS's stop leaves it on air, so STOP
// LIVE stops it by name, and only the outputs that run.
TEST(LiveCheckRound, StopLiveStopsTheAitumOutputsOnAir) {
  WorkflowWorld world(true, live_check_fast);
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  testing::write_aitum_outputs(world.dir() / "obs", {"FB Out", "TikTok Out"});
  obs.add_output({"aitum_multi_output_FB Out", true, false, true});
  obs.add_output({"aitum_multi_output_TikTok Out", false, false, false});  // never started
  world.obs_processes.running = true;
  ASSERT_EQ(world.state->set_obs_settings(
                {{"enabled", true},
                 {"main_platform", "youtube"},
                 {"aitum_outputs", {{"facebook", "FB Out"}, {"tiktok", "TikTok Out"}}}})["ok"],
            true);
  world.state->apply_current_values({{"vmix_enabled", false},
                                     {"youtube_enabled", true},
                                     {"facebook_enabled", true},
                                     {"tiktok_enabled", false}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);
  const Json live = world.state->run_live_check()["live_check"];
  ASSERT_EQ(live_check_platform(live, "facebook").value("state", ""), "sending") << live.dump(2);

  const ActionResult stopped = world.state->stop_live();
  EXPECT_EQ(stopped["ok"], true) << stopped.dump(2);
  std::vector<std::string> asked;
  for (const nlohmann::json& message : obs.received()) {
    const Json d = message.value("d", Json::object());
    if (d.value("requestType", "") == "StopOutput")
      asked.push_back(d["requestData"].value("outputName", ""));
  }
  EXPECT_EQ(asked, std::vector<std::string>({"aitum_multi_output_FB Out"}));
  EXPECT_NE(world.log_text().find("Stopped the Aitum Multistream output 'FB Out'."),
            std::string::npos)
      << world.log_text();
  world.state->apply_current_values({{"facebook_enabled", true}});
  const Json after = world.state->run_live_check()["live_check"];
  EXPECT_NE(live_check_platform(after, "facebook").value("state", ""), "sending") << after.dump(2);
}

// With OBS, its own stream carries only the main platform; every other
// platform is carried by its Aitum output or by nothing, and is never said to
// stream on the strength of the main stream.
TEST(LiveCheckRound, ObsPlatformsFollowTheOutputThatCarriesThem) {
  WorkflowWorld world(true, live_check_fast);
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  testing::write_aitum_outputs(world.dir() / "obs", {"FB Out", "TikTok Out", "Guest Out"});
  obs.add_output({"FB Out", true, false});
  obs.add_output({"TikTok Out", false, false});  // loaded, but never goes active
  // "Guest Out" is in the Aitum file but OBS does not run it.
  world.obs_processes.running = true;
  ASSERT_EQ(world.state->set_obs_settings({{"enabled", true},
                                           {"main_platform", "youtube"},
                                           {"aitum_outputs",
                                            {{"facebook", "FB Out"},
                                             {"tiktok", "TikTok Out"},
                                             {"youtube2", "Guest Out"},
                                             {"instagram", ""}}}})["ok"],
            true);
  world.state->apply_current_values({{"vmix_enabled", false},
                                     {"youtube_enabled", true},
                                     {"facebook_enabled", true},
                                     {"tiktok_enabled", true},
                                     {"instagram_enabled", true},
                                     {"youtube2_enabled", true}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);

  const Json check = world.state->run_live_check()["live_check"];
  const auto state = [&](const char* platform) {
    return live_check_platform(check, platform).value("state", "");
  };
  EXPECT_EQ(state("youtube"), "sending") << check.dump(2);
  EXPECT_EQ(state("facebook"), "sending");
  EXPECT_EQ(state("tiktok"), "not receiving");
  EXPECT_EQ(live_check_platform(check, "tiktok").value("encoder", ""), "not streaming");
  EXPECT_EQ(state("instagram"), "not sent");
  EXPECT_EQ(live_check_platform(check, "instagram").value("detail", ""),
            "Instagram: not sent — OBS streams only to YouTube. Add an Aitum Multistream output "
            "for Instagram in OBS, or turn Instagram off in this profile.");
  EXPECT_EQ(state("youtube2"), "unknown");
  EXPECT_EQ(live_check_platform(check, "youtube2").value("detail", ""),
            "Guest YouTube: unknown — OBS does not list the Aitum output 'Guest Out'. Aitum "
            "Multistream runs an output only from when its button in OBS's Aitum Multistream "
            "dock is pressed until it stops: start it there, and if it stops again, check its "
            "server and key there.");
  EXPECT_EQ(check["overall"], "Partly live");
  EXPECT_EQ(check["ok"], false);

  // The questions are the protocol's: the list, then each wanted output by name.
  std::set<std::string> asked;
  for (const nlohmann::json& message : obs.received()) {
    const Json d = message.value("d", Json::object());
    if (d.value("requestType", "") == "GetOutputStatus")
      asked.insert(d["requestData"].value("outputName", ""));
  }
  EXPECT_EQ(asked, std::set<std::string>({"FB Out", "TikTok Out"}));

  // An Aitum output that stays on but sends nothing is stalled.
  obs.add_output({"FB Out", true, true});
  (void)world.state->run_live_check();  // the last count before the stall
  const Json stalled = world.state->run_live_check()["live_check"];
  EXPECT_EQ(live_check_platform(stalled, "facebook").value("state", ""), "stalled");
  EXPECT_EQ(live_check_platform(stalled, "youtube").value("state", ""), "sending")
      << "the main stream still grows";

  // An OBS that cannot list its outputs: what it carries is unknown.
  obs.refuse("GetOutputList", "not here");
  const Json unlisted = world.state->run_live_check()["live_check"];
  EXPECT_EQ(live_check_platform(unlisted, "tiktok").value("state", ""), "unknown");
  EXPECT_EQ(live_check_platform(unlisted, "youtube").value("state", ""), "sending");

  // Without Aitum Multistream only the main platform is sent.
  std::filesystem::remove(testing::aitum_file(world.dir() / "obs"));
  const Json no_aitum = world.state->run_live_check()["live_check"];
  for (const char* platform : {"facebook", "tiktok", "youtube2", "instagram"})
    EXPECT_EQ(live_check_platform(no_aitum, platform).value("state", ""), "not sent") << platform;
  EXPECT_EQ(live_check_platform(no_aitum, "youtube").value("state", ""), "sending");
}

// OBS lists an output Aitum Multistream runs under the plugin's own name,
// "aitum_multi_output_" before the output's name in the Aitum file.
TEST(LiveCheckRound, FindsAnAitumOutputUnderThePluginsName) {
  WorkflowWorld world(true, live_check_fast);
  testing::FakeObsWebSocket obs;
  testing::write_obs_install(world.dir() / "obs", obs.port());
  testing::write_aitum_outputs(world.dir() / "obs", {"Facebook Output"});
  obs.add_output({"aitum_multi_output_Facebook Output", true, false});
  world.obs_processes.running = true;
  ASSERT_EQ(
      world.state->set_obs_settings({{"enabled", true},
                                     {"main_platform", "youtube"},
                                     {"aitum_outputs", {{"facebook", "Facebook Output"}}}})["ok"],
      true);
  world.state->apply_current_values(
      {{"vmix_enabled", false}, {"youtube_enabled", true}, {"facebook_enabled", true}});
  ASSERT_EQ(world.state->encoder_start_streaming_all()["ok"], true);

  const Json check = world.state->run_live_check()["live_check"];
  EXPECT_EQ(live_check_platform(check, "facebook").value("state", ""), "sending") << check.dump(2);
  std::set<std::string> asked;
  for (const nlohmann::json& message : obs.received()) {
    const Json d = message.value("d", Json::object());
    if (d.value("requestType", "") == "GetOutputStatus")
      asked.insert(d["requestData"].value("outputName", ""));
  }
  EXPECT_EQ(asked, std::set<std::string>({"aitum_multi_output_Facebook Output"}));
}

// A peer slower than the first-answer time does not leave the banner on
// "Checking": what answered shows, and the sentence names what is awaited.
TEST(LiveCheckRound, SaysWhichPeerHasNotAnsweredYet) {
  WorkflowWorld world(true, [](StateOptions& options) {
    live_check_fast(options);
    options.live_check.first_answer = 50ms;
  });
  live_check_two_platforms(world);
  world.youtube.google.set_stream_status("s1", "active", "good");
  world.graph.set_live_video_ingest("v1", 2500000);
  world.vmix.set_delay(1500ms);  // within vMix's time-out, beyond the first answer
  world.state->start_live_check();
  ASSERT_TRUE(testing::wait_for(
      [&] { return !world.state->get_live_check().value("waiting_for", Json::array()).empty(); }));
  const Json partial = world.state->get_live_check();
  EXPECT_EQ(partial["waiting_for"], Json::array({"vMix"}));
  EXPECT_EQ(partial["overall"], "Live") << "both platforms confirm already";
  EXPECT_TRUE(partial.value("message", "").starts_with("Still waiting for vMix. Live on Facebook"))
      << partial["message"];
  EXPECT_FALSE(partial["settled"]);
  EXPECT_NE(partial["checked_at_local"], nullptr);
  world.vmix.set_delay(0ms);
  ASSERT_TRUE(
      testing::wait_for([&] { return !world.state->get_live_check().contains("waiting_for"); }));
  EXPECT_EQ(world.state->get_live_check()["message"], "Live on Facebook and YouTube.");
  world.state->stop_live_check();
}

// The encoder the dashboard names is the profile's: with OBS closed on an
// OBS-only profile, a vMix answering at the profile's address is not it.
TEST(LiveLineEncoder, IsTheProfilesEncoderNotAnotherThatAnswers) {
  WorkflowWorld world(true, live_check_fast);
  ASSERT_TRUE(
      testing::wait_for([&] { return world.state->get_status().value("vmix_connected", false); }));
  ASSERT_EQ(world.state->set_obs_settings({{"enabled", true}})["ok"], true);
  world.state->apply_current_values({{"vmix_enabled", false}});
  const Json ui = world.state->get_ui_state();
  EXPECT_EQ(ui["encoder_label"], "OBS");
  EXPECT_EQ(ui["live_status"]["encoder_connected"], false) << ui["live_status"];
  EXPECT_EQ(ui["live_status"]["vmix_active"], false);
}

// An encoder that stays silent holds the round no longer than its client's
// time-out, and a platform that cannot be reached is unknown, not failed.
TEST(LiveCheckRound, SilentOrUnreachablePeersAreUnknownWithinTheirTimeOuts) {
  testing::ClosedPort closed;
  WorkflowWorld world(true, [&](StateOptions& options) {
    live_check_fast(options);
    options.facebook_endpoints->graph_url = "http://127.0.0.1:" + std::to_string(closed.port());
  });
  world.connect_facebook();
  world.state->apply_current_values({{"facebook_enabled", true}, {"facebook_vmix_destination", 1}});
  ASSERT_EQ(world.state->vmix_start_streaming()["ok"], true);
  world.vmix.set_delay(5s);  // beyond the status request's 2 s
  const auto started = std::chrono::steady_clock::now();
  const ActionResult round = world.state->run_live_check();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(live_check_platform(round["live_check"], "facebook"),
            Json({{"platform", "facebook"},
                  {"state", "unknown"},
                  {"encoder", "unknown"},
                  {"receiving", "unknown"},
                  {"health", ""},
                  {"detail",
                   "Facebook: unknown — vMix did not answer. Check that vMix is open and its Web "
                   "Controller is on at the address on the Profile tab."}}));
  // Nothing confirmed is never OK.
  EXPECT_EQ(round["ok"], false);
  EXPECT_EQ(round["live_check"]["overall"], "Not live");
  world.vmix.set_delay(0ms);
}

}  // namespace
}  // namespace beaconry
