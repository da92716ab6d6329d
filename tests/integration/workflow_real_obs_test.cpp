// START LIVE and STOP LIVE with a real OBS Studio (and the fake vMix, Google
// and Graph API): a closed OBS is launched and waited for, the steps run in
// their fixed order, the stream reaches nginx-rtmp, and presses that overlap
// never crash OBS. Runs through tests/real_obs/run.sh; elsewhere it skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "api/companion_api.h"
#include "api_test_fixture.h"
#include "platform/process.h"
#include "support/real_obs.h"
#include "workflow_world.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
namespace fs = std::filesystem;

constexpr const char* kObsPassword = "orvane-golive-pass";

// An OBS the state started (not our child): asked to quit with SIGINT at the
// end, whatever happened before.
struct LaunchedObs {
  pid_t pid = 0;
  fs::path output_log;
  ~LaunchedObs() {
    if (pid > 0 && !testing::interrupt_and_wait(pid, 30s)) {
      ADD_FAILURE() << "the OBS START LIVE launched (pid " << pid
                    << ") did not quit on SIGINT; its output:\n"
                    << testing::read_file(output_log);
    }
  }
};

class RealObsGoLive : public testing::RealObsTest {
 protected:
  void SetUp() override {
    RealObsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    static int next_port = 4490;  // a fresh port per test: no lingering socket in the way
    obs_ = std::make_unique<testing::RealObs>(next_port++, kObsPassword, true);
    // The state runs as a headless program would, but OBS needs the X server.
    display_ = testing::env_or_empty("DISPLAY");
    world_ = std::make_unique<testing::WorkflowWorld>(true, [this](StateOptions& options) {
      options.obs_base_dir = obs_->base();
      options.probe.cycle_pause = 200ms;
      options.encoder_wait = {200ms, 60s};
      // Only this test's OBS counts as running, never another on this machine.
      AitumDesktop desktop;
      desktop.list_processes = [this] {
        std::vector<RunningProcess> mine;
        for (const auto& process : list_running_processes()) {
          if (process.pid == obs_pid())
            mine.push_back(process);
        }
        return mine;
      };
      options.aitum_desktop = desktop;
    });
    BeaconryState& state = *world_->state;
    world_->sign_in_youtube();
    world_->connect_facebook();
    ASSERT_EQ(state.set_obs_settings({{"enabled", true}, {"main_platform", "youtube"}})["ok"],
              true);
    state.apply_current_values({{"youtube_enabled", true},
                                {"facebook_enabled", true},
                                {"title_template", "Sunday Service"},
                                {"youtube_stream_server_url", rtmp_url_},
                                {"facebook_stream_server_url", rtmp_url_}});
    ASSERT_EQ(state.set_stream_key("youtube", testing::kWorkflowYouTubeKey)["ok"], true);
    ASSERT_EQ(state.set_stream_key("facebook", testing::kWorkflowFacebookKey)["ok"], true);
  }

  void TearDown() override {
    if (world_)
      world_->state->shutdown();
  }

  // The fixture's OBS, else the one the wrapper reported.
  int obs_pid() const {
    if (obs_->pid() > 0)
      return obs_->pid();
    const std::string text = testing::read_file(pid_file());
    return text.empty() ? -1 : std::atoi(text.c_str());
  }

