#pragma once
// The GNOME desktop's colour-scheme setting, read through GSettings. Kept
// apart from the toolkit's headers: GLib's and Qt's keywords collide.
#include <optional>
#include <string>

namespace beaconry {

// "dark" for prefer-dark, "light" for prefer-light or default; nothing when
// the schema or its key is not installed.
std::optional<std::string> gnome_color_scheme_preference();

}  // namespace beaconry
