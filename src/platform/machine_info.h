#pragma once
// Facts about this computer that identify it.
#include <cstdint>
#include <optional>
#include <string>

namespace beaconry {

std::string host_name();
// "Linux", "Windows", ...
std::string operating_system_name();
// The 48-bit hardware address of the first non-loopback adapter (by name)
// that has one, or nothing.
std::optional<std::uint64_t> primary_hardware_address();

}  // namespace beaconry
