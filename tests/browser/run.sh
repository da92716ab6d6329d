#!/usr/bin/env bash
# Runs the real-browser suite in a visible Chromium window on an X server of
# its own (Xvfb), inside a private session bus.
#
#   tests/browser/run.sh <browser_tests binary> [extra gtest arguments]
#
# Fails when any test fails or is skipped, or when none ran.
set -uo pipefail

binary=${1:?usage: tests/browser/run.sh <browser_tests binary> [gtest arguments]}
shift
binary=$(realpath "$binary")

if [[ -z "${ORVANE_BROWSER_SUITE_BUS:-}" ]] && command -v dbus-run-session >/dev/null; then
  ORVANE_BROWSER_SUITE_BUS=1 exec timeout --signal=INT --kill-after=30 540 \
    dbus-run-session -- "$(realpath "$0")" "$binary" "$@"
fi

for tool in Xvfb; do
  command -v "$tool" >/dev/null || { echo "browser: $tool is not installed (run scripts/setup)"; exit 1; }
done
[[ -n "${ORVANE_BROWSER:-}" || -x /usr/lib/chromium/chromium ]] ||
  { echo "browser: chromium is not installed (run scripts/setup)"; exit 1; }

work=$(mktemp -d /tmp/orvane-browser-XXXXXX)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/../support/xvfb.sh"
start_xvfb browser 1280x800x24 "$work"
export ORVANE_BROWSER_SUITE=1

"$binary" "$@" 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  echo "browser: tests were skipped; the suite must run every real-browser test"
  status=1
fi
if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* test' "$work/tests.log"; then
  echo "browser: no real-browser test passed"
  status=1
fi
exit "$status"
