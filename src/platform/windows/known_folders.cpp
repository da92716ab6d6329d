/*
 * Asks the shell for a known folder's path and frees the shell's buffer on success and failure
 * alike; a failed or empty answer becomes nullopt.
 */
#include "platform/windows/known_folders.h"

namespace beaconry::windows {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr &&
      *path != L'\0')
    folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace beaconry::windows
