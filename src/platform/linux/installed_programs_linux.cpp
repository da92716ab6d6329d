#include "platform/installed_program_places.h"
#include "platform/installed_programs.h"
#include "platform/process.h"

namespace beaconry {

std::vector<std::filesystem::path> obs_studio_program_places(
    const std::optional<std::filesystem::path>& home) {
  std::vector<std::filesystem::path> places;
  if (auto on_path = find_on_path("obs"))
    places.push_back(*on_path);
  for (const char* place : install_places::kLinuxObsStudio)
    places.emplace_back(place);
  if (home)
    places.push_back(*home / install_places::kLinuxObsStudioInHome);
  return places;
}

std::optional<std::filesystem::path> vmix_program_place() {
  return std::nullopt;
}

}  // namespace beaconry
