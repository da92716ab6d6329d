// BeaconryState: the vMix commands and destination push (VMixDestinationPush
// does the work), and the YouTube key fetch both destination pushes use.
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "model/profile_record.h"

namespace beaconry {

namespace {

std::string* youtube_server_url_field(ProfileRecord& record, const std::string& platform) {
  const ProfileField* field = find_profile_field(platform + "_stream_server_url");
  return field != nullptr && field->text != nullptr ? &(record.*(field->text)) : nullptr;
}

}  // namespace

Json BeaconryState::_call_vmix(const std::string& command) {
  // For callers outside the core that name a command; the core calls the
  // typed commands.
  if (command == "start_streaming")
    return vmix_push_->start_streaming();
  if (command == "stop_streaming")
    return vmix_push_->stop_streaming();
  if (command == "start_recording")
    return vmix_push_->start_recording();
  if (command == "stop_recording")
    return vmix_push_->stop_recording();
  return _result(false, "Unknown vMix command: " + command);
}

Json BeaconryState::get_vmix_settings() const {
  Json block = Json::object();
  block["preset_path"] = vmix_launcher_.church_preset();
  block["runs_here"] = vmix_launcher_.launches_locally();
  return block;
}

ActionResult BeaconryState::set_vmix_settings(const Json& values) {
  const Json changes = values.is_object() ? values : Json::object();
  Json stored = settings_manager_->get_value("vmix");
  if (!stored.is_object())
    stored = Json::object();
  if (changes.contains("preset_path")) {
    const Json& value = changes["preset_path"];
    const std::string path = value.is_null() ? "" : trim(text_form(value));
    // A path on another computer: it can only be bounded, not checked.
    if (path.size() > 1024)
      return _result(false, "The vMix preset path is too long.");
    if (path.empty())
      stored.erase("preset_path");
    else
      stored["preset_path"] = path;
  }
  try {
    settings_manager_->update(Json{{"vmix", stored}});
  } catch (const std::exception& error) {
    return _result(false, std::string("Could not save the vMix settings: ") + error.what());
  }
  log("vMix settings updated.");
  _notify_ui();
  return _result(true, "vMix settings saved.", {{"vmix", get_vmix_settings()}});
}

std::string BeaconryState::_vmix_computer_preset() const {
  const Json stored = settings_manager_->get_value("vmix");
  return stored.is_object() ? text_of(stored, "preset_path") : "";
}

ActionResult BeaconryState::vmix_start_streaming() {
  return vmix_push_->start_streaming();
}

ActionResult BeaconryState::vmix_stop_streaming() {
  return vmix_push_->stop_streaming();
}

ActionResult BeaconryState::vmix_start_recording() {
  return vmix_push_->start_recording();
}

ActionResult BeaconryState::vmix_stop_recording() {
  return vmix_push_->stop_recording();
}

std::vector<int> BeaconryState::enabled_vmix_destinations() const {
  return vmix_push_->enabled_destinations();
}

ActionResult BeaconryState::push_vmix_destinations() {
  return vmix_push_->push_all();
}

ActionResult BeaconryState::push_vmix_destination(const std::string& platform) {
  const auto clean = _clean_platform(platform);
  if (!clean)
    return _result(false, kBadPlatform);
  return vmix_push_->push_one(*clean);
}

std::string BeaconryState::_describe_push(const std::string& encoder, const Json& results) {
  return describe_push(encoder, results);
}

YouTubeOAuthManager& BeaconryState::_youtube_manager(const std::string& platform) {
  return platform == "youtube2" ? youtube2_oauth() : youtube_oauth();
}

Json BeaconryState::_fetch_youtube_key_for_push(const std::string& profile_name,
                                                const std::string& platform) {
  YouTubeOAuthManager& manager = _youtube_manager(platform);
  bool connected = false;
  try {
    const Json status = manager.get_status();
    connected = status.is_object() && status.value("connected", false);
  } catch (...) {
    connected = false;
  }
  if (!connected)
    return {{"ok", false}};

  // An rtmps profile gets the stream's secure ingest where YouTube offers it.
  std::string profile_server_url = YOUTUBE_DEFAULT_STREAM_SERVER_URL;
  ProfileView view = _profile_view();
  if (view.profile_name == profile_name) {
    const std::string* field = youtube_server_url_field(view.record, platform);
    if (field != nullptr && !field->empty())
      profile_server_url = *field;
  }
  const ActionResult ingestion = manager.get_stream_ingestion("", profile_server_url);
  if (!ingestion.value("ok", false)) {
    std::string message = text_of(ingestion, "message");
    if (message.empty())
      message = "Could not read the YouTube stream key.";
    log(message);
    return {{"ok", false}, {"message", message}};
  }
  const std::string key = text_of(ingestion, "stream_key");
  const CredentialResult stored = credential_manager_->set_stream_key(profile_name, platform, key);
  if (!stored.value("ok", false)) {
    const std::string message = text_of(stored, "message");
    log(message);
    return {{"ok", false}, {"message", message}};
  }
  // The operator may have switched profiles while YouTube answered.
  _edit_profile_if_active(profile_name, [&](ProfileRecord& record) {
    std::string* server_url = youtube_server_url_field(record, platform);
    if (server_url != nullptr && server_url->empty())
      *server_url = text_of(ingestion, "server_url");
  });
  _refresh_credential_flags(profile_name);
  std::string title = text_of(ingestion, "stream_title");
  if (title.empty())
    title = "YouTube stream";
  log("Fetched the " + std::string(platform_label(platform)) + " stream key '" + title + "' (" +
      text_of(ingestion, "chosen_because") + ").");
  _notify_ui();
  return {{"ok", true}, {"stream_key", key}, {"stream_title", title}};
}

}  // namespace beaconry
