#pragma once
// Whether this session has a graphical display to show a window on.
namespace beaconry {

// A display server that answers (X11), or one named for the session
// (Wayland). Answers within a moment.
bool graphical_display_available();

// Whether this process runs in a desktop session at all, without asking a
// display server: on Linux DISPLAY or WAYLAND_DISPLAY is set, on Windows
// its window station is the visible, interactive one.
bool desktop_session_present();

}  // namespace beaconry
