#!/usr/bin/env bash
# Runs a command with an unlocked GNOME Keyring on the current session bus
# (start it inside dbus-run-session). The keyring lives in a throw-away home,
# so tests never touch the operator's real secrets.
set -euo pipefail
keyring_home=$(mktemp -d /tmp/beaconry-keyring-XXXXXX)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY  # never a password dialog
eval "$(printf 'beaconry-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
