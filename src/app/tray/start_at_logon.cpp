#include "app/tray/start_at_logon.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "central_link/updater.h"
#include "foundation/app_name.h"
#include "foundation/paths.h"
#include "platform/logon_start.h"
#include "platform/process.h"

namespace beaconry {

namespace {

OkMessage logon_failure(const std::string& why) {
  return {false, std::string("Could not update the log-on start entry: ").append(why)};
}

std::optional<std::string> logon_read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path autostart_entry_path() {
  std::filesystem::path config;
  if (const auto xdg = env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    config = *xdg;
  } else if (const auto home = env_value("HOME"); home && !home->empty()) {
    config = std::filesystem::path(*home) / ".config";
  }
  return config.empty() ? config : config / "autostart" / "orvane-beaconry.desktop";
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  // Desktop-entry Exec quoting: the path in double quotes, with \ " ` $ escaped.
  std::string exec = "\"";
  for (const char c : program.string()) {
    if (c == '\\' || c == '"' || c == '`' || c == '$')
      exec += '\\';
    exec += c;
  }
  exec.append("\" ").append(STARTUP_FLAG);
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text.append(APP_NAME).append("\nExec=").append(exec);
  text.append("\nIcon=orvane-beaconry\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  return text;
}

OkMessage sync_autostart_entry(const std::filesystem::path& file,
                               const std::filesystem::path& program, bool enabled) {
  if (file.empty())
    return logon_failure("no home folder is known.");
  std::error_code ec;
  if (!enabled) {
    std::filesystem::remove(file, ec);
    if (ec)
      return logon_failure(ec.message());
    return {true, std::string(APP_NAME).append(" will no longer start at log-on.")};
  }
  const std::string text = autostart_entry_text(program);
  if (logon_read_file(file) != text) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      return logon_failure(ec.message());
    // Written beside and renamed over, so a log-on never reads half an entry.
    std::filesystem::path part = file;
    part += ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) {
        std::filesystem::remove(part, ec);
        return logon_failure("the file could not be written.");
      }
    }
    std::filesystem::rename(part, file, ec);
    if (ec) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return logon_failure(ec.message());
    }
  }
  return {true, std::string(APP_NAME).append(" will start at log-on, in the tray.")};
}

OkMessage sync_logon_start_value(const std::string& name, const std::filesystem::path& program,
                                 bool enabled) {
  const auto failure = [](const std::string& why) {
    return OkMessage{false, "Could not update the Windows startup entry: " + why};
  };
  if (!enabled) {
    if (const std::string error = remove_logon_start(name); !error.empty())
      return failure(error);
    return {true, std::string(APP_NAME).append(" will no longer start with Windows.")};
  }
  const std::string command = logon_start_command(program, {STARTUP_FLAG});
  const LogonStartRead current = read_logon_start(name);
  if (!current.error.empty())
    return failure(current.error);
  if (current.command != command) {
    if (const std::string error = write_logon_start(name, command); !error.empty())
      return failure(error);
  }
  return {true, std::string(APP_NAME).append(" will start with Windows, in the tray.")};
}

OkMessage sync_start_with_windows(bool enabled) {
  const bool system_list = system_keeps_logon_starts();
  if (!running_installed_build())
    return {false, system_list ? "Start with Windows is only registered by the installed app."
                               : "Start at log-on is only registered by the installed app."};
  if (system_list)
    return sync_logon_start_value(APP_NAME, current_executable_path(), enabled);
  return sync_autostart_entry(autostart_entry_path(), current_executable_path(), enabled);
}

}  // namespace beaconry
