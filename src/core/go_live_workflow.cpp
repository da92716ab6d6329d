// The go-live workflows and the encoder start and stop.
#include "core/go_live_workflow.h"

#include <thread>
#include <vector>

#include "foundation/desktop.h"
#include "foundation/json_file.h"
#include "foundation/text_utils.h"
#include "model/profile_record.h"
#include "model/templates.h"
#include "platform/display.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

bool go_live_ok(const Json& result) {
  return result.is_object() && result.value("ok", false);
}

// One encoder's result in a start or stop, named by its encoder.
Json go_live_encoder_entry(ActionResult result, const char* encoder) {
  if (!result.is_object())
    result = _result(false, "");
  result["encoder"] = encoder;
  return result;
}

ActionResult go_live_encoders(const Json& entries, const char* done, const char* failed) {
  if (entries.empty())
    return _result(true, "No encoder is enabled for this profile.", {{"encoders", entries}});
  bool ok = true;
  for (const Json& entry : entries)
    ok = ok && go_live_ok(entry);
  return _result(ok, ok ? done : failed, {{"encoders", entries}});
}

std::string go_live_format(const ProfileRecord& record, const std::string& text) {
  return format_template_text(text, record.speaker_name, record.speaker_prefix, record.ccli_license,
                              record.streaming_license);
}

}  // namespace

// Two presses at once keep the mark set until both ended.
class GoLiveWorkflow::RunningMark {
 public:
  // The views show a workflow under way: each flip is a change they hear of.
  explicit RunningMark(GoLiveWorkflow& workflow) : workflow_(workflow) {
    if (workflow_.workflows_running_.fetch_add(1) == 0) {
      workflow_.set_running(true);
      workflow_.announce_running_changed();
    }
  }
  ~RunningMark() {
    if (workflow_.workflows_running_.fetch_sub(1) == 1) {
      workflow_.set_running(false);
      workflow_.announce_running_changed();
    }
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  GoLiveWorkflow& workflow_;
};

void GoLiveWorkflow::announce_running_changed() {
  if (parts_.notify_ui)
    parts_.notify_ui();
}

GoLiveWorkflow::GoLiveWorkflow(Parts parts, EncoderWaitTiming encoder_wait,
                               std::chrono::seconds page_reopen)
    : parts_(std::move(parts)), encoder_wait_(encoder_wait), page_reopen_(page_reopen) {}

void GoLiveWorkflow::note_platform_pages_opened() {
  const auto since_epoch = parts_.wall_now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  platform_pages_opened_at_.store(ms == 0 ? 1 : ms);
}

bool GoLiveWorkflow::platform_pages_opened_recently() const {
  const long long opened = platform_pages_opened_at_.load();
  if (opened == 0)
    return false;
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(parts_.wall_now().time_since_epoch())
          .count();
  return now - opened < std::chrono::duration_cast<std::chrono::milliseconds>(page_reopen_).count();
}

std::string GoLiveWorkflow::encoder_label() const {
  const bool vmix_on = parts_.profile().record.vmix_enabled;
  const bool obs_on = parts_.encoders.obs_enabled();
  if (vmix_on && obs_on)
    return "Encoder";
  if (obs_on)
    return "OBS";
  return "vMix";
}

ActionResult GoLiveWorkflow::clipboard_copy() {
  // A program driven only by a Stream Deck may run with no desktop at all:
  // there is no clipboard to copy to, which is not a failure of the workflow.
  if (!desktop_session_present()) {
    const std::string message = "No desktop clipboard here; title and description not copied.";
    parts_.log(message);
    return _result(true, message, {{"skipped", true}});
  }
  return parts_.copy_title_and_description();
}

bool GoLiveWorkflow::save_profile(const char* workflow) {
  try {
    parts_.save_profile();
    return true;
  } catch (const FileWriteError& error) {
    // A full disk must not keep the service off the air: the rest goes on.
    parts_.log(std::string(workflow) + ": the profile could not be saved: " + error.what());
    return false;
  }
}

void GoLiveWorkflow::log_each(const Json& results, const char* fallback) {
  for (const Json& result : results) {
    const std::string message = text_of(result, "message");
    parts_.log(message.empty() ? fallback : message);
  }
}

ActionResult GoLiveWorkflow::prepare() {
  const bool saved = save_profile("Prepare");
  const ActionResult destinations = parts_.push_destinations();
  const ActionResult clipboard = clipboard_copy();
  const ProfileRecord record = parts_.profile().record;
  const Json profile = profile_to_json(record);
  // The shared wording: Prepare may create the live video that carries it.
  const std::string title = go_live_format(record, record.title_template);
  const std::string description = go_live_format(record, record.description);
  const bool facebook_connected = flag_of(parts_.facebook.get_status(), "connected");
  Json platforms = Json::array();
  if (record.facebook_enabled && facebook_connected) {
    ActionResult pushed = parts_.facebook.push_metadata(title, description, true);
    const std::string ingest = text_of(pushed, "secure_stream_url");
    pushed.erase("secure_stream_url");
    if (flag_of(pushed, "created") && !ingest.empty())
      parts_.facebook_live_video_created(ingest);
    pushed["platform"] = "facebook";
    platforms.push_back(std::move(pushed));
  } else if (record.facebook_enabled) {
    ActionResult opened = parts_.browser_assist.open_session(record.facebook_url);
    opened["platform"] = "facebook";
    platforms.push_back(std::move(opened));
  }
  if (record.youtube_enabled) {
    ActionResult opened = parts_.platform_launcher.open_youtube(profile);
    opened["platform"] = "youtube";
    platforms.push_back(std::move(opened));
  }
  if (!platforms.empty())
    note_platform_pages_opened();
  log_each(platforms, "Platform opened.");
  bool ok = saved && go_live_ok(destinations) && go_live_ok(clipboard);
  for (const Json& entry : platforms)
    ok = ok && go_live_ok(entry);
  const std::string message = ok ? "Prepared stream workflow." : "Prepared stream with warnings.";
  parts_.log(message);
  parts_.notify_ui();
  return _result(
      ok, message,
      {{"destinations", destinations}, {"clipboard", clipboard}, {"platforms", platforms}});
}

bool GoLiveWorkflow::wait_for_encoder(const std::string& key, std::optional<double> seconds) {
  // Monotonic: a clock change while waiting must not stretch or cut the wait.
  const auto limit =
      seconds
          ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(*seconds))
          : std::chrono::duration_cast<std::chrono::steady_clock::duration>(encoder_wait_.deadline);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto never = [](const EncoderSnapshot&) { return false; };
  while (std::chrono::steady_clock::now() < deadline) {
    if (parts_.status().value(key, false))
      return true;
    // Between two reads only a stopping probe ends the wait early.
    const auto pause = std::chrono::steady_clock::now() + encoder_wait_.interval;
    if (parts_.probe.wait_until(never, pause) == EncoderProbe::Wait::stopped)
      return false;
  }
  return parts_.status().value(key, false);
}

