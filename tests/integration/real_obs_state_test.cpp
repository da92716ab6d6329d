// The state's OBS workflows against a real OBS Studio: the status the probe
// reports, the destination push, closing OBS for the Aitum file and the
// watcher that writes parked outputs once OBS has quit. Debian's OBS has no
// Aitum plugin, so the plugin's file is made here and only our handling of it
// is under test. Runs through tests/real_obs/run.sh; elsewhere it skips.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <map>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "core/beaconry_state.h"
#include "foundation/json_file.h"
#include "platform/fake/memory_credential_backend.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/real_obs.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::RealObs;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kPassword = "orvane-state-pass";
constexpr const char* kYouTubeKey = "orvane-state-youtube";
constexpr const char* kFacebookKey = "orvane-state-facebook";
constexpr const char* kOldFacebookKey = "old-facebook-key";

// Just the outcome of an OBS command: OBS adds its own data to some answers.
ActionResult outcome(const ActionResult& result) {
  return _result(result.value("ok", false), result.value("message", ""));
}

// An OBS the state started (not our child): asked to quit with SIGINT at the
// end, whatever happened before.
struct AdoptedObs {
  pid_t pid = 0;
  fs::path output_log;
  ~AdoptedObs() {
    if (pid > 0 && !testing::interrupt_and_wait(pid, 30s)) {
      ADD_FAILURE() << "the reopened OBS (pid " << pid << ") did not quit on SIGINT; its output:\n"
                    << read_file(output_log);
    }
  }
};

class RealObsState : public testing::RealObsTest {
 protected:
  void SetUp() override {
    RealObsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    static int next_port = 4470;  // a fresh port per test: no lingering socket in the way
    obs_ = std::make_unique<RealObs>(next_port++, kPassword, true);
    write_file(aitum_path(), initial_aitum_file());

    AitumDesktop desktop;
    // Only the OBS processes of this test count, so no other OBS on this
    // machine is ever listed, closed or waited for.
    desktop.list_processes = [this] {
      std::vector<RunningProcess> mine;
      for (const auto& process : list_running_processes()) {
        for (const auto& own : own_pids_) {
          if (own.load() > 0 && process.pid == own.load())
            mine.push_back(process);
        }
      }
      return mine;
    };
    desktop.close_poll_interval = 200ms;
    logger_ = std::make_unique<AppLogger>(data_ / "beaconry.log", false);
    StateOptions options;
    options.data_dir = data_.path();
    options.logger = logger_.get();
    options.credential_backend = std::make_shared<MemoryCredentialBackend>();
    options.obs_base_dir = obs_->base();
    options.aitum_desktop = desktop;
    options.probe.cycle_pause = 200ms;
    options.aitum_watch.poll_interval = 200ms;
    state_ = std::make_unique<BeaconryState>(std::move(options));

    ASSERT_EQ(state_->set_obs_settings({{"enabled", true}, {"main_platform", "youtube"}})["ok"],
              true);
    state_->apply_current_values({{"youtube_enabled", true},
                                  {"facebook_enabled", true},
                                  {"youtube_stream_server_url", rtmp_url_},
                                  {"facebook_stream_server_url", rtmp_url_}});
    ASSERT_EQ(state_->set_stream_key("youtube", kYouTubeKey)["ok"], true);
    ASSERT_EQ(state_->set_stream_key("facebook", kFacebookKey)["ok"], true);
  }

  void TearDown() override {
    if (!state_)
      return;
    state_->shutdown();
    // Stream keys never reach the log.
    const std::string log = read_file(logger_->file_path());
    EXPECT_EQ(log.find(kYouTubeKey), std::string::npos) << log;
    EXPECT_EQ(log.find(kFacebookKey), std::string::npos) << log;
  }

  void start_obs() {
    ASSERT_NO_FATAL_FAILURE(obs_->start());
    own_pids_[0] = obs_->pid();
    ASSERT_TRUE(eventually([&] { return status_flag("obs_connected"); }, 10s))
        << state_->get_status();
  }

  fs::path aitum_path() const {
    return obs_->base() / "plugin_config/aitum-multistream/config.json";
  }

