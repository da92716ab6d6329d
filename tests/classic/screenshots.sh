#!/usr/bin/env bash
# Saves pictures of the classic main window in light and dark, drawn on a
# real X server (Xvfb), as docs/classic-light.png and docs/classic-dark.png.
#
#   tests/classic/screenshots.sh [classic_tests binary] [folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/dev/tests/classic/classic_tests}")
folder=$(realpath "${2:-docs}")
export GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
QT_QPA_PLATFORM=xcb dbus-run-session -- xvfb-run -a -s "-screen 0 1366x900x24" \
  "$binary" --screenshots "$folder"
