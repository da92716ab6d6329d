// BeaconryState: the Facebook-specific wording, the platform pushes (the
// platform accounts do them), and the stream keys fetched from a signed-in
// YouTube channel or a newly created Facebook live video. The working copy
// is read and edited through the profile session; every platform call runs
// outside its lock.
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"

namespace beaconry {

namespace {

std::string metadata_message_or(const Json& result, const std::string& fallback) {
  const std::string message = text_of(result, "message");
  return message.empty() ? fallback : message;
}

}  // namespace

ActionResult BeaconryState::get_facebook_metadata() {
  const ProfileRecord record = working_copy();
  const FacebookMetadata wording = facebook_metadata(record);
  return _result(true, "Facebook metadata loaded.",
                 {{"use_custom", record.facebook_use_custom_metadata},
                  {"title_template", record.facebook_title_template},
                  {"description_template", record.facebook_description},
                  {"shared_title_template", record.title_template},
                  {"shared_description", record.description},
                  {"title", wording.title},
                  {"description", wording.description}});
}

ActionResult BeaconryState::set_facebook_metadata(const std::optional<std::string>& title,
                                                  const std::optional<std::string>& description,
                                                  const std::optional<bool>& use_custom) {
  Json values = Json::object();
  if (title)
    values["facebook_title_template"] = trim(*title);
  if (description)
    values["facebook_description"] = trim(*description);
  if (use_custom)
    values["facebook_use_custom_metadata"] = *use_custom;
  if (values.empty())
    return _result(false, "Nothing to save for Facebook metadata.");
  const ActionResult saved = save_current_profile(values);
  if (!flag_of(saved, "ok"))
    return saved;
  const ProfileRecord record = working_copy();
  const bool custom = record.facebook_use_custom_metadata;
  const FacebookMetadata wording = facebook_metadata(record);
  const std::string message =
      custom ? "Saved the Facebook title and description."
             : "Saved. Facebook is set to use the shared title and description.";
  log(message);
  _notify_ui();
  return _result(
      true, message,
      {{"use_custom", custom}, {"title", wording.title}, {"description", wording.description}});
}

ActionResult BeaconryState::push_facebook_metadata() {
  return accounts_->push_facebook_metadata();
}

ActionResult BeaconryState::push_platform_metadata() {
  return accounts_->push_platform_metadata();
}

ActionResult BeaconryState::push_youtube_thumbnail() {
  return accounts_->push_youtube_thumbnail();
}

ActionResult BeaconryState::pull_youtube_stream_key() {
  const ProfileView view = _profile_view();
  const std::string& profile = view.profile_name;
  // An rtmps profile gets the stream's secure ingest where YouTube offers it.
  const std::string profile_server_url = view.record.youtube_stream_server_url.empty()
                                             ? YOUTUBE_DEFAULT_STREAM_SERVER_URL
                                             : view.record.youtube_stream_server_url;
  ActionResult ingestion = youtube_oauth().get_stream_ingestion("", profile_server_url);
  if (!flag_of(ingestion, "ok")) {
    log(metadata_message_or(ingestion, "Could not read the YouTube stream key."));
    ingestion.erase("stream_key");
    return ingestion;
  }
  const CredentialResult stored =
      credential_manager_->set_stream_key(profile, "youtube", text_of(ingestion, "stream_key"));
  if (!flag_of(stored, "ok")) {
    const std::string message = text_of(stored, "message");
    log(message);
    return _result(false, message);
  }
  const std::string server_url = text_of(ingestion, "server_url");
  // The operator may have switched profiles while YouTube answered.
  _edit_profile_if_active(profile, [&](ProfileRecord& record) {
    if (record.youtube_stream_server_url.empty())
      record.youtube_stream_server_url = server_url;
  });
  _refresh_credential_flags(profile);
  const ActionResult encoder = push_encoder_destinations();
  const std::string stream_title = text_of(ingestion, "stream_title");
  const std::string message =
      trim("Got the YouTube stream key '" + stream_title + "' from your channel (" +
           text_of(ingestion, "chosen_because") + ") and loaded it into the encoder. " +
           text_of(encoder, "message"));
  log(message);
  _notify_ui();
  return _result(
      encoder.value("ok", true), message,
      {{"server_url", server_url}, {"stream_title", stream_title}, {"encoder", encoder}});
}

ActionResult BeaconryState::create_facebook_live_video() {
  const ProfileView view = _profile_view();
  const FacebookMetadata wording = facebook_metadata(view.record);
  const std::string& profile = view.profile_name;
  ActionResult created = facebook_oauth().create_live_video(wording.title, wording.description);
  const std::string ingest = text_of(created, "secure_stream_url");
  created.erase("secure_stream_url");
  if (!flag_of(created, "ok")) {
    log(metadata_message_or(created, "Could not create Facebook LiveVideo."));
    return created;
  }
  const Json live_video_id = created.value("live_video_id", Json(""));
  const Json split = FacebookOAuthManager::split_ingest_url(ingest);
  const std::string server_url = text_of(split, "server_url");
  const std::string key = text_of(split, "stream_key");
  if (server_url.empty() || key.empty()) {
    const std::string message =
        "Facebook returned an ingest URL, but it could not be split for vMix.";
    log(message);
    return _result(false, message, {{"live_video_id", live_video_id}});
  }
  const CredentialResult stored = credential_manager_->set_stream_key(profile, "facebook", key);
  if (!flag_of(stored, "ok")) {
    const std::string message = text_of(stored, "message");
    log(message);
    return _result(false, message, {{"live_video_id", live_video_id}});
  }
  const bool still_active = _edit_profile_if_active(
      profile, [&](ProfileRecord& record) { record.facebook_stream_server_url = server_url; });
  if (still_active)
    save_current_profile();
  _refresh_credential_flags(profile);
  if (!working_copy().vmix_enabled && obs_is_enabled()) {
    // An OBS-only profile: the fresh key goes to OBS, never to a vMix.
    const ActionResult obs = push_obs_destinations();
    _notify_ui();
    const std::string message =
        flag_of(obs, "ok")
            ? "Created Facebook LiveVideo and pushed its fresh stream key to OBS."
            : "Created Facebook LiveVideo and saved its key, but OBS could not be updated.";
    log(message);
    return _result(true, message, {{"live_video_id", live_video_id}, {"obs", obs}});
  }
  const ActionResult vmix = push_vmix_destination("facebook");
  _notify_ui();
  const std::string message =
      flag_of(vmix, "ok")
          ? "Created Facebook LiveVideo and pushed its fresh stream key to vMix."
          : "Created Facebook LiveVideo and saved its key, but vMix could not be updated.";
  log(message);
  return _result(true, message, {{"live_video_id", live_video_id}, {"vmix", vmix}});
}

void BeaconryState::_auto_push_facebook_from_live_video(const std::string& secure_stream_url) {
  const Json split = FacebookOAuthManager::split_ingest_url(secure_stream_url);
  const std::string server_url = text_of(split, "server_url");
  const std::string key = text_of(split, "stream_key");
  if (server_url.empty() || key.empty())
    return;
  const std::string profile = active_profile_name();
  const CredentialResult stored = credential_manager_->set_stream_key(profile, "facebook", key);
  if (!flag_of(stored, "ok")) {
    log("Facebook stream key could not be saved: " + text_of(stored, "message"));
    return;
  }
  const bool still_active = _edit_profile_if_active(
      profile, [&](ProfileRecord& record) { record.facebook_stream_server_url = server_url; });
  if (still_active)
    save_current_profile();
  _refresh_credential_flags(profile);
  // Into the encoders the profile uses; each push logs its own outcome.
  if (working_copy().vmix_enabled)
    push_vmix_destination("facebook");
  if (obs_is_enabled())
    push_obs_destinations();
}

}  // namespace beaconry
