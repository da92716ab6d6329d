#include "platform/installed_program_places.h"
#include "platform/installed_programs.h"

namespace beaconry {

std::vector<std::filesystem::path> obs_studio_program_places(
    const std::optional<std::filesystem::path>&) {
  std::vector<std::filesystem::path> places;
  for (const char* place : install_places::kWindowsObsStudio)
    places.emplace_back(place);
  return places;
}

}  // namespace beaconry
