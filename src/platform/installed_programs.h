#pragma once
// Where other programs are installed, the way each operating system installs
// them.
#include <filesystem>
#include <optional>
#include <vector>

namespace beaconry {

// Where OBS Studio's program may be, most likely first. `home`: the user's
// home folder, for installs of this user's own.
std::vector<std::filesystem::path> obs_studio_program_places(
    const std::optional<std::filesystem::path>& home);

// vMix's program on this computer, or nothing where vMix cannot run (it is
// a Windows program): there vMix is always another computer on the network,
// reached through its API only, and nothing here may try to start it.
std::optional<std::filesystem::path> vmix_program_place();

}  // namespace beaconry
