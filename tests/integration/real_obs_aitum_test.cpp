// The live check against a real OBS Studio that runs Aitum Multistream
// outputs (the stand-in module in tests/real_obs/aitum_standin, which makes
// OBS list the plugin's outputs the way the plugin does): each platform's
// state is compared with the stream list of the ingest, nginx-rtmp. The
// platforms are signed out, so a platform the encoder reaches is `sending`.
// Runs through tests/real_obs/run.sh; elsewhere it skips.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "core/beaconry_state.h"
#include "encoders/obs_controller.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/real_obs.h"
#include "workflow_world.h"

namespace beaconry::real_obs_aitum {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::RealObs;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kPassword = "orvane-aitum-pass";
constexpr const char* kYouTubeKey = "orvane-aitum-youtube";
constexpr const char* kFacebookKey = "orvane-aitum-facebook";
constexpr const char* kTikTokKey = "orvane-aitum-tiktok";
constexpr const char* kTikTokUnlisted =
    "TikTok: unknown — OBS does not list the Aitum output 'TikTok Output'. Aitum Multistream "
    "runs an output only from when its button in OBS's Aitum Multistream dock is pressed until it "
    "stops: start it there, and if it stops again, check its server and key there.";

class RealObsAitum : public testing::RealObsTest {
 protected:
  void SetUp() override {
    RealObsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const std::string module = testing::env_or_empty("ORVANE_AITUM_STANDIN");
    ASSERT_TRUE(!module.empty() && fs::exists(module))
        << "the Aitum stand-in module is missing: tests/real_obs/run.sh builds it "
           "(tests/real_obs/aitum_standin/build.sh)";
    static int next_port = 4520;  // a fresh port per test: no lingering socket in the way
    obs_ = std::make_unique<RealObs>(next_port++, kPassword, true);
    // OBS's per-user plugin folder inside this OBS's own configuration.
    const fs::path plugin = obs_->base() / "plugins/aitum-multistream";
    fs::create_directories(plugin / "bin/64bit");
    fs::create_directories(plugin / "data");
    fs::copy_file(module, plugin / "bin/64bit/aitum-multistream.so");
    // The ingest's "live" application takes streams; this one does not exist.
    refused_url_ = rtmp_url_.substr(0, rtmp_url_.rfind('/')) + "/closed";
    display_ = testing::env_or_empty("DISPLAY");

    // No vMix, no browser, page opens into a file; YouTube and Facebook
    // signed out.
    world_ = std::make_unique<testing::WorkflowWorld>(false, [this](StateOptions& options) {
      options.obs_base_dir = obs_->base();
      options.probe.cycle_pause = 200ms;
      options.encoder_wait = {200ms, 60s};
      // After START LIVE's first round the watch waits: the test's own rounds
      // are the only ones, so no round lands a moment after another (a byte
      // count compared over a few milliseconds may not have grown yet).
      options.live_check.interval = std::chrono::hours(1);
      AitumDesktop desktop;
      desktop.list_processes = [this] {
        std::vector<RunningProcess> mine;
        for (const auto& process : list_running_processes()) {
          if (process.pid == obs_->pid())
            mine.push_back(process);
        }
        return mine;
      };
      options.aitum_desktop = desktop;
    });
  }

  void TearDown() override {
    if (!world_)
      return;
    // A failed test may leave OBS streaming, and OBS asks before it quits
    // while live.
    if (obs_->alive() && state().get_status().value("obs_streaming", false)) {
      (void)state().obs_stop_streaming();
      EXPECT_TRUE(
          eventually([&] { return !ingest_has(kYouTubeKey) && !ingest_has(kFacebookKey); }, 15s));
    }
    world_->state->shutdown();
    const std::string log = world_->log_text();
    for (const char* key : {kYouTubeKey, kFacebookKey, kTikTokKey})
      EXPECT_EQ(log.find(key), std::string::npos) << log;
  }

  BeaconryState& state() { return *world_->state; }

