// The profile session: stored profiles, the active one's working copy and
// its stream-key flags.
#include "core/profile_session.h"

#include <optional>

#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "model/templates.h"

namespace beaconry {

std::string format_profile_text(const ProfileRecord& record, std::string_view text) {
  return format_template_text(text, record.speaker_name, record.speaker_prefix, record.ccli_license,
                              record.streaming_license);
}

std::string facebook_title_template(const ProfileRecord& record) {
  if (record.facebook_use_custom_metadata && !trim(record.facebook_title_template).empty())
    return record.facebook_title_template;
  return record.title_template;
}

std::string facebook_description_template(const ProfileRecord& record) {
  // An empty custom description is what the operator chose: no fallback.
  return record.facebook_use_custom_metadata ? record.facebook_description : record.description;
}

FacebookMetadata facebook_metadata(const ProfileRecord& record) {
  return {format_profile_text(record, facebook_title_template(record)),
          format_profile_text(record, facebook_description_template(record))};
}

ProfileSession::ProfileSession(const std::filesystem::path& profiles_file,
                               const CredentialManager& credentials, Hooks hooks,
                               std::size_t max_profiles, std::function<void()> write_hook)
    : credentials_(credentials),
      hooks_(std::move(hooks)),
      profiles_(profiles_file, kProfilesFileMaxBytes, max_profiles) {
  for (const auto& platform : PLATFORMS)
    credential_flags_[std::string(platform.id)] = false;
  profiles_.set_write_hook(std::move(write_hook));
  std::lock_guard lock(mutex_);
  publish_locked();
}

void ProfileSession::publish_locked() {
  auto next = std::make_shared<Published>();
  next->view = ProfileView{active_profile_name_, working_, credential_flags_};
  next->credential_store_problem = credential_store_problem_;
  next->storage = storage_state_locked();
  std::shared_ptr<const Published> last = published();
  if (last && last->profile_names && last->profile_names->size() == profiles_.profile_count())
    next->profile_names = last->profile_names;  // names are only ever added
  else
    next->profile_names =
        std::make_shared<const std::vector<std::string>>(profiles_.list_profile_names());
  std::lock_guard lock(published_mutex_);
  published_ = std::move(next);
}

std::shared_ptr<const ProfileSession::Published> ProfileSession::published() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

std::string ProfileSession::active_profile_name() const {
  return published()->view.profile_name;
}

ProfileRecord ProfileSession::working_copy() const {
  return published()->view.record;
}

std::map<std::string, bool> ProfileSession::credential_flags() const {
  return published()->view.credential_flags;
}

std::string ProfileSession::credential_store_problem() const {
  return published()->credential_store_problem;
}

ProfileView ProfileSession::view() const {
  return published()->view;
}

bool ProfileSession::edit_if_active(const std::string& profile_name,
                                    const std::function<void(ProfileRecord&)>& edit) {
  std::lock_guard lock(mutex_);
  if (active_profile_name_ != profile_name)
    return false;
  edit(working_);
  publish_locked();
  return true;
}

void ProfileSession::edit(const std::function<void(ProfileRecord&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(working_);
  publish_locked();
}

std::string ProfileSession::format(const std::string& text) const {
  return format_profile_text(published()->view.record, text);
}

std::vector<std::string> ProfileSession::profile_names() const {
  return *published()->profile_names;
}

ProfileSession::Listing ProfileSession::listing() const {
  const std::shared_ptr<const Published> now = published();
  return {*now->profile_names, now->view};
}

ProfileList ProfileSession::stored_profiles() const {
  std::lock_guard lock(mutex_);
  return profiles_.get_profiles();
}

ActionResult ProfileSession::list_profiles() const {
  std::lock_guard lock(mutex_);
  Json details = Json::object();
  profiles_.for_each_profile([&details](const std::string& name, const ProfileRecord& record) {
    details[name] = profile_to_json(record);
  });
  Json result = Json::object();
  result["ok"] = true;
  result["active_profile"] = profiles_.get_active_profile_name();
  result["profiles"] = profiles_.list_profile_names();
  result["profile_details"] = std::move(details);
  return result;
}

std::string ProfileSession::list_profiles_text() const {
  const auto compact = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::lock_guard lock(mutex_);
  std::string text = "{\"ok\":true,\"active_profile\":";
  text += compact(Json(profiles_.get_active_profile_name()));
  text += ",\"profiles\":";
  text += compact(Json(profiles_.list_profile_names()));
  text += ",\"profile_details\":";
  text += profiles_.compact_details();
  text += '}';
  return text;
}

void ProfileSession::apply_locked(const ProfileRecord& record) {
  working_ = record;
  if (hooks_.values_applied)
    hooks_.values_applied(working_);
}

void ProfileSession::load_active() {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    active_profile_name_ = profiles_.get_active_profile_name();
    apply_locked(profiles_.get_active_profile());
    name = active_profile_name_;
    publish_locked();
  }
  refresh_credential_flags(name);
}

OkMessage ProfileSession::select(const std::string& clean_name) {
  std::lock_guard lock(mutex_);
  OkMessage outcome = profiles_.select_profile(clean_name);
  publish_locked();
  return outcome;
}

OkMessage ProfileSession::create(const std::string& name, bool vmix_default) {
  const std::string clean_name = trim(name);
  std::lock_guard lock(mutex_);
  OkMessage outcome = profiles_.create_profile(name);
  if (outcome.ok && !vmix_default) {
    ProfileRecord record = profiles_.get_profile(clean_name);
    record.vmix_enabled = false;
    profiles_.save_profile(clean_name, record);
  }
  publish_locked();
  return outcome;
}

void ProfileSession::update_values(const Json& values) {
  if (!values.is_object())
    return;
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : values.items()) {
    if (const ProfileField* field = find_profile_field(key))
      set_profile_field(working_, *field, value);
  }
  if (hooks_.values_applied)
    hooks_.values_applied(working_);
  publish_locked();
}

