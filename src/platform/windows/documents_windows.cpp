#include "platform/documents.h"
#include "platform/windows/known_folders.h"

namespace beaconry {

std::optional<std::filesystem::path> platform_home_dir() {
  return windows::known_folder(FOLDERID_Profile);
}

// A Documents folder moved onto the profile folder itself names none.
std::optional<std::filesystem::path> platform_documents_dir() {
  auto documents = windows::known_folder(FOLDERID_Documents);
  const auto home = platform_home_dir();
  if (documents && home && documents->lexically_normal() == home->lexically_normal())
    return std::nullopt;
  return documents;
}

}  // namespace beaconry