std::optional<ActionResult> GoLiveWorkflow::check_encoder_ready() {
  const ProfileRecord record = parts_.profile().record;
  const bool vmix_on = record.vmix_enabled;
  const bool obs_on = parts_.encoders.obs_enabled();
  if (!vmix_on && !obs_on) {
    return _result(
        false, "No encoder is enabled for this profile. Turn on vMix or OBS before going live.");
  }
  // Right after the program starts the probe may not have asked yet; its
  // empty answer would launch an encoder that is already running.
  parts_.status();
  parts_.probe.wait_until(
      [&](const EncoderSnapshot& answers) {
        return (!vmix_on || !answers.vmix.empty()) && (!obs_on || !answers.obs.empty());
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(10));
  const Json status = parts_.status();
  std::vector<std::string> failed;
  // vMix on another computer: only someone there can start it.
  bool vmix_elsewhere_missing = false;
  if (vmix_on && !status.value("vmix_connected", false)) {
    const VMixController controller(record.vmix_api_url);
    bool ready = false;
    if (parts_.vmix_launcher.launches_locally()) {
      parts_.log("START LIVE: vMix is closed. Launching it with the church preset.");
      const ActionResult run = parts_.vmix_launcher.run(controller);
      const std::string message = text_of(run, "message");
      parts_.log(message.empty() ? "vMix launch finished." : message);
      ready = flag_of(run, "ok") && wait_for_encoder("vmix_connected", std::nullopt);
    } else {
      parts_.log("START LIVE: vMix is not answering at " + vmix_address(record.vmix_api_url) +
                 ". Start vMix on that computer; START LIVE waits for it.");
      if (wait_for_encoder("vmix_connected", std::nullopt)) {
        // Up at last: the launcher loads the church preset when another is open.
        const ActionResult run = parts_.vmix_launcher.run(controller);
        const std::string message = text_of(run, "message");
        parts_.log(message.empty() ? "vMix check finished." : message);
        ready = flag_of(run, "ok");
      } else {
        vmix_elsewhere_missing = true;
      }
    }
    if (!ready)
      failed.emplace_back("vMix");
  }
  if (obs_on && !status.value("obs_connected", false)) {
    bool started = false;
    if (parts_.aitum.obs_running()) {
      // A second OBS would stop at OBS's own "already running" question.
      parts_.log("START LIVE: OBS is running but not connected yet. Waiting for it.");
      started = true;
    } else {
      parts_.log("START LIVE: OBS is closed. Launching it.");
      const ObsLaunch launch = parts_.launch_obs();
      parts_.log(launch.message);
      started = launch.started;
    }
    if (!started || !wait_for_encoder("obs_connected", std::nullopt))
      failed.emplace_back("OBS");
  }
  if (failed.empty())
    return std::nullopt;
  if (vmix_elsewhere_missing) {
    const bool obs_too = failed.size() > 1;
    std::string message = "vMix is not answering at " + vmix_address(record.vmix_api_url);
    message.append(obs_too ? " and OBS could not be started" : "")
        .append(", so nothing was sent to Facebook or YouTube. Start vMix on that computer")
        .append(obs_too ? " and open OBS yourself" : "")
        .append(", wait for it to connect, then press START LIVE again.");
    return _result(false, message, {{"encoder_ready", false}, {"missing_encoders", failed}});
  }
  std::string names;
  for (const auto& name : failed)
    names += (names.empty() ? "" : " and ") + name;
  std::string message = names;
  message.append(" could not be started, so nothing was sent to Facebook or YouTube. Open ")
      .append(names)
      .append(" yourself, wait for it to connect, then press START LIVE again.");
  return _result(false, message, {{"encoder_ready", false}, {"missing_encoders", failed}});
}

ActionResult GoLiveWorkflow::start_live() {
  const RunningMark running(*this);
  parts_.notify_ui();
  if (auto refused = check_encoder_ready()) {
    parts_.log(text_of(*refused, "message"));
    parts_.notify_ui();
    return *refused;
  }
  const bool saved = save_profile("START LIVE");
  const ActionResult destinations = parts_.push_destinations();
  const ActionResult clipboard = clipboard_copy();
  const ProfileRecord record = parts_.profile().record;
  Json profile = profile_to_json(record);
  Json platforms = Json::array();
  if (!platform_pages_opened_recently()) {
    // Facebook is served by the metadata push and the browser assistant.
    profile["facebook_enabled"] = false;
    for (auto& opened : parts_.platform_launcher.open_enabled_platforms(profile))
      platforms.push_back(std::move(opened));
    log_each(platforms, "Platform opened.");
  }
  const ActionResult metadata =
      record.facebook_enabled || record.youtube_enabled
          ? parts_.push_platform_metadata()
          : _result(true, "No platform metadata push requested.", {{"platforms", Json::array()}});
  const ActionResult encoder = encoder_start_streaming(record.vmix_enabled);
  ActionResult go_live =
      _result(true, "Facebook auto Go Live is disabled for this profile.", {{"skipped", true}});
  if (record.facebook_enabled && record.facebook_auto_go_live) {
    bool facebook_pushed = false;
    for (const Json& entry : metadata.value("platforms", Json::array())) {
      if (text_of(entry, "platform") == "facebook" && go_live_ok(entry))
        facebook_pushed = true;
    }
    if (!facebook_pushed) {
      go_live = _result(
          false,
          "Facebook Go Live skipped because Facebook title/description push did not complete.",
          {{"skipped", true}});
      parts_.log(text_of(go_live, "message"));
    } else if (!go_live_ok(encoder)) {
      go_live =
          _result(false, "Facebook Go Live skipped because the encoder did not start streaming.",
                  {{"skipped", true}});
      parts_.log(text_of(go_live, "message"));
    } else {
      go_live = parts_.click_facebook_go_live();
    }
  }
  bool ok = saved && go_live_ok(destinations) && go_live_ok(clipboard) && go_live_ok(metadata) &&
            go_live_ok(encoder) && go_live_ok(go_live);
  for (const Json& entry : platforms)
    ok = ok && go_live_ok(entry);
  const std::string message =
      ok ? "Start Live workflow completed." : "Start Live workflow completed with warnings.";
  parts_.log(message);
  if (go_live_ok(encoder))
    parts_.live_check.start();
  parts_.notify_ui();
  // The answer names the encoder start twice, under "vmix" and "encoder": both
  // keys are part of the START LIVE answer, and callers read either.
  return _result(ok, message,
                 {{"destinations", destinations},
                  {"clipboard", clipboard},
                  {"platforms", platforms},
                  {"metadata", metadata},
                  {"vmix", encoder},
                  {"encoder", encoder},
                  {"facebook_go_live", go_live}});
}

ActionResult GoLiveWorkflow::stop_live() {
  const RunningMark running(*this);
  parts_.notify_ui();
  parts_.live_check.stop();
  const ActionResult encoder = encoder_stop_streaming();
  const bool ok = go_live_ok(encoder);
  std::string message = "Stop Live workflow completed.";
  if (!ok) {
    message = text_of(encoder, "message");
    if (message.empty())
      message = "Stop Live failed.";
  }
  parts_.log(message);
  parts_.notify_ui();
  // Both keys, as START LIVE's answer has them.
  return _result(ok, message, {{"vmix", encoder}, {"encoder", encoder}});
}

ActionResult GoLiveWorkflow::encoder_start_streaming(bool vmix_enabled) {
  Json entries = Json::array();
  if (vmix_enabled)
    entries.push_back(go_live_encoder_entry(parts_.vmix.start_streaming(), "vmix"));
  if (parts_.encoders.obs_enabled()) {
    // A press while OBS is live must not send another start: OBS refuses
    // it, and one sent while its stream is still connecting can crash it.
    const Json status = parts_.encoders.obs().get_status();
    ActionResult started = flag_of(status, "ok") && flag_of(status, "streaming")
                               ? _result(true, "OBS is already streaming.")
                               : parts_.encoders.obs().start_stream();
    entries.push_back(go_live_encoder_entry(std::move(started), "obs"));
  }
  return go_live_encoders(entries, "Encoder streaming started.",
                          "An encoder did not start streaming.");
}

ActionResult GoLiveWorkflow::encoder_start_streaming_all() {
  return encoder_start_streaming(parts_.profile().record.vmix_enabled);
}

ActionResult GoLiveWorkflow::encoder_stop_streaming() {
  const bool vmix_on = parts_.profile().record.vmix_enabled;
  Json entries = Json::array();
  if (vmix_on)
    entries.push_back(go_live_encoder_entry(parts_.vmix.stop_streaming(), "vmix"));
  if (parts_.encoders.obs_enabled()) {
    OBSController& obs = parts_.encoders.obs();
    entries.push_back(go_live_encoder_entry(obs.stop_stream(), "obs"));
    // Aitum's outputs stream on their own: OBS's stop leaves them on air.
    // An OBS the stop could not reach is not asked again.
    const ActionResult aitum = obs.connected() ? obs.stop_aitum_outputs()
                                               : _result(true, "", {{"stopped", Json::array()}});
    for (const Json& name : aitum.value("stopped", Json::array()))
      parts_.log("Stopped the Aitum Multistream output '" + name.get<std::string>() + "'.");
    if (!aitum.value("ok", false) && !aitum.value("refused", false))
      entries.push_back(go_live_encoder_entry(aitum, "obs"));
  }
  return go_live_encoders(entries, "Encoder streaming stopped.",
                          "An encoder did not stop streaming.");
}

ActionResult GoLiveWorkflow::run_vmix() {
  const std::string vmix_api_url = parts_.profile().record.vmix_api_url;
  {
    std::lock_guard lock(run_vmix_mutex_);
    ++run_vmix_workers_;
  }
  const bool started = start_detached([this, vmix_api_url] {
    const VMixController controller(vmix_api_url);
    const ActionResult run = parts_.vmix_launcher.run(controller);
    const std::string message = text_of(run, "message");
    parts_.log(message.empty() ? "Run vMix finished." : message);
    parts_.notify_ui();
    std::lock_guard lock(run_vmix_mutex_);
    --run_vmix_workers_;
    run_vmix_done_.notify_all();
  });
  if (!started) {
    std::lock_guard lock(run_vmix_mutex_);
    --run_vmix_workers_;
    run_vmix_done_.notify_all();
    return _result(false, std::string("Could not check vMix: ") + NO_THREAD_REASON + ".");
  }
  return _result(true, "Checking vMix\u2026");
}

void GoLiveWorkflow::wait_for_run_vmix() {
  std::unique_lock lock(run_vmix_mutex_);
  run_vmix_done_.wait(lock, [this] { return run_vmix_workers_ == 0; });
}

ActionResult GoLiveWorkflow::open_facebook() {
  const Json profile = profile_to_json(parts_.profile().record);
  const ActionResult opened = parts_.platform_launcher.open_facebook(profile);
  const std::string message = text_of(opened, "message");
  parts_.log(message.empty() ? "Facebook opened." : message);
  return opened;
}

ActionResult GoLiveWorkflow::open_youtube() {
  const Json profile = profile_to_json(parts_.profile().record);
  const ActionResult opened = parts_.platform_launcher.open_youtube(profile);
  const std::string message = text_of(opened, "message");
  parts_.log(message.empty() ? "YouTube opened." : message);
  return opened;
}

ActionResult GoLiveWorkflow::open_facebook_browser_assist() {
  const std::string start = parts_.profile().record.facebook_url;
  const ActionResult opened = parts_.browser_assist.open_session(start);
  const std::string message = text_of(opened, "message");
  parts_.log(message.empty() ? "Facebook Browser Assist opened." : message);
  return opened;
}

}  // namespace beaconry