  // An output the operator made for Facebook, and one this program has no
  // business with.
  static std::string initial_aitum_file() {
    return Json{
        {"partner_block", 0},
        {"profiles",
         Json::array({{{"name", "Orvane"},
                       {"outputs", Json::array({{{"name", "Facebook Output"},
                                                 {"stream_server", "rtmp://old.example/rtmp"},
                                                 {"stream_key", kOldFacebookKey},
                                                 {"video_encoder", "obs_x264"}},
                                                {{"name", "Spare Output"},
                                                 {"stream_server", "rtmp://spare.example/live"},
                                                 {"stream_key", "spare-key"}}})}}})}}
        .dump();
  }

  Json aitum_output(const std::string& name) const {
    const auto document = read_json_object(aitum_path());
    if (!document)
      return nullptr;
    for (const auto& output : (*document)["profiles"][0]["outputs"]) {
      if (output.value("name", "") == name)
        return output;
    }
    return nullptr;
  }

  bool facebook_output_written() const {
    const Json output = aitum_output("Facebook Output");
    return output.is_object() && output.value("stream_server", "") == rtmp_url_ &&
           output.value("stream_key", "") == kFacebookKey;
  }

  bool status_flag(const char* key) { return state_->get_status().value(key, false); }

  bool logged(const std::string& line) const {
    return read_file(logger_->file_path()).find(line) != std::string::npos;
  }

  // Declared first so that it goes last: the state and the reopened OBS are
  // gone before this OBS stops and its folder is removed.
  std::unique_ptr<RealObs> obs_;
  AdoptedObs reopened_;
  std::array<std::atomic<int>, 2> own_pids_{};
  testing::TempDir data_;
  std::unique_ptr<AppLogger> logger_;
  std::unique_ptr<BeaconryState> state_;
};

TEST_F(RealObsState, StatusFollowsOBSAndThePushSetsTheLiveStream) {
  ASSERT_NO_FATAL_FAILURE(start_obs());
  const Json connected = state_->get_obs_status();
  EXPECT_EQ(connected["connected"], true) << connected;
  EXPECT_EQ(connected["websocket_found"], true);
  EXPECT_EQ(connected["websocket_enabled"], true);
  EXPECT_EQ(connected["port"], obs_->port());
  EXPECT_EQ(connected["message"], "Connected to OBS.");
  EXPECT_EQ(connected["obs_version"].get<std::string>().rfind("29.", 0), 0u) << connected;
  EXPECT_EQ(connected["streaming"], false);
  EXPECT_EQ(connected["recording"], false);
  EXPECT_EQ(connected["aitum"]["obs_running"], true);

  // OBS runs: its own stream is set over the WebSocket, the Aitum output waits.
  const std::string file_before = read_file(aitum_path());
  const ActionResult push = state_->push_obs_destinations();
  EXPECT_EQ(push["ok"], true) << push;
  EXPECT_EQ(push["obs_running"], true);
  EXPECT_EQ(push["waiting_for_obs"], true);
  EXPECT_EQ(push["partial"], false);
  EXPECT_EQ(push["message"],
            "OBS: updated YouTube (OBS stream); queued Facebook (Aitum 'Facebook Output') until "
            "OBS closes. Close OBS when you are ready and Orvane writes the queued outputs, then "
            "reopen OBS: Aitum only reads its outputs when OBS starts.");
  ASSERT_EQ(push["destinations"].size(), 2u) << push;
  EXPECT_EQ(push["destinations"][0], _result(true, "Set OBS main stream destination.",
                                             {{"platform", "youtube"}, {"target", "obs"}}));
  EXPECT_EQ(push["destinations"][1],
            _result(true, "Queued: this Aitum output updates automatically when you close OBS.",
                    {{"deferred", true},
                     {"platform", "facebook"},
                     {"target", "aitum"},
                     {"output", "Facebook Output"}}));
  EXPECT_EQ(push.dump().find(kYouTubeKey), std::string::npos);
  EXPECT_EQ(
      state_->aitum_watch_status(),
      _result(true, "Waiting for OBS to close to update: Facebook Output.",
              {{"waiting_for_obs", true}, {"pending_outputs", Json::array({"Facebook Output"})}}));

  EXPECT_EQ(outcome(state_->obs_start_streaming()), _result(true, "OBS streaming started."));
  EXPECT_TRUE(eventually([&] { return status_flag("obs_streaming"); }, 10s))
      << state_->get_status();
  EXPECT_TRUE(eventually([&] { return ingest_has(kYouTubeKey); }, 10s))
      << testing::http_get(stat_url_);
  EXPECT_EQ(state_->get_obs_status()["streaming"], true);
  EXPECT_FALSE(status_flag("obs_recording"));

  // The live check says what the ingest shows: YouTube arrives through OBS's
  // own stream; Facebook's Aitum output is in the file, but this OBS has no
  // Aitum Multistream to run it, so it is not claimed as streaming.
  state_->apply_current_values({{"vmix_enabled", false}});  // OBS alone carries them
  const Json check = state_->run_live_check()["live_check"];
  std::map<std::string, Json> by_platform;
  for (const Json& entry : check["platforms"])
    by_platform[entry.value("platform", "")] = entry;
  EXPECT_EQ(by_platform["youtube"].value("encoder", ""), "streaming") << check;
  EXPECT_TRUE(ingest_has(kYouTubeKey));
  EXPECT_EQ(by_platform["facebook"].value("state", ""), "unknown") << check;
  EXPECT_EQ(by_platform["facebook"].value("detail", ""),
            "Facebook: unknown — OBS does not list the Aitum output 'Facebook Output'. Aitum "
            "Multistream runs an output only from when its button in OBS's Aitum Multistream "
            "dock is pressed until it stops: start it there, and if it stops again, check its "
            "server and key there.");
  EXPECT_FALSE(ingest_has(kFacebookKey)) << testing::http_get(stat_url_);

  EXPECT_EQ(outcome(state_->obs_start_recording()), _result(true, "OBS recording started."));
  EXPECT_TRUE(eventually([&] { return status_flag("obs_recording"); }, 10s));
  EXPECT_EQ(state_->get_obs_status()["recording"], true);
  EXPECT_EQ(outcome(state_->obs_stop_recording()), _result(true, "OBS recording stopped."));
  EXPECT_TRUE(eventually([&] { return !status_flag("obs_recording"); }, 10s));
  EXPECT_TRUE(status_flag("obs_streaming"));

  EXPECT_EQ(outcome(state_->obs_stop_streaming()), _result(true, "OBS streaming stopped."));
  EXPECT_TRUE(eventually([&] { return !status_flag("obs_streaming"); }, 10s));
  EXPECT_TRUE(eventually([&] { return !ingest_has(kYouTubeKey); }, 10s));
  EXPECT_TRUE(status_flag("obs_connected"));
  EXPECT_TRUE(obs_->alive());
  // Nothing touched the plugin's file while OBS ran.
  EXPECT_EQ(read_file(aitum_path()), file_before);
}

