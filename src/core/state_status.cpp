// BeaconryState: which encoders are in use, what the components are handed
// to reach them, and the status snapshot. A Stream Deck polls the status many
// times a minute, so it is built from memory: the EncoderProbe alone waits
// for vMix and OBS.
#include "core/beaconry_state.h"
#include "encoders/obs_files.h"
#include "foundation/app_name.h"
#include "foundation/text_utils.h"
#include "model/profile_record.h"
#include "model/templates.h"

namespace beaconry {

Json BeaconryState::_obs_settings() const {
  return settings_manager_->get_obs_settings();
}

bool BeaconryState::obs_is_enabled() const {
  const Json obs = _obs_settings();
  // A hand-edited file may hold any type here; only a truthy value counts.
  return obs.is_object() && obs.contains("enabled") && is_truthy(obs["enabled"]);
}

StreamKeyReader BeaconryState::_stream_key_reader() const {
  return [this](const std::string& profile, const std::string& platform) {
    return credential_manager_->read_stream_key(profile, platform);
  };
}

EncoderAccess BeaconryState::_encoder_access() {
  return {[this] { return _obs_settings(); }, [this] { return obs_is_enabled(); },
          [this]() -> OBSController& { return _obs_controller(); }};
}

OBSController& BeaconryState::_obs_controller() {
  const Json settings = _obs_settings();
  std::string host = trim(text_of(settings, "host"));
  if (host.empty())
    host = "127.0.0.1";
  const Json config = obs_websocket_config(obs_base_);
  const Json auth_required = config.value("auth_required", Json(true));
  const bool use_password = !auth_required.is_boolean() || auth_required.get<bool>();
  const std::string password = use_password ? text_of(config, "password") : "";
  const Json port = config.value("port", Json(4455));
  obs_.reconfigure(host, port.is_number_integer() ? port.get<int>() : 4455, password);
  return obs_;
}

Json BeaconryState::get_status() {
  // Published copies only: a save in progress holds the session's lock, and
  // a status read never waits for it.
  const std::shared_ptr<const ProfileSession::Published> published = profile_->published();
  const ProfileView& view = published->view;
  const ProfileRecord& record = view.record;
  const std::string title =
      format_template_text(record.title_template, record.speaker_name, record.speaker_prefix,
                           record.ccli_license, record.streaming_license);
  const std::string& profile = view.profile_name;
  const std::string& vmix_api_url = record.vmix_api_url;
  std::map<std::string, bool> flags = view.credential_flags;
  const bool api_running = companion_api_running();
  const std::string& credential_problem = published->credential_store_problem;
  // Kept in memory by the client; the keyring is read only when it is unknown.
  const bool youtube_connected = youtube_oauth().connected_cached();
  const EncoderSnapshot snapshot = _encoder_snapshot(vmix_api_url);
  const Json& vmix = snapshot.vmix;
  const Json& obs = snapshot.obs;

  Json launch_state = "";
  if (!vmix.empty()) {
    Json status = Json::object();
    for (const char* key : {"connected", "streaming", "preset"}) {
      if (vmix.contains(key))
        status[key] = vmix[key];
    }
    launch_state = vmix_launcher_.get_state(status).value("state", Json(""));
  }
  Json vmix_error = nullptr;
  if (!vmix.empty() && !flag_of(vmix, "connected")) {
    const auto error = vmix.find("error");
    if (error != vmix.end() && !error->is_null())
      vmix_error = *error;
  }

  Json status = Json::object();
  status["app"] = APP_NAME;
  status["version"] = APP_VERSION;
  status["obs_enabled"] = snapshot.obs_enabled;
  status["obs_connected"] = flag_of(obs, "ok");
  status["obs_streaming"] = flag_of(obs, "streaming");
  status["obs_recording"] = flag_of(obs, "recording");
  status["active_profile"] = profile;
  status["title"] = title;
  status["stream_preset"] = record.stream_preset;
  status["youtube_oauth_connected"] = youtube_connected;
  const Json assist = facebook_browser_assist().get_status();  // memory only
  status["facebook_browser_assist_ready"] = flag_of(assist, "dependencies_available");
  status["facebook_browser_assist_running"] = flag_of(assist, "running");
  status["facebook_auto_go_live"] = record.facebook_auto_go_live;
  status["facebook_enabled"] = record.facebook_enabled;
  status["youtube_enabled"] = record.youtube_enabled;
  status["vmix_connected"] = flag_of(vmix, "connected");
  status["vmix_streaming"] = flag_of(vmix, "streaming");
  status["vmix_recording"] = flag_of(vmix, "recording");
  status["vmix_preset"] = text_of(vmix, "preset");
  status["live_check"] = get_live_check();
  // START LIVE or STOP LIVE under way, whoever pressed it.
  status["live_workflow_running"] = live_workflow_running();
  status["vmix_launch_state"] = launch_state;
  status["companion_api_running"] = api_running;
  status["vmix_error"] = vmix_error;
  status["facebook_stream_credentials_saved"] = flags["facebook"];
  status["youtube_stream_credentials_saved"] = flags["youtube"];
  // A locked keyring leaves the flags at their last answer; this says so.
  status["credential_store_error"] =
      credential_problem.empty() ? Json(nullptr) : Json(credential_problem);
  status.update(_storage_status(published->storage));
  return status;
}

BeaconryState::EncoderSnapshot BeaconryState::_encoder_snapshot(const std::string& vmix_api_url) {
  return probe_->snapshot(vmix_api_url);
}

}  // namespace beaconry