  // The OBS program START LIVE finds: a wrapper that gives OBS this test's
  // configuration, tells us its pid and the arguments it was given.
  void install_obs_wrapper() {
    const fs::path wrapper = world_->dir() / "obs-wrapper.sh";
    testing::write_file(
        wrapper, "#!/bin/sh\necho \"$@\" > '" + args_file().string() + "'\necho $$ > '" +
                     pid_file().string() + "'\nexport DISPLAY='" + display_ + "' HOME='" +
                     obs_->home().string() + "' XDG_CONFIG_HOME='" + obs_->config_home().string() +
                     "'\nexec '" + find_on_path("obs")->string() + "' --multi \"$@\" >>'" +
                     obs_->output_log().string() + "' 2>&1\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
    world_->env.set("ORVANE_OBS_EXE", wrapper.string());
  }
  fs::path pid_file() const { return world_->dir() / "obs.pid"; }
  fs::path args_file() const { return world_->dir() / "obs.args"; }

  bool streaming_to_ingest() {
    return ingest_has(testing::kWorkflowYouTubeKey) &&
           world_->state->get_status().value("obs_streaming", false);
  }

  std::string display_;
  // Declared first so that it goes last.
  std::unique_ptr<testing::RealObs> obs_;
  LaunchedObs launched_;
  std::unique_ptr<testing::WorkflowWorld> world_;
};

TEST_F(RealObsGoLive, StartLiveLaunchesAClosedObsAndKeepsTheOrder) {
  ASSERT_NO_FATAL_FAILURE(install_obs_wrapper());
  CompanionApiServer server(*world_->state, "127.0.0.1", 0, world_->dir() / "web");
  ASSERT_TRUE(server.start().ok);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(150);
  world_->vmix.clear_calls();

  const auto answer = client.Post("/start-live");
  // Adopt the launched OBS first, so that it is stopped whatever failed.
  if (fs::exists(pid_file()) && !testing::read_file(pid_file()).empty()) {
    launched_.pid = std::stoi(testing::read_file(pid_file()));
    launched_.output_log = obs_->output_log();
  }
  ASSERT_TRUE(answer);
  const Json result = testing::json_of(answer);
  EXPECT_EQ(answer->status, 200) << result.dump(2) << testing::read_file(obs_->output_log());
  EXPECT_EQ(result["message"], "Start Live workflow completed.");
  ASSERT_GT(launched_.pid, 0) << "OBS was not launched";
  EXPECT_NE(testing::read_file(args_file()).find("--disable-shutdown-check"), std::string::npos);
  EXPECT_TRUE(world_->logged("START LIVE: OBS is closed. Launching it."));
  world_->expect_no_secrets(result.dump());

  // Nothing reached vMix or a platform before the probe saw OBS; keys and
  // titles went out before streaming started.
  const std::uint64_t obs_up = world_->obs_seen_at.load();
  ASSERT_GT(obs_up, 0u);
  const auto google = world_->youtube.google.requests();
  const auto graph = world_->graph.requests();
  const auto vmix = world_->vmix.function_calls();
  ASSERT_FALSE(google.empty());
  ASSERT_FALSE(graph.empty());
  ASSERT_FALSE(vmix.empty());
  EXPECT_GT(google.front().sequence, obs_up);
  EXPECT_GT(graph.front().sequence, obs_up);
  EXPECT_GT(vmix.front().sequence, obs_up);
  const auto starts = world_->vmix_calls("StartStreaming");
  ASSERT_FALSE(starts.empty());
  EXPECT_LT(world_->vmix_calls("StreamingSetKey").back().sequence, starts.front().sequence);
  // Every change reached the platforms before streaming; the live check
  // that START LIVE starts only reads, and may already have begun.
  const auto last_change = [](const auto& requests) {
    std::uint64_t last = 0;
    for (const auto& r : requests) {
      if (r.method != "GET")
        last = std::max<std::uint64_t>(last, r.sequence);
    }
    return last;
  };
  EXPECT_GT(last_change(google), 0u);
  EXPECT_GT(last_change(graph), 0u);
  EXPECT_LT(last_change(google), starts.front().sequence);
  EXPECT_LT(last_change(graph), starts.front().sequence);
  EXPECT_EQ(world_->graph.live_video("v1")->title, "Sunday Service");

  // OBS streams into nginx-rtmp under the key START LIVE wrote into it.
  EXPECT_TRUE(eventually([&] { return streaming_to_ingest(); }, 20s))
      << testing::http_get(stat_url_);

  const auto stopped = client.Post("/stop-live");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200) << stopped->body;
  EXPECT_EQ(testing::json_of(stopped)["message"], "Stop Live workflow completed.");
  EXPECT_TRUE(world_->vmix.streaming_destinations().empty());
  EXPECT_TRUE(eventually([&] { return !ingest_has(testing::kWorkflowYouTubeKey); }, 15s));
  world_->expect_no_secrets(world_->log_text());
  server.stop();
}

TEST_F(RealObsGoLive, OverlappingPressesNeverCrashObs) {
  {
    testing::EnvGuard env;
    env.set("DISPLAY", display_);
    ASSERT_NO_FATAL_FAILURE(obs_->start());
  }
  ASSERT_TRUE(
      eventually([&] { return world_->state->get_status().value("obs_connected", false); }, 10s));

  // Two presses at once, then one more while the stream is still connecting.
  ActionResult first, second;
  std::thread other([&] { first = world_->state->start_live(); });
  second = world_->state->start_live();
  other.join();
  const ActionResult third = world_->state->start_live();
  for (const ActionResult* press : std::vector<const ActionResult*>{&first, &second, &third}) {
    const Json& encoders = (*press)["encoder"]["encoders"];
    ASSERT_EQ(encoders.size(), 2u) << press->dump(2);
    SCOPED_TRACE(encoders[1].dump());
    EXPECT_EQ(encoders[1]["encoder"], "obs");
    // Either the stream runs as asked, or OBS is told to wait: never a second start.
    if (!encoders[1].value("ok", false)) {
      EXPECT_EQ(encoders[1]["message"],
                "OBS is still starting the stream. Wait a few seconds, then try again.");
    }
  }
  EXPECT_TRUE(obs_->alive()) << testing::read_file(obs_->output_log());
  EXPECT_TRUE(eventually([&] { return streaming_to_ingest(); }, 20s))
      << testing::http_get(stat_url_);
  EXPECT_TRUE(obs_->alive());

  EXPECT_EQ(world_->state->stop_live()["ok"], true);
  EXPECT_TRUE(
      eventually([&] { return !world_->state->get_status().value("obs_streaming", true); }, 10s));
  // OBS winds its output down for a moment after it reports the stream
  // stopped; a quit in that moment asks whether to exit while live.
  EXPECT_TRUE(eventually([&] { return !ingest_has(testing::kWorkflowYouTubeKey); }, 15s));
  EXPECT_TRUE(obs_->alive());
}

}  // namespace
}  // namespace beaconry