TEST_F(RealObsState, CloseAndPushRefusesWhileLiveThenClosesWritesAndReopensOBS) {
  ASSERT_NO_FATAL_FAILURE(start_obs());
  ASSERT_EQ(state_->push_obs_destinations()["ok"], true);
  const std::string file_before = read_file(aitum_path());

  // A broadcast or a recording is never ended for a destination update.
  ASSERT_EQ(state_->obs_start_streaming()["ok"], true);
  ASSERT_TRUE(eventually([&] { return state_->get_obs_status().value("streaming", false); }, 10s));
  EXPECT_EQ(state_->close_obs_and_push_destinations(true),
            _result(false,
                    "OBS is streaming right now, so Orvane will not close it. Stop the broadcast "
                    "first, then try again.",
                    {{"obs_busy", "streaming"}}));
  ASSERT_EQ(state_->obs_start_recording()["ok"], true);
  ASSERT_EQ(state_->obs_stop_streaming()["ok"], true);
  ASSERT_TRUE(eventually(
      [&] {
        const Json status = state_->get_obs_status();
        return status.value("recording", false) && !status.value("streaming", true);
      },
      10s));
  EXPECT_EQ(state_->close_obs_and_push_destinations(true),
            _result(false,
                    "OBS is recording right now, so Orvane will not close it. Stop the broadcast "
                    "first, then try again.",
                    {{"obs_busy", "recording"}}));
  EXPECT_TRUE(obs_->alive());
  EXPECT_TRUE(status_flag("obs_connected"));
  EXPECT_EQ(read_file(aitum_path()), file_before);
  ASSERT_EQ(state_->obs_stop_recording()["ok"], true);
  ASSERT_TRUE(eventually([&] { return !state_->get_obs_status().value("recording", true); }, 10s));

  // Reopening starts the OBS program the environment names: a wrapper that
  // gives OBS this test's configuration and tells us its pid.
  const fs::path pid_file = data_ / "reopened.pid";
  const fs::path wrapper = data_ / "reopen-obs.sh";
  write_file(wrapper, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexport HOME='" +
                          obs_->home().string() + "' XDG_CONFIG_HOME='" +
                          obs_->config_home().string() + "'\nexec '" +
                          find_on_path("obs")->string() + "' --multi >>'" +
                          obs_->output_log().string() + "' 2>&1\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  testing::EnvGuard env;
  env.set("ORVANE_OBS_EXE", wrapper.string());

  const ActionResult closed = state_->close_obs_and_push_destinations(true);
  EXPECT_EQ(closed["ok"], true) << closed;
  EXPECT_EQ(closed["reopened"], true);
  EXPECT_EQ(closed["message"],
            "OBS closed, destinations updated. OBS: updated YouTube (OBS stream), Facebook (Aitum "
            "'Facebook Output'). OBS loads the Aitum outputs the next time it opens. OBS is "
            "starting again.")
      << closed;
  EXPECT_EQ(closed.dump().find(kFacebookKey), std::string::npos);
  EXPECT_TRUE(obs_->wait_exit(5s)) << "the close returned while the first OBS still ran";
  EXPECT_TRUE(facebook_output_written()) << read_file(aitum_path());
  EXPECT_EQ(aitum_output("Spare Output").value("stream_key", ""), "spare-key");
  EXPECT_EQ(aitum_output("Facebook Output").value("video_encoder", ""), "obs_x264");
  EXPECT_TRUE(logged("Asking OBS to close so the Aitum outputs can be written..."));

  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, 10s)) << "OBS was not reopened";
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }, 5s));
  reopened_.pid = std::stoi(read_file(pid_file));
  reopened_.output_log = obs_->output_log();
  own_pids_[1] = reopened_.pid;
  // The probe saw OBS go, and sees the reopened one come back.
  EXPECT_TRUE(eventually([&] { return !status_flag("obs_connected"); }, 5s));
  EXPECT_TRUE(testing::obs_answers(obs_->port(), kPassword, 60s)) << read_file(obs_->output_log());
  EXPECT_TRUE(eventually([&] { return status_flag("obs_connected"); }, 10s))
      << state_->get_status();
  EXPECT_EQ(state_->get_obs_status()["message"], "Connected to OBS.");
  EXPECT_TRUE(state_->aitum().obs_running());
  // The reopened OBS streams to the destination written while it was closed.
  EXPECT_EQ(state_->obs_start_streaming()["ok"], true);
  EXPECT_TRUE(eventually([&] { return ingest_has(kYouTubeKey); }, 15s))
      << testing::http_get(stat_url_);
  EXPECT_EQ(state_->obs_stop_streaming()["ok"], true);
  EXPECT_TRUE(eventually([&] { return !status_flag("obs_streaming"); }, 10s));
  // OBS winds its output down for a moment after it reports the stream
  // stopped; a quit in that moment asks whether to exit while live.
  EXPECT_TRUE(eventually([&] { return !ingest_has(kYouTubeKey); }, 10s));
}