  // The profile: YouTube on OBS's own stream, Facebook and TikTok enabled;
  // `aitum` names the Aitum output of each platform that has one.
  void use_profile(const Json& aitum) {
    ASSERT_EQ(
        state().set_obs_settings(
            {{"enabled", true}, {"main_platform", "youtube"}, {"aitum_outputs", aitum}})["ok"],
        true);
    state().apply_current_values({{"vmix_enabled", false},
                                  {"youtube_enabled", true},
                                  {"facebook_enabled", true},
                                  {"tiktok_enabled", true},
                                  {"youtube_stream_server_url", rtmp_url_},
                                  {"facebook_stream_server_url", rtmp_url_},
                                  {"tiktok_stream_server_url", refused_url_}});
    ASSERT_EQ(state().set_stream_key("youtube", kYouTubeKey)["ok"], true);
    ASSERT_EQ(state().set_stream_key("facebook", kFacebookKey)["ok"], true);
    ASSERT_EQ(state().set_stream_key("tiktok", kTikTokKey)["ok"], true);
  }

  // The plugin's file as the operator left it, for OBS's profile "Orvane".
  void write_aitum_file(const Json& outputs) {
    write_file(obs_->base() / "plugin_config/aitum-multistream/config.json",
               Json{{"partner_block", 0},
                    {"profiles", Json::array({{{"name", "Orvane"}, {"outputs", outputs}}})}}
                   .dump());
  }

  static Json output(const std::string& name, const std::string& server, const std::string& key) {
    return {{"name", name}, {"stream_server", server}, {"stream_key", key}};
  }

  void start_obs() {
    {
      testing::EnvGuard env;  // the world hides the display from the state, not from OBS
      env.set("DISPLAY", display_);
      ASSERT_NO_FATAL_FAILURE(obs_->start());
    }
    ASSERT_TRUE(eventually([&] { return state().get_status().value("obs_connected", false); }, 10s))
        << state().get_status();
  }

  // Rounds until one finds YouTube and Facebook sending. The first round
  // cannot see a stall (bytes are compared between rounds), so at least two.
  void expect_sending_rounds() {
    int rounds = 0;
    ASSERT_TRUE(eventually(
        [&] {
          const auto now = chips(state().run_live_check()["live_check"]);
          return ++rounds >= 2 && state_of(now, "youtube") == "sending" &&
                 state_of(now, "facebook") == "sending";
        },
        20s))
        << report();
  }

  // The live check as the dashboard reads it, by platform.
  std::map<std::string, Json> chips() { return chips(state().get_ui_state()["live_check"]); }
  static std::map<std::string, Json> chips(const Json& check) {
    std::map<std::string, Json> by_platform;
    for (const Json& entry : check.value("platforms", Json::array()))
      by_platform[entry.value("platform", "")] = entry;
    return by_platform;
  }

  static std::string state_of(const std::map<std::string, Json>& chips, const std::string& id) {
    const auto found = chips.find(id);
    return found == chips.end() ? "" : found->second.value("state", "");
  }

  // The names of the outputs OBS lists.
  std::set<std::string> obs_outputs() {
    OBSController obs("127.0.0.1", obs_->port(), kPassword, 3.0);
    std::set<std::string> names;
    for (const Json& entry : obs.get_outputs({}).value("outputs", Json::array()))
      names.insert(entry.value("name", ""));
    return names;
  }

  std::string report() {
    return state().get_ui_state()["live_check"].dump(2) + "\n" + testing::http_get(stat_url_);
  }

  static std::string names_of(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names)
      text += "'" + name + "' ";
    return text;
  }

  // Declared first so that it goes last: the state is gone before OBS stops.
  std::unique_ptr<RealObs> obs_;
  std::string refused_url_;
  std::string display_;
  std::unique_ptr<testing::WorkflowWorld> world_;
};

