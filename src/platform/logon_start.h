#pragma once
// Start at log-on where the system keeps it for the programs that register
// themselves: on Windows one named value under the current user's Run key.
// Where programs write a desktop entry of their own instead (Linux's XDG
// autostart folder), the system keeps none: system_keeps_logon_starts() is
// false and the calls below only say so.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace beaconry {

bool system_keeps_logon_starts();

struct LogonStartRead {
  std::optional<std::string> command;  // the value's command; nothing when there is none
  std::string error;                   // the system's description of a failure to read
};
LogonStartRead read_logon_start(const std::string& name);

// Empty text on success, else the system's description.
std::string write_logon_start(const std::string& name, const std::string& command);
// Empty text on success, also when there was no such value.
std::string remove_logon_start(const std::string& name);

// The command line that starts `program` with `arguments`, quoted the way
// this system splits it again.
std::string logon_start_command(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments);

}  // namespace beaconry
