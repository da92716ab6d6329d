// BeaconryState: stream keys in the credential store, the flags that say
// which platforms have one, and the stream quality preset of the profile.
#include "core/beaconry_state.h"
#include "model/stream_presets.h"

namespace beaconry {

// The flags are in the status: its readers are told once they are read.
void BeaconryState::_refresh_credential_flags(const std::string& profile_name) {
  profile_->refresh_credential_flags(profile_name);
  publish();
}

void BeaconryState::_recheck_unreadable_credential_flags() {
  profile_->recheck_unreadable_credential_flags();
  publish();
}

ActionResult BeaconryState::set_stream_preset(const std::string& name) {
  const StreamPreset preset = get_stream_preset(name);
  profile_->edit([&](ProfileRecord& record) {
    record.stream_preset = std::string(preset.label);
    record.stream_encode_size = std::string(preset.encode_size);
    record.stream_video_bitrate_kbps = preset.video_bitrate_kbps;
    record.stream_audio_bitrate_kbps = preset.audio_bitrate_kbps;
  });
  ActionResult result = save_current_profile();
  Json record = Json::object();
  record["label"] = std::string(preset.label);
  record["encode_size"] = std::string(preset.encode_size);
  record["video_bitrate_kbps"] = preset.video_bitrate_kbps;
  record["audio_bitrate_kbps"] = preset.audio_bitrate_kbps;
  result["preset"] = std::move(record);
  result["vmix_note"] =
      "Preset saved in Orvane Beaconry. vMix Streaming Quality must still be matched manually "
      "until a supported vMix API path is added.";
  return result;
}

ActionResult BeaconryState::set_stream_key(const std::string& platform, const std::string& key) {
  const auto clean = _clean_platform(platform);
  if (!clean)
    return _result(false, kBadPlatform);
  const std::string profile = active_profile_name();
  // The keyring may take seconds: never under the profile session's lock.
  const CredentialResult stored = credential_manager_->set_stream_key(profile, *clean, key);
  // Refreshed even if the store turned the write down, so the flags follow what it holds and not
  // what was asked for.
  _refresh_credential_flags(profile);
  const std::string message = stored.value("message", "");
  log(message);
  _notify_ui();
  return _result(stored.value("ok", false), message);
}

ActionResult BeaconryState::clear_stream_credentials(const std::string& platform) {
  const auto clean = _clean_platform(platform);
  if (!clean)
    return _result(false, kBadPlatform);
  const std::string profile = active_profile_name();
  const CredentialResult cleared = credential_manager_->clear_stream_credentials(profile, *clean);
  // As after storing a key, the flags are read back and not simply set to false.
  _refresh_credential_flags(profile);
  const std::string message = cleared.value("message", "");
  log(message);
  _notify_ui();
  return _result(cleared.value("ok", false), message);
}

}  // namespace beaconry
