#include "config/profile_manager.h"

#include <algorithm>
#include <stdexcept>

#include "config/json_file.h"
#include "config/paths.h"
#include "config/text_utils.h"

namespace beaconry {

ProfileManager::ProfileManager(std::filesystem::path path)
    : path_(path.empty() ? get_data_dir() / "profiles.json" : std::move(path)) {
  load();
}

ProfileList ProfileManager::default_profiles() {
  ProfileRecord church;
  ProfileRecord pellworth;
  pellworth.title_template = "PELLWORTH SOLUTIONS Live || {num_date}";
  pellworth.description = "Live production powered by PELLWORTH SOLUTIONS.";
  pellworth.vmix_enabled = false;
  return {{"Church Service", church}, {"PELLWORTH SOLUTIONS", pellworth}};
}

void ProfileManager::load() {
  const std::optional<Json> document = read_json_object(path_);
  const Json* stored = nullptr;
  if (document && document->contains("profiles")) {
    const Json& candidate = (*document)["profiles"];
    if (candidate.is_object() && !candidate.empty())
      stored = &candidate;
  }

  profiles_.clear();
  if (stored == nullptr) {
    // Keep whatever was there: the operator may still recover it by hand.
    set_aside_unreadable(path_);
    profiles_ = default_profiles();
    active_profile_ = profiles_.front().first;
    save();
    return;
  }

  for (const auto& [name, raw] : stored->items())
    profiles_.emplace_back(name, normalize_profile(raw));
  std::string active;
  for (const char* key : {"active_profile", "last_profile"}) {
    if (document->contains(key) && is_truthy((*document)[key])) {
      active = text_form((*document)[key]);
      break;
    }
  }
  active_profile_ = find(active) != nullptr ? active : profiles_.front().first;
  save();
}

void ProfileManager::save() const {
  Json profiles = Json::object();
  for (const auto& [name, record] : profiles_)
    profiles[name] = profile_to_json(record);
  Json document = Json::object();
  document["active_profile"] = active_profile_;
  document["profiles"] = std::move(profiles);
  save_json_file(path_, document);
}

std::vector<std::string> ProfileManager::list_profile_names() const {
  std::vector<std::string> names;
  for (const auto& entry : profiles_)
    names.push_back(entry.first);
  // Byte order of UTF-8 is code point order.
  std::sort(names.begin(), names.end());
  return names;
}

ProfileList ProfileManager::get_profiles() const {
  return profiles_;
}

ProfileRecord* ProfileManager::find(const std::string& name) {
  for (auto& entry : profiles_) {
    if (entry.first == name)
      return &entry.second;
  }
  return nullptr;
}

const ProfileRecord* ProfileManager::find(const std::string& name) const {
  return const_cast<ProfileManager*>(this)->find(name);
}

ProfileRecord ProfileManager::get_profile(const std::string& name) const {
  const ProfileRecord* record = find(name);
  return record != nullptr ? *record : ProfileRecord();
}

OkMessage ProfileManager::select_profile(const std::string& name) {
  if (find(name) == nullptr)
    return {false, "Profile '" + name + "' was not found."};
  active_profile_ = name;
  save();
  return {true, "Selected profile: " + name};
}

void ProfileManager::save_profile(const std::string& name, const ProfileRecord& values) {
  save_profile(name, profile_to_json(values));
}

void ProfileManager::save_profile(const std::string& name, const Json& values) {
  const std::string clean_name = trim(name);
  if (clean_name.empty())
    throw std::invalid_argument("Profile name cannot be empty.");
  const ProfileRecord record = normalize_profile(values);
  if (ProfileRecord* existing = find(clean_name)) {
    *existing = record;
  } else {
    profiles_.emplace_back(clean_name, record);
  }
  active_profile_ = clean_name;
  save();
}

OkMessage ProfileManager::create_profile(const std::string& name) {
  const std::string clean_name = trim(name);
  if (clean_name.empty())
    return {false, "Profile name cannot be empty."};
  if (find(clean_name) != nullptr)
    return {false, "Profile '" + clean_name + "' already exists."};
  profiles_.emplace_back(clean_name, ProfileRecord());
  active_profile_ = clean_name;
  save();
  return {true, "Created profile: " + clean_name};
}

}  // namespace beaconry
