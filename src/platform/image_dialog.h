#pragma once
// The desktop's own file dialog for choosing an image, for a program that
// shows no window of its own (zenity on GNOME-like desktops, kdialog on KDE).
#include <optional>
#include <string>

namespace beaconry {

// Blocks until the operator closes the dialog: the chosen path, or empty
// text when nothing was chosen. Nothing when no dialog can be shown (no
// display, neither tool installed).
std::optional<std::string> run_desktop_image_dialog();

}  // namespace beaconry
