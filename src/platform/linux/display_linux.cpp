// A DISPLAY that no X server answers would end a toolkit at start, so the
// X server is asked, not just named.
#include <X11/Xlib.h>

#include "platform/display.h"
#include "platform/environment.h"

namespace beaconry {

bool desktop_session_present() {
  return env_value("DISPLAY") || env_value("WAYLAND_DISPLAY");
}

bool graphical_display_available() {
  if (const auto wayland = env_value("WAYLAND_DISPLAY"); wayland && !wayland->empty())
    return true;
  if (!env_value("DISPLAY"))
    return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace beaconry
