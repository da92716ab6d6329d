#pragma once
// The stream profiles and the active profile's name, kept in profiles.json.
// Not thread-safe: its one owner serialises every call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/desktop.h"
#include "foundation/json_file.h"
#include "model/profile_record.h"

namespace beaconry {

using ProfileList = std::vector<std::pair<std::string, ProfileRecord>>;

// What profiles.json may hold. Each field is cut to its own limit; these
// bound the whole file, so that a start stays quick whatever was stored.
inline constexpr std::uintmax_t kProfilesFileMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kProfilesMaxCount = 200;

// The sentence refusing a trimmed profile name, or nothing when it is usable.
// Control characters would forge log lines, and a NUL ends the name early in
// the credential store, so two profiles would share one set of stream keys.
std::optional<std::string> profile_name_problem(std::string_view name);
// A usable name made from a stored one: invalid bytes become U+FFFD, control
// characters blanks, and the result is trimmed and cut to PROFILE_NAME_MAX_CHARS.
std::string repaired_profile_name(std::string_view name);

class ProfileManager {
 public:
  // Loads (and rewrites) the file at once; the default path is
  // profiles.json in the data folder.
  explicit ProfileManager(std::filesystem::path path = {});
  // The same with other limits (the suites lower them).
  ProfileManager(std::filesystem::path path, std::uintmax_t max_file_bytes,
                 std::size_t max_profiles);

  // Reads, normalises and writes back the file. An existing file that holds
  // no usable profiles, or is larger than the file limit, is set aside before
  // the defaults replace it; of a file with more profiles than the limit the
  // first ones are kept and the whole file is set aside. Stored names that
  // break the name rule are repaired. A failed write-back is kept in
  // write_problem() instead of thrown, so the program still starts.
  void load();
  // Throws FileWriteError when the file cannot be written. Writes only when
  // something changed since the last write, or the file is no longer the one
  // written; each profile's text is encoded once per change.
  void save();

  // Sorted by byte (code point) order, kept up to date as names are added.
  const std::vector<std::string>& list_profile_names() const { return sorted_names_; }
  ProfileList get_profiles() const;
  // Each stored profile in file order, without copying the records.
  void for_each_profile(
      const std::function<void(const std::string&, const ProfileRecord&)>& visit) const;
  std::size_t profile_count() const { return profiles_.size(); }
  // {"<name>": {record}, ...} in file order, in nlohmann's compact form (the
  // HTTP answers' form), put together from each profile's kept text.
  std::string compact_details() const;
  std::string get_active_profile_name() const { return active_profile_; }
  ProfileRecord get_active_profile() const { return get_profile(active_profile_); }
  ProfileRecord get_profile(const std::string& name) const;

  OkMessage select_profile(const std::string& name);
  // Replaces the record completely, makes it active and saves. Throws
  // std::invalid_argument("Profile name cannot be empty.") on an empty name,
  // and with the name rule's sentence on a name that breaks it.
  void save_profile(const std::string& name, const ProfileRecord& values);
  void save_profile(const std::string& name, const Json& values);
  OkMessage create_profile(const std::string& name);

  const std::filesystem::path& path() const { return path_; }

  // The file name the unusable file was kept under, or empty.
  const std::string& recovered_from() const { return recovered_from_; }
  // The unusable file could not be moved aside at load (the folder takes no
  // writes); it is moved before the first write that the folder allows.
  bool unreadable_in_place() const { return unreadable_in_place_; }
  // The sentence for the log when the file was over a limit at load (it names
  // the limit and where the whole file is kept), or empty.
  const std::string& limit_notice() const { return limit_notice_; }
  // The new names of stored profiles whose names had to be repaired at load.
  const std::vector<std::string>& repaired_names() const { return repaired_names_; }
  // Why the last write of the file failed (a sentence about the data
  // folder), or empty when it succeeded.
  const std::string& write_problem() const { return write_problem_; }

  static ProfileList default_profiles();

  // Test seam: runs inside every write of the file, before the data goes
  // out, so a suite can hold a save half-way or count the writes.
  void set_write_hook(std::function<void()> hook) { write_hook_ = std::move(hook); }

 private:
  struct StoredProfile {
    std::string name;
    ProfileRecord record;
    std::string encoded;          // the record as it stands in the file; empty: encode again
    mutable std::string compact;  // the record in compact form; empty: encode again
  };
  // Adds or replaces a record; false when an existing one already held it.
  bool put(const std::string& name, ProfileRecord record);
  void clear_profiles();
  std::string file_text();

  ProfileRecord* find(const std::string& name);
  const ProfileRecord* find(const std::string& name) const;

  // The unusable or over-limit file goes aside (or waits to, see
  // unreadable_in_place()); returns where it went, or empty.
  std::string set_aside_stored_file();
  std::string kept_words(const std::string& aside) const;

  std::filesystem::path path_;
  std::uintmax_t max_file_bytes_ = kProfilesFileMaxBytes;
  std::size_t max_profiles_ = kProfilesMaxCount;
  std::string active_profile_;
  std::vector<StoredProfile> profiles_;  // file order
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> sorted_names_;
  bool changed_since_write_ = true;
  std::function<void()> write_hook_;
  std::string recovered_from_;
  bool unreadable_in_place_ = false;
  std::vector<std::string> repaired_names_;
  std::string limit_notice_;
  std::string write_problem_;
  WrittenFile written_;
};

}  // namespace beaconry
