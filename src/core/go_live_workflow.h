#pragma once
// The operator's workflows Prepare, START LIVE and STOP LIVE, the encoder
// check that brings vMix or OBS up first, and the encoder start and stop,
// composed from the probe, the destination pushes, the live check and the
// state's own operations, each reached through its interface. Each step's
// result is kept and a failed step never stops the ones after it; only the
// encoder check can stop START LIVE, before anything is saved, written into
// an encoder or sent to a platform.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/encoder_access.h"
#include "core/encoder_probe.h"
#include "core/live_check_watch.h"
#include "core/profile_access.h"
#include "core/vmix_destination_push.h"
#include "encoders/aitum_config.h"
#include "encoders/vmix_launcher.h"
#include "foundation/action_result.h"
#include "stream_services/facebook_browser_assist.h"
#include "stream_services/facebook_oauth.h"
#include "stream_services/platform_launcher.h"

namespace beaconry {

// How START LIVE waits for the probe to see an encoder it launched.
struct EncoderWaitTiming {
  std::chrono::milliseconds interval{std::chrono::seconds(2)};
  std::chrono::milliseconds deadline{std::chrono::seconds(90)};
};

// START LIVE's own start of OBS.
struct ObsLaunch {
  bool started = false;
  std::string message;
};

class GoLiveWorkflow {
 public:
  // The components it drives, the clients it opens pages and launches vMix
  // with, and the state's operations that other components answer.
  struct Parts {
    ProfileReader profile;
    EncoderAccess encoders;
    EncoderProbe& probe;
    VMixDestinationPush& vmix;
    LiveCheck& live_check;
    VMixLauncher& vmix_launcher;
    const AitumConfig& aitum;
    const PlatformLauncher& platform_launcher;
    FacebookBrowserAssist& browser_assist;
    FacebookOAuthManager& facebook;
    std::function<Json()> status;  // the status snapshot, from memory
    std::function<ActionResult()> push_destinations;
    std::function<void()> save_profile;  // throws FileWriteError when the disk refuses
    std::function<ActionResult()> copy_title_and_description;
    std::function<ActionResult()> push_platform_metadata;
    std::function<ActionResult()> click_facebook_go_live;
    std::function<void(const std::string& secure_stream_url)> facebook_live_video_created;
    std::function<ObsLaunch()> launch_obs;
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<void(const std::string&)> log;
    std::function<void()> notify_ui;
  };
  // Pages Prepare opened count as recently opened for `page_reopen`.
  GoLiveWorkflow(Parts parts, EncoderWaitTiming encoder_wait, std::chrono::seconds page_reopen);
  GoLiveWorkflow(const GoLiveWorkflow&) = delete;
  GoLiveWorkflow& operator=(const GoLiveWorkflow&) = delete;

  ActionResult prepare();
  ActionResult start_live();
  ActionResult stop_live();
  // Nothing when going live may proceed, else the refusal.
  std::optional<ActionResult> check_encoder_ready();
  // Until the status flag `key` is true; `seconds` defaults to the encoder wait.
  bool wait_for_encoder(const std::string& key, std::optional<double> seconds);

  ActionResult encoder_start_streaming(bool vmix_enabled);
  ActionResult encoder_start_streaming_all();
  ActionResult encoder_stop_streaming();
  // Runs the vMix launcher on a thread of its own and answers at once.
  ActionResult run_vmix();
  // Waits for every Run vMix thread (each ends within the launcher's time-outs).
  void wait_for_run_vmix();

  ActionResult open_facebook();
  ActionResult open_youtube();
  ActionResult open_facebook_browser_assist();
  void note_platform_pages_opened();
  bool platform_pages_opened_recently() const;
  std::string encoder_label() const;
  ActionResult clipboard_copy();
  bool save_profile(const char* workflow);

  // START LIVE or STOP LIVE under way, whoever pressed it; the live badge shows it.
  void set_running(bool running) { running_.store(running); }
  bool running() const { return running_.load(); }

 private:
  // Marks START LIVE or STOP LIVE as running on every way out.
  class RunningMark;
  void announce_running_changed();
  void log_each(const Json& results, const char* fallback);

  Parts parts_;
  EncoderWaitTiming encoder_wait_;
  std::chrono::seconds page_reopen_;
  std::atomic<bool> running_{false};
  std::atomic<int> workflows_running_{0};
  // Milliseconds since the epoch of the wall clock; 0: never.
  std::atomic<long long> platform_pages_opened_at_{0};
  std::mutex run_vmix_mutex_;
  std::condition_variable run_vmix_done_;
  int run_vmix_workers_ = 0;
};

}  // namespace beaconry
