#include "stores/settings_manager.h"

#include <array>
#include <utility>

#include "foundation/build_version.h"
#include "foundation/json_file.h"
#include "foundation/paths.h"
#include "model/profile_record.h"

namespace beaconry {

namespace {

constexpr std::array<const char*, 3> kGroups = {"companion_api", "appearance", "obs"};
constexpr int kCompanionApiPort = 38788;
// Earlier releases stored this port; it now means the current one.
constexpr int kOldCompanionApiPort = 8788;
constexpr const char* kOldTheme = "ephese";

bool is_group(const std::string& key) {
  for (const char* group : kGroups) {
    if (key == group)
      return true;
  }
  return false;
}

Json make_default_settings() {
  Json companion_api = Json::object();
  companion_api["enabled"] = true;
  companion_api["host"] = "127.0.0.1";
  companion_api["port"] = kCompanionApiPort;

  Json appearance = Json::object();
  appearance["theme"] = "dark";
  appearance["compact"] = false;
  appearance["show_log"] = true;
  appearance["scale"] = 1.0;
  appearance["close_to_tray"] = true;
  appearance["start_with_windows"] = true;

  Json aitum_outputs = Json::object();
  aitum_outputs["facebook"] = "Facebook Output";
  aitum_outputs["youtube"] = "YouTube Output";

  Json obs = Json::object();
  obs["enabled"] = false;
  obs["host"] = "127.0.0.1";
  obs["auto_push_destinations"] = true;
  obs["main_platform"] = "youtube";
  obs["aitum_outputs"] = std::move(aitum_outputs);

  Json settings = Json::object();
  settings["app_version"] = ORVANE_VERSION;
  settings["companion_api"] = std::move(companion_api);
  settings["default_vmix_api_url"] = DEFAULT_VMIX_API_URL;
  settings["appearance"] = std::move(appearance);
  settings["obs"] = std::move(obs);
  return settings;
}

bool is_old_port(const Json& port) {
  if (port.is_number())
    return port.get<double>() == kOldCompanionApiPort;
  return port.is_string() && port.get<std::string>() == "8788";
}

// The stored document merged over the defaults.
Json merge_over_defaults(const Json& stored) {
  Json merged = default_settings();
  for (const auto& [key, value] : stored.items()) {
    if (!is_group(key))
      merged[key] = value;
  }
  for (const char* group : kGroups) {
    const auto found = stored.find(group);
    if (found == stored.end() || !found->is_object())
      continue;
    for (const auto& [key, value] : found->items())
      merged[group][key] = value;
  }
  // Output names for the two main platforms stay even when the file lists
  // only other platforms.
  const auto stored_obs = stored.find("obs");
  if (stored_obs != stored.end() && stored_obs->is_object()) {
    const auto outputs = stored_obs->find("aitum_outputs");
    if (outputs != stored_obs->end() && outputs->is_object()) {
      Json combined = default_settings()["obs"]["aitum_outputs"];
      for (const auto& [platform, name] : outputs->items())
        combined[platform] = name;
      merged["obs"]["aitum_outputs"] = std::move(combined);
    }
  }
  return merged;
}

}  // namespace

const Json& default_settings() {
  static const Json defaults = make_default_settings();
  return defaults;
}

SettingsManager::SettingsManager(std::filesystem::path path, std::uintmax_t max_file_bytes)
    : path_(path.empty() ? get_data_dir() / "settings.json" : std::move(path)),
      max_file_bytes_(max_file_bytes) {
  load();
}

Json SettingsManager::load() {
  std::lock_guard lock(mutex_);
  const BoundedJsonRead read = read_json_object_within(path_, max_file_bytes_);
  const std::optional<Json>& stored = read.object;
  // An existing file we cannot use is kept for the operator to recover.
  recovered_from_.clear();
  limit_notice_.clear();
  if (!stored) {
    if (const auto aside = set_aside_unreadable(path_))
      recovered_from_ = aside->filename().string();
    if (read.too_large) {
      const std::string folder = path_.parent_path().string();
      limit_notice_ =
          path_.filename().string() + " is larger than " + size_limit_words(max_file_bytes_) +
          ", more than this program ever writes, so it was not read and the default "
          "settings were loaded; the file " +
          (recovered_from_.empty()
               ? "stays in the data folder " + folder + "."
               : "was kept as " + recovered_from_ + " in the data folder " + folder + ".");
    }
  }
  Json merged = stored ? merge_over_defaults(*stored) : default_settings();
  settings_ = merged;
  publish_locked();
  try {
    write_locked(settings_);
  } catch (const FileWriteError&) {
    // Recorded in write_problem(): the program runs on what it read.
  }
  return merged;
}

void SettingsManager::save() {
  std::lock_guard lock(mutex_);
  write_locked(settings_);
}

void SettingsManager::set_write_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  write_hook_ = std::move(hook);
}

