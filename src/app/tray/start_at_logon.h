#pragma once
// Start at log-on: the desktop's per-user autostart entry, kept in step with
// the appearance setting `start_with_windows`.
#include <filesystem>
#include <string>

#include "foundation/desktop.h"

namespace beaconry {

inline constexpr const char* STARTUP_FLAG = "--minimized";

// $XDG_CONFIG_HOME/autostart/orvane-beaconry.desktop (~/.config when unset);
// empty when no home folder is known.
std::filesystem::path autostart_entry_path();

// The entry's text: it starts `program` hidden in the tray.
std::string autostart_entry_text(const std::filesystem::path& program);

// Writes (enabled) or removes the entry at `file` for `program`. An entry
// that already holds exactly this text is not rewritten.
OkMessage sync_autostart_entry(const std::filesystem::path& file,
                               const std::filesystem::path& program, bool enabled);

// Where the system keeps the log-on starts (Windows' Run key): writes
// (enabled) or removes the value `name` holding `program` with the flag. A
// value that already holds exactly that command is not rewritten.
OkMessage sync_logon_start_value(const std::string& name, const std::filesystem::path& program,
                                 bool enabled);

// For this program: the system's list where it keeps one, else the desktop
// entry. Only an installed build registers itself: a build tree's path
// would not survive a move.
OkMessage sync_start_with_windows(bool enabled);

}  // namespace beaconry
