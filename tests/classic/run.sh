#!/usr/bin/env bash
# Runs the classic dashboard's suite on the offscreen platform inside a
# private session bus, with GSettings kept in memory (no desktop's own
# preference leaks in).
#
#   tests/classic/run.sh <classic_tests binary> [class] [Qt Test arguments]
set -uo pipefail
binary=${1:?usage: tests/classic/run.sh <classic_tests binary> [class] [arguments]}
shift
binary=$(realpath "$binary")
if [[ -z "${ORVANE_CLASSIC_SUITE_BUS:-}" ]] && command -v dbus-run-session >/dev/null; then
  ORVANE_CLASSIC_SUITE_BUS=1 exec timeout --signal=INT --kill-after=30 540 \
    dbus-run-session -- "$(realpath "$0")" "$binary" "$@"
fi
export QT_QPA_PLATFORM=offscreen GSETTINGS_BACKEND=memory
unset DISPLAY WAYLAND_DISPLAY
exec "$binary" "$@"
