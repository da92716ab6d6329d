// BeaconryState: OBS as an encoder (ObsDestinationPush pushes and parks the
// Aitum writes), its settings, the single OBS commands, and the push into
// every encoder in use.
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"

namespace beaconry {

// An installation whose profiles all use OBS creates OBS profiles.
bool BeaconryState::_vmix_default_for_new_profile() {
  if (!obs_is_enabled())
    return true;
  const ProfileList profiles = profile_->stored_profiles();
  if (profiles.empty())
    return true;
  for (const auto& entry : profiles) {
    if (entry.second.vmix_enabled)
      return true;
  }
  return false;
}

ActionResult BeaconryState::set_obs_settings(const Json& values) {
  Json block = _obs_settings();
  if (!block.is_object())
    block = Json::object();
  const Json changes = values.is_object() ? values : Json::object();
  const auto has = [&](const char* key) { return changes.contains(key); };
  if (has("main_platform")) {
    const Json& value = changes["main_platform"];
    const std::string platform = to_lower_ascii(trim(value.is_null() ? "" : text_form(value)));
    if (platform != "facebook" && platform != "youtube")
      return _result(false, "Main platform must be facebook or youtube.");
    block["main_platform"] = platform;
  }
  if (has("enabled"))
    block["enabled"] = is_truthy(changes["enabled"]);
  if (has("host")) {
    const Json& value = changes["host"];
    const std::string host = value.is_null() ? "" : trim(text_form(value));
    block["host"] = host.empty() ? "127.0.0.1" : host;
  }
  if (has("auto_push_destinations"))
    block["auto_push_destinations"] = is_truthy(changes["auto_push_destinations"]);
  if (has("aitum_outputs") && changes["aitum_outputs"].is_object()) {
    if (!block["aitum_outputs"].is_object())
      block["aitum_outputs"] = Json::object();
    for (const auto& [platform, name] : changes["aitum_outputs"].items())
      block["aitum_outputs"][to_lower_ascii(platform)] =
          name.is_null() ? "" : trim(text_form(name));
  }
  try {
    settings_manager_->update(Json{{"obs", block}});
  } catch (const std::exception& error) {
    return _result(false, std::string("Could not save the OBS settings: ") + error.what());
  }
  log("OBS settings updated.");
  return _result(true, "OBS settings saved.", {{"obs", block}});
}

Json BeaconryState::get_obs_status() {
  return obs_push_->status();
}

ActionResult BeaconryState::push_obs_destinations() {
  return obs_push_->push();
}

ActionResult BeaconryState::close_obs_and_push_destinations(bool reopen) {
  return obs_push_->close_and_push(reopen);
}

ActionResult BeaconryState::_launch_obs() {
  return obs_push_->relaunch();
}

void BeaconryState::_start_aitum_watcher(std::vector<AitumWrite> triples) {
  obs_push_->park(std::move(triples));
}

ActionResult BeaconryState::cancel_aitum_watch() {
  return obs_push_->cancel_watch();
}

ActionResult BeaconryState::aitum_watch_status() {
  return obs_push_->watch_status();
}

ActionResult BeaconryState::push_encoder_destinations() {
  // Only the encoders the profile uses are written to or mentioned.
  if (!working_copy().vmix_enabled && obs_is_enabled())
    return push_obs_destinations();
  const ActionResult vmix = push_vmix_destinations();
  if (!obs_is_enabled())
    return vmix;
  const ActionResult obs = push_obs_destinations();
  Json destinations = Json::array();
  for (const auto* result : {&vmix, &obs}) {
    const auto found = result->find("destinations");
    if (found != result->end() && found->is_array()) {
      for (const auto& entry : *found)
        destinations.push_back(entry);
    }
  }
  const bool ok = vmix.value("ok", false) && obs.value("ok", false);
  const std::string message = trim(text_of(vmix, "message") + " " + text_of(obs, "message"));
  return _result(ok, message,
                 {{"partial", flag_of(vmix, "partial") || flag_of(obs, "partial")},
                  {"destinations", std::move(destinations)},
                  {"vmix", vmix},
                  {"obs", obs},
                  {"restart_required", false}});
}

ActionResult BeaconryState::obs_start_streaming() {
  return _obs_controller().start_stream();
}

ActionResult BeaconryState::obs_stop_streaming() {
  return _obs_controller().stop_stream();
}

ActionResult BeaconryState::obs_start_recording() {
  return _obs_controller().start_record();
}

ActionResult BeaconryState::obs_stop_recording() {
  return _obs_controller().stop_record();
}

}  // namespace beaconry