void SettingsManager::write_locked(const Json& settings) {
  if (write_hook_)
    write_hook_();
  try {
    save_json_file(path_, settings, "data folder");
  } catch (const FileWriteError& error) {
    std::lock_guard lock(problem_mutex_);
    write_problem_ = error.folder_problem();
    throw;
  }
  std::lock_guard lock(problem_mutex_);
  write_problem_.clear();
}

std::string SettingsManager::recovered_from() const {
  std::lock_guard lock(mutex_);
  return recovered_from_;
}

std::string SettingsManager::limit_notice() const {
  std::lock_guard lock(mutex_);
  return limit_notice_;
}

std::string SettingsManager::write_problem() const {
  std::lock_guard lock(problem_mutex_);
  return write_problem_;
}

void SettingsManager::publish_locked() {
  auto next = std::make_shared<const Json>(settings_);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(next);
}

std::shared_ptr<const Json> SettingsManager::published() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

Json SettingsManager::get_settings() const {
  return *published();
}

Json SettingsManager::get_value(const std::string& key) const {
  const std::shared_ptr<const Json> settings = published();
  const auto found = settings->find(key);
  return found != settings->end() ? *found : Json();
}

Json SettingsManager::group_or_default(const Json& settings, const char* group) {
  const auto found = settings.find(group);
  if (found != settings.end() && found->is_object())
    return *found;
  return default_settings()[group];
}

Json SettingsManager::get_companion_api_settings() const {
  Json group = group_or_default(*published(), "companion_api");
  const auto port = group.find("port");
  if (port != group.end() && is_old_port(*port))
    *port = kCompanionApiPort;
  return group;
}

Json SettingsManager::get_obs_settings() const {
  return group_or_default(*published(), "obs");
}

std::string SettingsManager::get_default_vmix_api_url() const {
  const std::shared_ptr<const Json> settings = published();
  const auto found = settings->find("default_vmix_api_url");
  if (found != settings->end() && is_truthy(*found))
    return text_form(*found);
  return DEFAULT_VMIX_API_URL;
}

namespace {

Json reported_appearance(Json group) {
  const auto theme = group.find("theme");
  if (theme != group.end() && theme->is_string() && theme->get<std::string>() == kOldTheme) {
    *theme = "dark";
  }
  return group;
}

}  // namespace

Json SettingsManager::get_appearance_settings() const {
  return reported_appearance(group_or_default(*published(), "appearance"));
}

Json SettingsManager::set_appearance(const Json& values) {
  std::lock_guard lock(mutex_);
  Json group = reported_appearance(group_or_default(settings_, "appearance"));
  if (values.is_object()) {
    for (const auto& [key, value] : values.items())
      group[key] = value;
  }
  Json next = settings_;
  next["appearance"] = group;
  commit_locked(std::move(next));
  return group;
}

void SettingsManager::update(const Json& values) {
  std::lock_guard lock(mutex_);
  Json next = settings_;
  if (values.is_object()) {
    for (const auto& [key, value] : values.items())
      next[key] = value;
  }
  commit_locked(std::move(next));
}

void SettingsManager::commit_locked(Json next) {
  write_locked(next);
  settings_ = std::move(next);
  publish_locked();
}

}  // namespace beaconry
