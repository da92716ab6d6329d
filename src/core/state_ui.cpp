// BeaconryState: the dashboard state, put together from the components, and
// the appearance settings (the user interface state keeps them). The web
// dashboard polls this every few seconds, so it is built from memory and
// local stores only, like the status snapshot it extends.
#include <fstream>

#include "core/badges.h"
#include "core/beaconry_state.h"
#include "encoders/obs_files.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "model/profile_record.h"
#include "model/stream_presets.h"
#include "model/templates.h"
#include "platform/process.h"

namespace beaconry {

std::string BeaconryState::_owner_name() const {
  const Json value = settings_manager_->get_value("client_name");
  return value.is_string() ? trim(value.get<std::string>()) : std::string();
}

Json BeaconryState::snapshot_for_ui() {
  // The published copy: a save in progress never holds this up.
  const std::shared_ptr<const ProfileSession::Published> published = profile_->published();
  const std::vector<std::string>& profile_names = *published->profile_names;
  const ProfileView& view = published->view;
  const std::string& active = view.profile_name;
  const ProfileRecord& record = view.record;
  const std::map<std::string, bool>& flags = view.credential_flags;
  const std::string facebook_title = facebook_title_template(record);
  const std::string facebook_description = facebook_description_template(record);
  const std::string facebook_preview_title = format_profile_text(record, facebook_title);
  const std::string facebook_preview_description =
      format_profile_text(record, facebook_description);
  const bool api_running = companion_api_running();
  // The clients read the credential store, which is never asked under the lock.
  Json snapshot = Json::object();
  snapshot["profile_names"] = profile_names;
  snapshot["active_profile"] = active;
  const Json fields = profile_to_json(record);
  for (const auto& [key, value] : fields.items())
    snapshot[key] = value;
  Json prefixes = Json::array();
  for (const auto prefix : SPEAKER_PREFIX_OPTIONS)
    prefixes.push_back(std::string(prefix));
  snapshot["speaker_prefix_options"] = std::move(prefixes);
  snapshot["stream_preset_names"] = list_stream_preset_names();
  snapshot["facebook_effective_title"] = facebook_title;
  snapshot["facebook_effective_description"] = facebook_description;
  snapshot["facebook_preview_title"] = facebook_preview_title;
  snapshot["facebook_preview_description"] = facebook_preview_description;
  snapshot["youtube_oauth"] = accounts_->youtube_status_for_ui();
  snapshot["youtube2_oauth"] = accounts_->youtube_guest_status_for_ui();
  snapshot["facebook_oauth"] = accounts_->facebook_status_for_ui();
  snapshot["appearance"] = settings_manager_->get_appearance_settings();
  snapshot["facebook_browser_assist"] = accounts_->browser_assist_status_for_ui();
  snapshot["instagram"] = accounts_->instagram_status_for_ui();
  snapshot["tiktok"] = accounts_->tiktok_status_for_ui();
  for (const char* platform : {"facebook", "tiktok", "instagram", "youtube", "youtube2"}) {
    const auto found = flags.find(platform);
    snapshot[std::string(platform) + "_stream_credentials_saved"] =
        found != flags.end() && found->second;
  }
  snapshot["companion_api_running"] = api_running;
  return snapshot;
}

Json BeaconryState::get_ui_state() {
  Json state = snapshot_for_ui();
  const Json status = get_status();
  state["ok"] = true;
  state["machine_id"] = get_machine_id();
  state["client_name"] = _owner_name();
  state["network"] = network_monitor_->sample();
  state["live_check"] = get_live_check();
  state["central_server"] = remote_control_status_json(remote_control_->status());

  Json vmix_status = Json::object();
  vmix_status["connected"] = flag_of(status, "vmix_connected");
  vmix_status["streaming"] = flag_of(status, "vmix_streaming");
  vmix_status["preset"] = text_of(status, "vmix_preset");
  state["vmix_button"] = vmix_launcher_.get_state(vmix_status);

  const bool vmix_enabled = working_copy().vmix_enabled;
  const bool vmix_connected = flag_of(status, "vmix_connected");
  const bool obs_connected = flag_of(status, "obs_connected");
  const bool obs_enabled = obs_is_enabled();
  // The encoders in use, as the badges count them: "connected" is this
  // profile's encoder, not another that happens to answer.
  const BadgeFacts encoder = badge_facts(status, vmix_enabled, obs_enabled, false);
  const bool none_in_use = !vmix_enabled && !obs_enabled;
  const bool vmix_active = vmix_enabled || (none_in_use && vmix_connected);
  const bool obs_active = obs_enabled || (none_in_use && obs_connected);
  Json live = Json::object();
  live["vmix_connected"] = vmix_connected;
  live["vmix_streaming"] = flag_of(status, "vmix_streaming");
  live["vmix_recording"] = flag_of(status, "vmix_recording");
  live["vmix_error"] = status.value("vmix_error", Json(nullptr));
  live["vmix_active"] = vmix_active;
  live["obs_active"] = obs_active;
  live["encoder_connected"] = encoder.encoder_connected;
  live["encoder_streaming"] = encoder.encoder_streaming;
  live["encoder_recording"] = encoder.encoder_recording;
  live["encoder_error"] = vmix_active ? live["vmix_error"] : Json(nullptr);
  live["companion_api_running"] = flag_of(status, "companion_api_running");
  live["live_workflow_running"] = flag_of(status, "live_workflow_running");
  live["resolved_title"] = text_of(status, "title");
  state["live_status"] = std::move(live);
  state["encoder_label"] = encoder.encoder_label;

  const Json settings = _obs_settings();
  const Json websocket = obs_websocket_config(obs_base_);
  Json obs = Json::object();
  obs["enabled"] =
      settings.is_object() && settings.contains("enabled") && is_truthy(settings["enabled"]);
  const std::string main_platform = text_of(settings, "main_platform");
  obs["main_platform"] = main_platform.empty() ? "youtube" : main_platform;
  obs["installed"] = flag_of(websocket, "found");
  obs["websocket_enabled"] = flag_of(websocket, "enabled");
  obs["aitum_installed"] = aitum_->installed();
  state["obs"] = std::move(obs);
  return state;
}

ActionResult BeaconryState::get_appearance() {
  return ui_->get_appearance();
}

ActionResult BeaconryState::set_appearance(const Json& values) {
  ActionResult result = ui_->set_appearance(values);
  // Every open dashboard takes the new look at once.
  if (result.contains("appearance"))
    publish();
  return result;
}

}  // namespace beaconry
