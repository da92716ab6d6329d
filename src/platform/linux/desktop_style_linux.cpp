#include "platform/desktop_style.h"

namespace beaconry {

std::optional<std::string> desktop_name() {
  return std::nullopt;
}

std::optional<std::string> system_font_family(bool) {
  return std::nullopt;
}

std::optional<bool> system_prefers_dark() {
  return std::nullopt;
}

}  // namespace beaconry
