#pragma once
// The stream profiles and the active profile's name, kept in profiles.json.
// Not thread-safe: its one owner serialises every call.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/desktop.h"
#include "config/profile_record.h"

namespace beaconry {

using ProfileList = std::vector<std::pair<std::string, ProfileRecord>>;

class ProfileManager {
 public:
  // Loads (and rewrites) the file at once; the default path is
  // profiles.json in the data folder.
  explicit ProfileManager(std::filesystem::path path = {});

  // Reads, normalises and writes back the file. An existing file that holds
  // no usable profiles is set aside before the defaults replace it.
  void load();
  void save() const;

  std::vector<std::string> list_profile_names() const;
  ProfileList get_profiles() const;
  std::string get_active_profile_name() const { return active_profile_; }
  ProfileRecord get_active_profile() const { return get_profile(active_profile_); }
  ProfileRecord get_profile(const std::string& name) const;

  OkMessage select_profile(const std::string& name);
  // Replaces the record completely, makes it active and saves. Throws
  // std::invalid_argument("Profile name cannot be empty.") on an empty name.
  void save_profile(const std::string& name, const ProfileRecord& values);
  void save_profile(const std::string& name, const Json& values);
  OkMessage create_profile(const std::string& name);

  const std::filesystem::path& path() const { return path_; }

  static ProfileList default_profiles();

 private:
  ProfileRecord* find(const std::string& name);
  const ProfileRecord* find(const std::string& name) const;

  std::filesystem::path path_;
  std::string active_profile_;
  ProfileList profiles_;
};

}  // namespace beaconry
