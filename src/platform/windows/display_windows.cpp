#include "platform/display.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

bool desktop_session_present() {
  return graphical_display_available();
}

bool graphical_display_available() {
  // A service or a non-interactive logon runs without a visible desktop.
  HWINSTA station = ::GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr ||
      !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr))
    return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace beaconry
