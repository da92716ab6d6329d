#pragma once
// The folders Windows names for this user (SHGetKnownFolderPath).
#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace beaconry::windows {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

}  // namespace beaconry::windows
