#pragma once
// What the desktop's own look is made of, for the front ends that follow it.
#include <optional>
#include <string>

namespace beaconry {

// The desktop's name where the system has one desktop ("Windows"); nothing
// where desktops vary, as on Linux.
std::optional<std::string> desktop_name();

// The font family the system's own programs use, where the system fixes
// one; nothing where the toolkit asks the desktop.
std::optional<std::string> system_font_family(bool monospace);

// Whether the operator chose dark programs, where the system keeps one
// choice for every program (Windows' AppsUseLightTheme); nothing where the
// desktop decides (on Linux the toolkit asks the desktop's own settings).
std::optional<bool> system_prefers_dark();

}  // namespace beaconry
