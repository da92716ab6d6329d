// Linux keeps no list of log-on starts: a program writes its own XDG
// autostart entry (app/tray/start_at_logon.cpp).
#include "platform/logon_start.h"

namespace beaconry {

namespace {

constexpr const char* kNotKept = "this system keeps no start at log-on for programs";

}  // namespace

bool system_keeps_logon_starts() {
  return false;
}

LogonStartRead read_logon_start(const std::string&) {
  return {std::nullopt, kNotKept};
}

std::string write_logon_start(const std::string&, const std::string&) {
  return kNotKept;
}

std::string remove_logon_start(const std::string&) {
  return kNotKept;
}

std::string logon_start_command(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) {
  std::string command = program.string();
  for (const auto& argument : arguments)
    command.append(" ").append(argument);
  return command;
}

}  // namespace beaconry
