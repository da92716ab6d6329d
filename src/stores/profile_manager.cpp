#include "stores/profile_manager.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "foundation/json_file.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"

namespace beaconry {

namespace {

constexpr const char* kFolderLabel = "data folder";

// The code point starting at `i` of valid UTF-8 text; advances `i`.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? c : c & (0x7F >> length);
  for (size_t k = 1; k < length && i + k < text.size(); ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return code;
}

// C0, DEL, C1 and the two Unicode line separators: each can start a new line
// or hide text in a log viewer.
bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::optional<std::string> profile_name_problem(std::string_view name) {
  if (to_valid_utf8(name) != name)
    return "Profile name is not valid text; type it again.";
  for (size_t i = 0; i < name.size();) {
    if (is_control(next_code_point(name, i)))
      return "Profile name cannot contain control characters such as line breaks or tabs.";
  }
  if (utf8_length(name) > PROFILE_NAME_MAX_CHARS)
    return "Profile name is too long: at most " + std::to_string(PROFILE_NAME_MAX_CHARS) +
           " characters.";
  return std::nullopt;
}

std::string repaired_profile_name(std::string_view name) {
  const std::string valid = to_valid_utf8(name);
  std::string out;
  for (size_t i = 0; i < valid.size();) {
    const size_t start = i;
    if (is_control(next_code_point(valid, i)))
      out += ' ';
    else
      out.append(valid, start, i - start);
  }
  return trim(utf8_prefix(trim(out), PROFILE_NAME_MAX_CHARS));
}

ProfileManager::ProfileManager(std::filesystem::path path)
    : ProfileManager(std::move(path), kProfilesFileMaxBytes, kProfilesMaxCount) {}

ProfileManager::ProfileManager(std::filesystem::path path, std::uintmax_t max_file_bytes,
                               std::size_t max_profiles)
    : path_(path.empty() ? get_data_dir() / "profiles.json" : std::move(path)),
      max_file_bytes_(max_file_bytes),
      max_profiles_(max_profiles == 0 ? 1 : max_profiles) {
  load();
}

// One neutral example for the operator to rename or copy; a vendor's own
// profile has no place in a church's list.
ProfileList ProfileManager::default_profiles() {
  return {{"Church Service", ProfileRecord()}};
}

std::string ProfileManager::set_aside_stored_file() {
  // Keep whatever was there: the operator may still recover it by hand.
  if (const auto aside = set_aside_unreadable(path_))
    recovered_from_ = aside->filename().string();
  else
    unreadable_in_place_ = std::filesystem::exists(path_);
  return recovered_from_;
}

std::string ProfileManager::kept_words(const std::string& aside) const {
  const std::string folder = path_.parent_path().string();
  if (!aside.empty())
    return "was kept as " + aside + " in the data folder " + folder + ".";
  return "stays in the data folder " + folder + " and is kept aside before the first save.";
}

void ProfileManager::load() {
  recovered_from_.clear();
  unreadable_in_place_ = false;
  repaired_names_.clear();
  limit_notice_.clear();
  const BoundedJsonRead read = read_json_object_within(path_, max_file_bytes_);
  const std::optional<Json>& document = read.object;
  const Json* stored = nullptr;
  if (document && document->contains("profiles")) {
    const Json& candidate = (*document)["profiles"];
    if (candidate.is_object() && !candidate.empty())
      stored = &candidate;
  }

  clear_profiles();
  std::string active;
  if (stored == nullptr) {
    const std::string aside = set_aside_stored_file();
    if (read.too_large) {
      limit_notice_ = path_.filename().string() + " is larger than " +
                      size_limit_words(max_file_bytes_) +
                      ", more than this program ever writes, so it was not read and the default "
                      "profiles were loaded; the file " +
                      kept_words(aside);
    }
    for (auto& [name, record] : default_profiles())
      put(name, std::move(record));
  } else {
    for (const char* key : {"active_profile", "last_profile"}) {
      if (document->contains(key) && is_truthy((*document)[key])) {
        active = text_form((*document)[key]);
        break;
      }
    }
    const std::size_t count = stored->size();
    if (count > max_profiles_) {
      // The first ones are used; the whole file stays for the operator.
      const std::string aside = set_aside_stored_file();
      limit_notice_ = path_.filename().string() + " holds " + std::to_string(count) +
                      " profiles, more than the " + std::to_string(max_profiles_) +
                      " this program keeps, so only the first " + std::to_string(max_profiles_) +
                      " were loaded; the whole file " + kept_words(aside);
    }
    // A name written by hand or by an older release may break the name rule;
    // it gets a usable name that no other profile has.
    std::set<std::string> taken;
    std::size_t index = 0;
    for (const auto& [name, raw] : stored->items()) {
      if (index++ == max_profiles_)
        break;
      if (!profile_name_problem(name))
        taken.insert(name);
    }
    index = 0;
    for (const auto& [name, raw] : stored->items()) {
      if (index++ == max_profiles_)
        break;
      std::string usable = name;
      if (profile_name_problem(name)) {
        std::string base = repaired_profile_name(name);
        if (base.empty())
          base = "Profile";
        usable = base;
        for (int n = 2; taken.count(usable) != 0; ++n)
          usable = base + " (" + std::to_string(n) + ")";
        taken.insert(usable);
        repaired_names_.push_back(usable);
        if (active == name)
          active = usable;
      }
      put(usable, normalize_profile(raw));
    }
  }
  active_profile_ = find(active) != nullptr ? active : profiles_.front().name;
  // What was read is written back in the program's own form.
  changed_since_write_ = true;
  try {
    save();
  } catch (const FileWriteError&) {
    // Recorded in write_problem(): the program runs on what it read.
  }
}

void ProfileManager::save() {
  // A folder that refused the set-aside at load may take writes now: the
  // unreadable file goes aside before anything can replace it.
  if (unreadable_in_place_) {
    if (const auto aside = set_aside_unreadable(path_))
      recovered_from_ = aside->filename().string();
    unreadable_in_place_ = recovered_from_.empty() && std::filesystem::exists(path_);
  }
  // A press that changes nothing (a Stream Deck button pressed again) leaves
  // the file alone, unless the file was replaced or removed behind our back.
  if (!changed_since_write_ && write_problem_.empty() && still_written(path_, written_))
    return;
  const std::string text = file_text();
  try {
    if (write_hook_)
      write_hook_();
    write_file_recorded(path_, text, written_, kFolderLabel);
  } catch (const FileWriteError& error) {
    write_problem_ = error.folder_problem();
    throw;
  }
  changed_since_write_ = false;
  write_problem_.clear();
}

std::string ProfileManager::file_text() {
  // The indented form of {"active_profile": ..., "profiles": {...}}, put
  // together from each profile's text so that only changed ones are encoded.
  std::size_t size = 64 + active_profile_.size();
  for (StoredProfile& entry : profiles_) {
    if (entry.encoded.empty())
      entry.encoded = write_json_nested(profile_to_json(entry.record), JsonLayout::kIndented, 2);
    size += entry.name.size() + entry.encoded.size() + 16;
  }
  std::string text;
  text.reserve(size);
  text += "{\n  \"active_profile\": ";
  text += write_json_string(active_profile_);
  text += ",\n  \"profiles\": {";
  bool first = true;
  for (const StoredProfile& entry : profiles_) {
    text += first ? "\n    " : ",\n    ";
    first = false;
    text += write_json_string(entry.name);
    text += ": ";
    text += entry.encoded;
  }
  text += "\n  }\n}\n";
  return text;
}

ProfileList ProfileManager::get_profiles() const {
  ProfileList list;
  list.reserve(profiles_.size());
  for (const StoredProfile& entry : profiles_)
    list.emplace_back(entry.name, entry.record);
  return list;
}

void ProfileManager::for_each_profile(
    const std::function<void(const std::string&, const ProfileRecord&)>& visit) const {
  for (const StoredProfile& entry : profiles_)
    visit(entry.name, entry.record);
}

std::string ProfileManager::compact_details() const {
  const auto compact = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::size_t size = 2;
  for (const StoredProfile& entry : profiles_) {
    if (entry.compact.empty())
      entry.compact = compact(profile_to_json(entry.record));
    size += entry.name.size() + entry.compact.size() + 8;
  }
  std::string text;
  text.reserve(size);
  text += '{';
  for (const StoredProfile& entry : profiles_) {
    if (text.size() > 1)
      text += ',';
    text += compact(Json(entry.name));
    text += ':';
    text += entry.compact;
  }
  text += '}';
  return text;
}

void ProfileManager::clear_profiles() {
  profiles_.clear();
  index_.clear();
  sorted_names_.clear();
  changed_since_write_ = true;
}

bool ProfileManager::put(const std::string& name, ProfileRecord record) {
  const auto found = index_.find(name);
  if (found != index_.end()) {
    StoredProfile& entry = profiles_[found->second];
    if (entry.record == record)
      return false;
    entry.record = std::move(record);
    entry.encoded.clear();
    entry.compact.clear();
    changed_since_write_ = true;
    return true;
  }
  index_.emplace(name, profiles_.size());
  profiles_.push_back({name, std::move(record), {}, {}});
  // Byte order of UTF-8 is code point order.
  sorted_names_.insert(std::upper_bound(sorted_names_.begin(), sorted_names_.end(), name), name);
  changed_since_write_ = true;
  return true;
}

ProfileRecord* ProfileManager::find(const std::string& name) {
  const auto found = index_.find(name);
  return found != index_.end() ? &profiles_[found->second].record : nullptr;
}

const ProfileRecord* ProfileManager::find(const std::string& name) const {
  return const_cast<ProfileManager*>(this)->find(name);
}

ProfileRecord ProfileManager::get_profile(const std::string& name) const {
  const ProfileRecord* record = find(name);
  return record != nullptr ? *record : ProfileRecord();
}

OkMessage ProfileManager::select_profile(const std::string& name) {
  // No stored name breaks the rule, and a refused name is never echoed.
  if (auto problem = profile_name_problem(name))
    return {false, *problem};
  if (find(name) == nullptr)
    return {false, "Profile '" + name + "' was not found."};
  if (active_profile_ != name) {
    active_profile_ = name;
    changed_since_write_ = true;
  }
  save();
  return {true, "Selected profile: " + name};
}

void ProfileManager::save_profile(const std::string& name, const ProfileRecord& values) {
  // The same values again (a button pressed twice) need no normalising: the
  // stored record already is.
  const ProfileRecord* existing = find(name);
  if (existing != nullptr && *existing == values && name == active_profile_) {
    save();
    return;
  }
  save_profile(name, profile_to_json(values));
}

void ProfileManager::save_profile(const std::string& name, const Json& values) {
  const std::string clean_name = trim(name);
  if (clean_name.empty())
    throw std::invalid_argument("Profile name cannot be empty.");
  if (auto problem = profile_name_problem(clean_name))
    throw std::invalid_argument(*problem);
  put(clean_name, normalize_profile(values));
  if (active_profile_ != clean_name) {
    active_profile_ = clean_name;
    changed_since_write_ = true;
  }
  save();
}

OkMessage ProfileManager::create_profile(const std::string& name) {
  const std::string clean_name = trim(name);
  if (clean_name.empty())
    return {false, "Profile name cannot be empty."};
  if (auto problem = profile_name_problem(clean_name))
    return {false, *problem};
  if (find(clean_name) != nullptr)
    return {false, "Profile '" + clean_name + "' already exists."};
  put(clean_name, ProfileRecord());
  active_profile_ = clean_name;
  changed_since_write_ = true;
  save();
  return {true, "Created profile: " + clean_name};
}

}  // namespace beaconry
