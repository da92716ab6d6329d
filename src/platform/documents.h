#pragma once
// Where the user's own folders are, the way this operating system says.
#include <filesystem>
#include <optional>

namespace beaconry {

// The user's Documents folder as the desktop reports it (on Linux the XDG
// documents folder from user-dirs.dirs), or nothing when it names none.
std::optional<std::filesystem::path> platform_documents_dir();

// The user's home folder, or nothing.
std::optional<std::filesystem::path> platform_home_dir();

}  // namespace beaconry
