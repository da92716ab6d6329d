#include "platform/desktop_style.h"

namespace beaconry {

std::optional<std::string> desktop_name() {
  return std::string("Windows");
}

std::optional<std::string> system_font_family(bool monospace) {
  // The fonts Windows 10 and 11 draw their own programs with.
  return std::string(monospace ? "Consolas" : "Segoe UI");
}

}  // namespace beaconry