TEST_F(RealObsAitum, EachPlatformsStateMatchesTheIngestsStreams) {
  ASSERT_NO_FATAL_FAILURE(
      use_profile({{"facebook", "Facebook Output"}, {"tiktok", "TikTok Output"}}));
  // An output the plugin's own dialog would not take (no key) is never run.
  write_aitum_file(Json::array({output("Facebook Output", rtmp_url_, kFacebookKey),
                                output("TikTok Output", refused_url_, kTikTokKey),
                                output("Keyless Output", rtmp_url_, "")}));
  ASSERT_NO_FATAL_FAILURE(start_obs());

  const ActionResult started = state().start_live();
  // Signed out, the titles cannot be pushed; OBS's stream starts all the same.
  ASSERT_EQ(started["vmix"]["ok"], true) << started.dump(2);
  // The ingest shows what OBS really sends: YouTube on OBS's own stream,
  // Facebook on its Aitum output, TikTok nowhere (its application is absent).
  ASSERT_TRUE(eventually([&] { return ingest_has(kYouTubeKey) && ingest_has(kFacebookKey); }, 20s))
      << report() << read_file(obs_->output_log());
  EXPECT_FALSE(ingest_has(kTikTokKey));
  const std::set<std::string> listed = obs_outputs();
  EXPECT_TRUE(listed.contains("aitum_multi_output_Facebook Output")) << names_of(listed);
  EXPECT_FALSE(listed.contains("aitum_multi_output_Keyless Output"));

  // A later round says the same as the ingest; YouTube and Facebook are
  // signed out, so the encoder's word is all there is: sending.
  ASSERT_NO_FATAL_FAILURE(expect_sending_rounds());
  const auto seen = chips();
  EXPECT_EQ(seen.at("facebook").value("encoder", ""), "streaming");
  EXPECT_EQ(
      seen.at("facebook")
          .value("detail", "")
          .rfind("Facebook: sending — the Aitum output 'Facebook Output' in OBS streams to it", 0),
      0u)
      << seen.at("facebook");
  ASSERT_TRUE(seen.contains("tiktok")) << report();
  const std::string tiktok = state_of(seen, "tiktok");
  EXPECT_TRUE(tiktok == "not receiving" || tiktok == "stalled" || tiktok == "unknown")
      << seen.at("tiktok");
  EXPECT_NE(seen.at("tiktok").value("encoder", ""), "streaming");
  // Aitum drops an output that stopped, so OBS no longer lists it: the advice
  // is where that output is started, not a restart of OBS.
  if (tiktok == "unknown") {
    EXPECT_EQ(seen.at("tiktok").value("detail", ""), kTikTokUnlisted);
  }
  EXPECT_EQ(state().get_ui_state()["live_check"].value("overall", ""), "Partly live") << report();
  EXPECT_TRUE(ingest_has(kYouTubeKey) && ingest_has(kFacebookKey) && !ingest_has(kTikTokKey))
      << report();

  // STOP LIVE ends OBS's stream and, one by one, the Aitum outputs, which
  // OBS's own stop leaves streaming.
  EXPECT_EQ(state().stop_live()["ok"], true);
  EXPECT_TRUE(
      eventually([&] { return !ingest_has(kYouTubeKey) && !ingest_has(kFacebookKey); }, 15s))
      << report();
  EXPECT_EQ(state().get_ui_state()["live_check"].value("overall", ""), "Stopped");
}

TEST_F(RealObsAitum, APlatformWithNoAitumOutputIsNotSent) {
  ASSERT_NO_FATAL_FAILURE(use_profile({{"facebook", "Facebook Output"}}));
  write_aitum_file(Json::array({output("Facebook Output", rtmp_url_, kFacebookKey)}));
  ASSERT_NO_FATAL_FAILURE(start_obs());

  const ActionResult started = state().start_live();
  // Signed out, the titles cannot be pushed; OBS's stream starts all the same.
  ASSERT_EQ(started["vmix"]["ok"], true) << started.dump(2);
  ASSERT_TRUE(eventually([&] { return ingest_has(kYouTubeKey) && ingest_has(kFacebookKey); }, 20s))
      << report() << read_file(obs_->output_log());
  ASSERT_NO_FATAL_FAILURE(expect_sending_rounds());
  const auto seen = chips();
  ASSERT_TRUE(seen.contains("tiktok")) << report();
  EXPECT_EQ(seen.at("tiktok").value("state", ""), "not sent");
  EXPECT_EQ(seen.at("tiktok").value("encoder", ""), "not sent");
  EXPECT_EQ(seen.at("tiktok").value("detail", ""),
            "TikTok: not sent — OBS streams only to YouTube. Add an Aitum Multistream output for "
            "TikTok in OBS, or turn TikTok off in this profile.");
  EXPECT_FALSE(ingest_has(kTikTokKey));

  EXPECT_EQ(state().stop_live()["ok"], true);
  EXPECT_TRUE(
      eventually([&] { return !ingest_has(kYouTubeKey) && !ingest_has(kFacebookKey); }, 15s))
      << report();
}

}  // namespace
}  // namespace beaconry::real_obs_aitum
