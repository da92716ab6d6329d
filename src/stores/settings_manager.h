#pragma once
// Application settings that belong to no stream profile (appearance, tray,
// OBS use, the classic dashboard's API address, the owner name), kept in
// settings.json. Safe to use from any thread: one lock serialises the
// changes and every write of the file; readers take the last published copy
// of the mapping and never wait for a write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/json_writer.h"

namespace beaconry {

// The defaults in file order: app_version, companion_api, default_vmix_api_url,
// appearance, obs. Returned by reference to one immutable table.
const Json& default_settings();

// What settings.json may hold: far more than the program writes, little
// enough that a start stays quick whatever was stored.
inline constexpr std::uintmax_t kSettingsFileMaxBytes = 1024 * 1024;

class SettingsManager {
 public:
  // Loads (and rewrites) the file at once; the default path is settings.json
  // in the data folder. Never throws for the file: see load().
  explicit SettingsManager(std::filesystem::path path = {},
                           std::uintmax_t max_file_bytes = kSettingsFileMaxBytes);
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  // Reads the file, merges it over the defaults (unknown keys survive), keeps
  // the result and writes it back. A file that exists but holds no JSON
  // object, or is larger than the file limit, is set aside before the
  // defaults replace it. A failed write-back
  // is kept in write_problem() instead of thrown, so the program still
  // starts. Returns a copy.
  Json load();
  // Writes the whole mapping; throws FileWriteError when the write fails.
  void save();

  // Every getter hands out a copy.
  Json get_settings() const;
  // The stored value of one top-level key (null when absent), e.g. client_name.
  Json get_value(const std::string& key) const;
  // A stored port of 8788 (number or text) is reported as 38788.
  Json get_companion_api_settings() const;
  Json get_obs_settings() const;
  std::string get_default_vmix_api_url() const;
  // A stored theme "ephese" is reported as "dark".
  Json get_appearance_settings() const;

  // Sets each key of `values` on the appearance group as reported above, stores
  // and saves it, and returns the new group. Values are not validated here.
  Json set_appearance(const Json& values);
  // Sets each given top-level key (a group is replaced whole) and saves.
  void update(const Json& values);

  const std::filesystem::path& path() const { return path_; }

  // Test seam: runs inside every later write of the file, before the data
  // goes out, so a suite can hold a write half-way.
  void set_write_hook(std::function<void()> hook);

  // The file name the unusable file was kept under at load, or empty.
  std::string recovered_from() const;
  // The sentence for the log when the file was over the limit at load, or empty.
  std::string limit_notice() const;
  // Why the last write of the file failed (a sentence about the data
  // folder), or empty when it succeeded. Never waits for a write.
  std::string write_problem() const;

 private:
  static Json group_or_default(const Json& settings, const char* group);
  // Replaces the readers' copy with settings_; under mutex_.
  void publish_locked();
  std::shared_ptr<const Json> published() const;
  // Replaces the mapping and writes it; on a failed write the previous mapping
  // is kept, so memory never claims what the file does not hold.
  void commit_locked(Json next);
  void write_locked(const Json& settings);

  const std::filesystem::path path_;
  const std::uintmax_t max_file_bytes_;
  mutable std::mutex mutex_;
  std::function<void()> write_hook_;    // under mutex_
  Json settings_;                       // the writers' copy
  mutable std::mutex published_mutex_;  // only ever held to copy or swap the pointer
  std::shared_ptr<const Json> published_;
  std::string recovered_from_;
  std::string limit_notice_;
  // Its own lock, so a status read never waits behind a file write.
  mutable std::mutex problem_mutex_;
  std::string write_problem_;
};

}  // namespace beaconry