ProfileSession::Saved ProfileSession::save_active() {
  std::lock_guard lock(mutex_);
  Saved saved;
  const std::string aside_before = profiles_.recovered_from();
  try {
    profiles_.save_profile(active_profile_name_, working_);
  } catch (...) {
    // A failed write still changes what the status says about the folder.
    publish_locked();
    throw;
  }
  saved.message = "Saved profile: " + active_profile_name_;
  // The operator has chosen what the file holds now, unless this very save
  // first moved an unreadable file aside: that one is news.
  const std::string aside = profiles_.recovered_from();
  if (aside != aside_before)
    saved.set_aside_now = aside;
  else
    profiles_recovery_seen_ = aside;
  publish_locked();
  return saved;
}

ProfileSession::StoreFindings ProfileSession::store_findings() const {
  std::lock_guard lock(mutex_);
  return {profiles_.recovered_from(), profiles_.unreadable_in_place(), profiles_.repaired_names(),
          profiles_.write_problem(), profiles_.limit_notice()};
}

ProfileSession::StorageState ProfileSession::storage_state() const {
  return published()->storage;
}

ProfileSession::StorageState ProfileSession::storage_state_locked() const {
  StorageState state{profiles_.write_problem(), profiles_.recovered_from()};
  if (state.recovered_from == profiles_recovery_seen_)
    state.recovered_from.clear();
  return state;
}

void ProfileSession::refresh_credential_flags(const std::string& profile_name) {
  std::map<std::string, std::optional<bool>> found;
  std::string problem;
  for (const auto& platform : PLATFORMS) {
    const SecretRead read = credentials_.read_stream_key(profile_name, platform.id);
    if (read.unreadable()) {
      found[std::string(platform.id)] = std::nullopt;
      if (problem.empty())
        problem = "Stream keys could not be read: " + read.problem + ".";
    } else {
      found[std::string(platform.id)] = read.value && !read.value->empty();
    }
  }
  bool newly_unreadable = false;
  {
    std::lock_guard lock(mutex_);
    if (active_profile_name_ != profile_name)
      return;
    // A key that could not be read keeps the flag this profile last had: a
    // locked keyring is not an empty one. Another profile's flag says nothing.
    const bool same_profile = credential_flags_profile_ == profile_name;
    for (const auto& [platform, saved] : found) {
      if (saved)
        credential_flags_[platform] = *saved;
      else if (!same_profile)
        credential_flags_[platform] = false;
    }
    credential_flags_profile_ = profile_name;
    newly_unreadable = !problem.empty() && problem != credential_store_problem_;
    credential_store_problem_ = problem;
    publish_locked();
  }
  if (newly_unreadable && hooks_.log)
    hooks_.log(problem);
}

void ProfileSession::recheck_unreadable_credential_flags() {
  std::string profile;
  {
    const std::shared_ptr<const Published> now = published();
    if (now->credential_store_problem.empty())
      return;
    profile = now->view.profile_name;
  }
  refresh_credential_flags(profile);
}

}  // namespace beaconry
