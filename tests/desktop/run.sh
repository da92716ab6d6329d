#!/usr/bin/env bash
# Runs the desktop window's suite on an X server of its own (Xvfb) with a
# tray host (trayer), inside a private session bus.
#
#   tests/desktop/run.sh <desktop_tests binary> [extra gtest arguments]
#   tests/desktop/run.sh --plain <program> [arguments]   (a benchmark: its status)
#
# Fails when any test fails or is skipped, or when none ran.
set -uo pipefail

plain=false
if [[ "${1:-}" == "--plain" ]]; then
  plain=true
  shift
fi

binary=${1:?usage: tests/desktop/run.sh <desktop_tests binary> [gtest arguments]}
shift
binary=$(realpath "$binary")

if [[ -z "${ORVANE_DESKTOP_SUITE_BUS:-}" ]] && command -v dbus-run-session >/dev/null; then
  ORVANE_DESKTOP_SUITE_BUS=1 exec timeout --signal=INT --kill-after=30 540 \
    dbus-run-session -- "$(realpath "$0")" $($plain && echo --plain) "$binary" "$@"
fi

for tool in Xvfb trayer; do
  command -v "$tool" >/dev/null || { echo "desktop: $tool is not installed (run scripts/setup)"; exit 1; }
done

work=$(mktemp -d /tmp/orvane-desktop-XXXXXX)
xvfb_pid=""
trayer_pid=""
cleanup() {
  [[ -n "$trayer_pid" ]] && kill -TERM "$trayer_pid" 2>/dev/null && wait "$trayer_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/../support/xvfb.sh"
start_xvfb desktop 1366x768x24 "$work"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# The XEmbed tray host; it owns the _NET_SYSTEM_TRAY selection once it runs.
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
tray_up=false
for _ in $(seq 1 300); do
  if python3 - 2>/dev/null <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
atom = x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)
sys.exit(0 if x.XGetSelectionOwner(d, atom) else 1)
PY
  then
    tray_up=true
    break
  fi
  kill -0 "$trayer_pid" 2>/dev/null || break
  sleep 0.1
done
$tray_up || { echo "desktop: trayer did not take the tray"; cat "$work/trayer.log"; exit 1; }
export ORVANE_DESKTOP_SUITE=1

if $plain; then
  "$binary" "$@"
  exit $?
fi

"$binary" "$@" 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  echo "desktop: tests were skipped; the suite must run every desktop test"
  status=1
fi
if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* test' "$work/tests.log"; then
  echo "desktop: no desktop test passed"
  status=1
fi
exit "$status"
