#pragma once
// Whether a window can be shown at all, asked before the window's module is
// loaded.
namespace beaconry {

// A display to show a window on (X11, Wayland, or a Qt platform chosen
// through QT_QPA_PLATFORM).
bool desktop_display_available();

}  // namespace beaconry
