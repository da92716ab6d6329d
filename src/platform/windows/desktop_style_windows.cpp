#include "platform/desktop_style.h"
#include "platform/windows/registry.h"

namespace beaconry {

std::optional<std::string> desktop_name() {
  return std::string("Windows");
}

std::optional<std::string> system_font_family(bool monospace) {
  // The fonts Windows 10 and 11 draw their own programs with.
  return std::string(monospace ? "Consolas" : "Segoe UI");
}

std::optional<bool> system_prefers_dark() {
  // Settings > Personalisation > Colours, "Choose your default app mode":
  // 0 is dark. Missing on systems older than Windows 10 1809: light.
  const auto light = windows::read_registry_dword(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme");
  return light ? *light == 0 : false;
}

}  // namespace beaconry