TEST_F(RealObsState, TheWatcherWritesTheParkedOutputOnceOBSQuits) {
  ASSERT_NO_FATAL_FAILURE(start_obs());
  const ActionResult push = state_->push_obs_destinations();
  ASSERT_EQ(push["waiting_for_obs"], true) << push;
  std::this_thread::sleep_for(1s);  // several watcher polls while OBS runs
  EXPECT_EQ(aitum_output("Facebook Output").value("stream_key", ""), kOldFacebookKey);

  obs_->stop();
  ASSERT_FALSE(obs_->alive());
  EXPECT_TRUE(eventually([&] { return facebook_output_written(); }, 5s)) << read_file(aitum_path());
  EXPECT_TRUE(eventually(
      [&] {
        return logged(
            "OBS closed, so the Aitum outputs were updated automatically: Facebook Output. You "
            "can reopen OBS now.");
      },
      5s))
      << read_file(logger_->file_path());
  EXPECT_EQ(state_->aitum_watch_status()["waiting_for_obs"], false);
  EXPECT_EQ(aitum_output("Spare Output").value("stream_key", ""), "spare-key");
  EXPECT_TRUE(eventually([&] { return !status_flag("obs_connected"); }, 5s));
  EXPECT_EQ(state_->get_obs_status()["aitum"]["obs_running"], false);
}

}  // namespace
}  // namespace beaconry
