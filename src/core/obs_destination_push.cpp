// The OBS destination push, its Aitum watcher and closing OBS to write.
#include "core/obs_destination_push.h"

#include <map>
#include <set>

#include "encoders/obs_files.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "model/profile_record.h"
#include "platform/process.h"

namespace beaconry {

namespace {

bool setting_flag(const Json& settings, const char* key, bool fallback) {
  const auto found = settings.find(key);
  return found == settings.end() ? fallback : is_truthy(*found);
}

// What the push needs of one platform, read under the state lock.
struct PlatformTarget {
  bool enabled = false;
  std::string server_url;
  std::string key;
  SecretRead stored;  // says whether an empty key was absent or unreadable
};

// A key behind a locked or silent keyring: a failure, never "no stream key".
ActionResult unreadable_key(const std::string& platform, const SecretRead& stored) {
  return _result(false,
                 "Could not read the " + platform_display_name(platform) +
                     " stream key: " + stored.problem + ".",
                 {{"reason", stored.reason}});
}

bool written_or_skipped(const Json& result) {
  return result.value("ok", false) || result.value("skipped", false);
}

}  // namespace

ObsDestinationPush::ObsDestinationPush(Parts parts, AitumConfig& aitum,
                                       std::filesystem::path obs_base,
                                       AitumWatchTiming watch_timing)
    : parts_(std::move(parts)), aitum_(aitum), obs_base_(std::move(obs_base)) {
  AitumWatcher::Hooks hooks;
  hooks.obs_running = [this] { return aitum_.obs_running(); };
  hooks.write = [this](const AitumWrite& write) {
    return aitum_.set_output(write.output, write.server, write.key);
  };
  hooks.log = [this](const std::string& message) { parts_.log(message); };
  hooks.notify_ui = [this] { parts_.notify_ui(); };
  watcher_ = std::make_unique<AitumWatcher>(std::move(hooks), watch_timing);
}

void ObsDestinationPush::park(std::vector<AitumWrite> writes) {
  watcher_->watch(std::move(writes));
}

void ObsDestinationPush::stop() {
  watcher_->stop();
}

Json ObsDestinationPush::status() {
  const Json settings = parts_.encoders.obs_settings();
  const Json config = obs_websocket_config(obs_base_);
  const Json port = config.value("port", Json(4455));
  Json status = Json::object();
  status["enabled"] = setting_flag(settings, "enabled", false);
  status["websocket_found"] = flag_of(config, "found");
  status["websocket_enabled"] = flag_of(config, "enabled");
  status["port"] = port.is_number_integer() ? port.get<int>() : 4455;
  status["connected"] = false;
  status["streaming"] = false;
  status["recording"] = false;
  status["obs_version"] = "";
  status["message"] = "";
  status["aitum"] = aitum_.status();
  if (!status["enabled"].get<bool>()) {
    status["message"] = "OBS support is turned off.";
  } else if (!status["websocket_found"].get<bool>()) {
    status["message"] = "OBS Studio was not found on this PC.";
  } else if (!status["websocket_enabled"].get<bool>()) {
    status["message"] = "Enable the OBS WebSocket server: OBS > Tools > WebSocket Server Settings.";
  } else {
    const Json obs = parts_.probe_obs();
    if (flag_of(obs, "ok")) {
      status["connected"] = true;
      status["streaming"] = flag_of(obs, "streaming");
      status["recording"] = flag_of(obs, "recording");
      status["obs_version"] = text_of(obs, "obs_version");
      status["message"] = "Connected to OBS.";
    } else {
      const std::string message = text_of(obs, "message");
      status["message"] = message.empty() ? "Could not reach OBS." : message;
    }
  }
  return status;
}

ActionResult ObsDestinationPush::push() {
  const Json settings = parts_.encoders.obs_settings();
  if (!setting_flag(settings, "enabled", false))
    return _result(true, "OBS support is turned off.", {{"destinations", Json::array()}});
  if (!setting_flag(settings, "auto_push_destinations", true)) {
    return _result(true, "OBS destination auto-push is disabled.",
                   {{"destinations", Json::array()}});
  }
  std::string main_platform = to_lower_ascii(trim(text_of(settings, "main_platform")));
  if (main_platform.empty())
    main_platform = "youtube";
  const auto outputs_found = settings.find("aitum_outputs");
  const Json outputs = outputs_found != settings.end() && outputs_found->is_object()
                           ? *outputs_found
                           : Json::object();
  // One answer for the whole push, so its parts never disagree.
  const bool obs_running = aitum_.obs_running();

  const ProfileView view = parts_.profile();
  const std::string& profile = view.profile_name;
  std::map<std::string, PlatformTarget> targets;
  for (const auto& platform : PLATFORMS) {
    const ProfileField* enabled = find_profile_field(std::string(platform.id) + "_enabled");
    targets[std::string(platform.id)].enabled = enabled != nullptr && view.record.*(enabled->flag);
  }
  const auto enabled = [&](const std::string& platform) {
    const auto found = targets.find(platform);
    return found != targets.end() && found->second.enabled;
  };
  const bool youtube_wanted =
      main_platform == "youtube" ||
      (outputs.contains("youtube") && !trim(text_of(outputs, "youtube")).empty());
  if (enabled("youtube") && youtube_wanted) {
    // Fetched only when nothing is stored: a locked keyring is not "nothing".
    const SecretRead youtube_key = parts_.stream_key(profile, "youtube");
    if (!youtube_key.unreadable() && youtube_key.value.value_or("").empty())
      (void)parts_.fetch_youtube_key(profile, "youtube");  // the stored key and URL are what count
  }

  // Read again: the fetch may have filled in YouTube's server URL.
  const ProfileRecord record = parts_.profile().record;
  for (auto& [platform, target] : targets) {
    const ProfileField* server = find_profile_field(platform + "_stream_server_url");
    if (server != nullptr)
      target.server_url = trim(record.*(server->text));
  }
  for (auto& [platform, target] : targets) {
    target.stored = parts_.stream_key(profile, platform);
    target.key = target.stored.value.value_or("");
  }

  Json results = Json::array();
  if (enabled(main_platform)) {
    const PlatformTarget& target = targets[main_platform];
    Json result;
    if (target.stored.unreadable()) {
      result = unreadable_key(main_platform, target.stored);
    } else if (target.key.empty()) {
      result = _result(true,
                       "No stored " + platform_display_name(main_platform) +
                           " stream key for the OBS built-in stream.",
                       {{"skipped", true}, {"reason", "no stream key"}});
    } else if (target.server_url.empty()) {
      result = _result(false,
                       "No " + platform_display_name(main_platform) + " server URL is configured.",
                       {{"reason", "no server URL"}});
    } else if (obs_running) {
      result = parts_.encoders.obs().set_stream_destination(target.server_url, target.key);
    } else {
      result = set_obs_builtin_service(target.server_url, target.key, obs_base_);
    }
    result["platform"] = main_platform;
    result["target"] = "obs";
    results.push_back(std::move(result));
  }

  std::set<std::string> existing;
  for (const Json& output : aitum_.list_outputs()) {
    if (output.contains("name") && output["name"].is_string())
      existing.insert(output["name"].get<std::string>());
  }
  std::vector<AitumWrite> parked;
  bool aitum_written = false;
  for (const auto& [platform, name_value] : outputs.items()) {
    const std::string name = name_value.is_string() ? name_value.get<std::string>() : "";
    // This push never creates Aitum outputs; the operator makes them in OBS.
    if (trim(name).empty() || existing.count(name) == 0)
      continue;
    const std::string id = to_lower_ascii(platform);
    if (!enabled(id))
      continue;
    const PlatformTarget& target = targets[id];
    const Json where = {{"platform", platform}, {"target", "aitum"}, {"output", name}};
    Json result;
    if (target.stored.unreadable()) {
      result = unreadable_key(platform, target.stored);
    } else if (target.key.empty()) {
      result = _result(true,
                       "No stored " + platform_display_name(platform) +
                           " stream key. Aitum output left unchanged.",
                       {{"skipped", true}, {"reason", "no stream key"}});
    } else if (target.server_url.empty()) {
      result =
          _result(false, "No " + platform_display_name(platform) + " server URL is configured.",
                  {{"reason", "no server URL"}});
    } else if (obs_running) {
      parked.push_back({name, target.server_url, target.key});
      result = _result(true, "Queued: this Aitum output updates automatically when you close OBS.",
                       {{"deferred", true}});
    } else {
      result = watcher_->write_now({name, target.server_url, target.key});
      aitum_written = aitum_written || result.value("ok", false);
    }
    result.update(where);
    results.push_back(std::move(result));
  }

  bool ok = true;
  bool partial = false;
  for (const auto& result : results) {
    ok = ok && written_or_skipped(result);
    partial = partial || !written_or_skipped(result);
  }
  std::string message = describe_push("OBS", results);
  const bool waiting = !parked.empty();
  if (waiting) {
    park(std::move(parked));
    message +=
        " Close OBS when you are ready and Orvane writes the queued outputs, then reopen OBS: "
        "Aitum only reads its outputs when OBS starts.";
  } else if (aitum_written) {
    message += " OBS loads the Aitum outputs the next time it opens.";
  }
  parts_.recheck_credentials();
  parts_.log(message);
  return _result(ok, message,
                 {{"destinations", results},
                  {"obs_running", obs_running},
                  {"waiting_for_obs", waiting},
                  {"partial", partial}});
}

ActionResult ObsDestinationPush::close_and_push(bool reopen) {
  if (!parts_.encoders.obs_enabled())
    return _result(false, "OBS support is turned off in Settings.");
  if (!aitum_.obs_running()) {
    const ActionResult pushed = push();
    return _result(pushed.value("ok", false),
                   "OBS was already closed. " + text_of(pushed, "message"),
                   {{"destinations", pushed.value("destinations", Json::array())}});
  }
  const Json obs = status();
  // A live broadcast or a recording is never ended for a destination update.
  if (flag_of(obs, "streaming") || flag_of(obs, "recording")) {
    const std::string busy = flag_of(obs, "streaming") ? "streaming" : "recording";
    const std::string message = "OBS is " + busy +
                                " right now, so Orvane will not close it. Stop the broadcast "
                                "first, then try again.";
    parts_.log(message);
    return _result(false, message, {{"obs_busy", busy}});
  }
  parts_.log("Asking OBS to close so the Aitum outputs can be written...");
  const ActionResult closed = aitum_.request_obs_close();
  if (flag_of(closed, "close_by_hand")) {
    // The push still runs: OBS's own stream goes over the WebSocket, and the
    // Aitum writes wait in the watcher until this OBS exits.
    const ActionResult pushed = push();
    const bool waiting = flag_of(pushed, "waiting_for_obs");
    const std::string message =
        std::string("Orvane cannot ask this OBS to close (it has no window Orvane can reach), ") +
        (waiting ? "so close OBS yourself: the queued Aitum outputs are written as soon as it "
                   "exits. "
                 : "and nothing had to wait for it. ") +
        text_of(pushed, "message");
    parts_.log(message);
    parts_.notify_ui();
    return _result(pushed.value("ok", false), message,
                   {{"destinations", pushed.value("destinations", Json::array())},
                    {"close_by_hand", true},
                    {"waiting_for_obs", waiting},
                    {"reopened", false}});
  }
  if (!closed.value("ok", false)) {
    std::string message = text_of(closed, "message");
    if (message.empty())
      message = "OBS did not close.";
    parts_.log(message);
    return _result(false, message);
  }
  const ActionResult pushed = push();
  std::string message = "OBS closed, destinations updated. " + text_of(pushed, "message");
  if (reopen)
    message += " " + text_of(relaunch(), "message");
  message = trim(message);
  parts_.log(message);
  parts_.notify_ui();
  return _result(
      pushed.value("ok", false), message,
      {{"destinations", pushed.value("destinations", Json::array())}, {"reopened", reopen}});
}

ActionResult ObsDestinationPush::relaunch() {
  for (const auto& candidate : obs_program_candidates()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec))
      continue;
    const std::string failure = spawn_detached({candidate.string()}, candidate.parent_path());
    if (!failure.empty())
      return _result(false, "Could not restart OBS: " + failure);
    return _result(true, "OBS is starting again.");
  }
  return _result(false, "Could not find obs to restart OBS. Open it yourself.");
}

ActionResult ObsDestinationPush::cancel_watch() {
  const bool any = watcher_->cancel();
  const std::string message =
      any ? "Stopped waiting for OBS to close." : "There was nothing waiting for OBS.";
  parts_.log(message);
  parts_.notify_ui();
  return _result(true, message);
}

ActionResult ObsDestinationPush::watch_status() {
  const std::vector<std::string> names = watcher_->pending_outputs();
  std::string joined;
  for (const auto& name : names)
    joined += (joined.empty() ? "" : ", ") + name;
  const std::string message = names.empty() ? "Nothing is waiting for OBS."
                                            : "Waiting for OBS to close to update: " + joined + ".";
  return _result(true, message, {{"waiting_for_obs", !names.empty()}, {"pending_outputs", names}});
}

}  // namespace beaconry
