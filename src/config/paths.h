#pragma once
// Where the program keeps its files: the application root (read-only
// resources such as web/) and the per-user data folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace beaconry {

inline constexpr const char* kAppFolderName = "Orvane Beaconry";

// Sets the data folder for the rest of the process (the --data-dir switch).
// Call before anything asks for the folder.
void set_data_dir_override(const std::filesystem::path& dir);

std::filesystem::path get_project_root();
std::filesystem::path get_data_dir();
// Creates the data folder and its parents; throws when that is impossible.
std::filesystem::path ensure_data_dir();

bool is_development_build();

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The data-folder rule itself, free of process state: an explicit override or
// ORVANE_DATA_DIR, the development folder, then LOCALAPPDATA, XDG_DATA_HOME,
// ~/.local/share (and the home folder itself when nothing else is known).
std::filesystem::path resolve_data_dir(const EnvLookup& env, bool development_build,
                                       const std::filesystem::path& project_root);

std::optional<std::string> env_value(const std::string& name);

}  // namespace beaconry
