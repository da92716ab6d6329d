#include <string_view>

#include "platform/environment.h"
#include "platform/installed_program_places.h"
#include "platform/installed_programs.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

namespace {

// The places are written for the usual C: install; a system on another
// drive or in another language names its program folders in the
// environment.
std::filesystem::path on_this_system(std::string_view place) {
  constexpr std::string_view kX86 = "C:/Program Files (x86)";
  constexpr std::string_view kPrograms = "C:/Program Files";
  for (const auto& [prefix, variable] :
       {std::pair{kX86, "ProgramFiles(x86)"}, std::pair{kPrograms, "ProgramFiles"}}) {
    if (place.substr(0, prefix.size()) != prefix)
      continue;
    if (const auto folder = env_value(variable))
      return std::filesystem::path(windows::to_wide(*folder)) /
             std::filesystem::path(place.substr(prefix.size() + 1)).make_preferred();
    break;
  }
  return std::filesystem::path(place).make_preferred();
}

}  // namespace

std::vector<std::filesystem::path> obs_studio_program_places(
    const std::optional<std::filesystem::path>&) {
  std::vector<std::filesystem::path> places;
  for (const char* place : install_places::kWindowsObsStudio)
    places.push_back(on_this_system(place));
  return places;
}

}  // namespace beaconry
