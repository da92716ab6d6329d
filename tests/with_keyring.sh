#!/usr/bin/env bash
# Runs a command with an unlocked GNOME Keyring on the current session bus
# (start it inside dbus-run-session). The keyring lives in a throw-away home,
# so tests never touch the operator's real secrets. Exports
# ORVANE_TEST_KEYRING=1 once the keyring's default collection is usable, and the
# daemon's process id as ORVANE_TEST_KEYRING_PID.
set -euo pipefail
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "with_keyring.sh: no session bus; run it inside dbus-run-session" >&2
  exit 1
fi
keyring_home=$(mktemp -d /tmp/beaconry-keyring-XXXXXX)
keyring_pid=
cleanup() {
  [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  rm -rf "$keyring_home"
}
trap cleanup EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY  # never a password dialog

# In the foreground (as our child) so that it can be stopped afterwards; it
# reads the new login keyring's password on standard input, creates it
# unlocked and makes it the default collection.
printf 'beaconry-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>&1 &
keyring_pid=$!

# Wait until the daemon owns the Secret Service name; asking earlier would
# let D-Bus activate a second, locked daemon.
owned=false
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; then
    owned=true
    break
  fi
  sleep 0.05
done
if [[ $owned != true ]]; then
  echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2
  exit 1
fi
alias_path=$(dbus-send --session --print-reply --dest=org.freedesktop.secrets \
  /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
  sed -n 's/.*object path "\(.*\)"/\1/p')
if [[ -z "$alias_path" || "$alias_path" == "/" ]]; then
  echo "with_keyring.sh: the keyring has no default collection" >&2
  exit 1
fi
export ORVANE_TEST_KEYRING=1 ORVANE_TEST_KEYRING_PID=$keyring_pid
"$@"
