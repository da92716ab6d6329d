#include <algorithm>
#include <string>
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
std::filesystem::path on_this_system(std::string_view written) {
  std::string forward(written);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::string_view place = forward;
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

// The 64-bit program beside the 32-bit one in vMix's own folder, under either
// program folder; where none is installed, the installer's usual place, so
// that a start names the file it looked for.
std::optional<std::filesystem::path> vmix_program_place() {
  const std::filesystem::path usual = on_this_system(install_places::DEFAULT_VMIX_EXE);
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const auto folder = env_value(variable);
    if (!folder)
      continue;
    for (const wchar_t* program : {L"vMix64.exe", L"vMix.exe"}) {
      const std::filesystem::path place =
          std::filesystem::path(windows::to_wide(*folder)) / L"vMix" / program;
      std::error_code error;
      if (std::filesystem::is_regular_file(place, error))
        return place;
    }
  }
  return usual;
}

}  // namespace beaconry
