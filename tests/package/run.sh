#!/usr/bin/env bash
# The Debian package as an operator gets it:
#   tests/package/run.sh PACKAGE NEXT_PACKAGE FAKE_CENTRAL
# PACKAGE is release N, NEXT_PACKAGE release N+1 (built by scripts/package),
# FAKE_CENTRAL the fake central server's program.
#  1. lintian (no errors, no warnings), the AppStream metadata, the desktop
#     entry and the man page validate;
#  2. PACKAGE unpacked with dpkg -x into a throwaway root: started the way the
#     desktop menu starts it (its entry's Exec, PATH to the root), headless, it
#     serves /status and the dashboard at /, opens the dashboard, writes the
#     log-on entry naming the program in the root, and keeps its data in the
#     user's data folder;
#  3. PACKAGE installed with dpkg -i into another throwaway root (dpkg --root):
#     the running program finds NEXT_PACKAGE on the fake feed, downloads it,
#     and its installer command (ORVANE_INSTALLER_COMMAND) installs it with
#     dpkg -i into that root; the program that comes back is release N+1.
# Prints "ok - ..." / "not ok - ..." per check and ends with
# "N passed, N failed"; exits non-zero when a check failed.
set -uo pipefail

package=$(realpath "${1:?package}")
next_package=$(realpath "${2:?next package}")
fake_central=$(realpath "${3:?fake_central}")

work=$(mktemp -d /tmp/orvane-package-test.XXXXXX)
pids=()
passed=0
failed=0

cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait_gone "$pid" 10 || kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() {
  echo "not ok - $1"
  failed=$((failed + 1))
  [[ $# -gt 1 ]] && sed 's/^/    /' <<<"$2" | head -n 30
  return 0
}
check() {  # name command...: ok when the command succeeds
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then ok "$name"; else not_ok "$name" "$out"; fi
}

# wait_for SECONDS COMMAND...: polls the condition every 0.1 s.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# Gone, or a zombie still to be reaped by this shell.
gone() { [[ ! -e /proc/$1 ]] || [[ $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) == Z ]]; }
wait_gone() { wait_for "$2" gone "$1"; }

# The user the program runs as: a home of its own, no display, no bus, the
# browser replaced by a file that records what it was asked to open.
make_user() {  # dir
  local home=$1
  mkdir -p "$home/.config" "$home/.local/share" "$home/bin"
  cat >"$home/bin/open-url" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>$(printf %q "$home/opened-urls")
EOF
  chmod +x "$home/bin/open-url"
}
# run_as_user HOME ROOT CENTRAL_URL COMMAND... &: the command with only what
# a desktop session would give it, PATH leading to the root's programs. It
# replaces the background shell, so $! is the program itself.
run_as_user() {
  local home=$1 root=$2 central=$3
  shift 3
  exec env -i HOME="$home" USER=operator LANG=C.UTF-8 \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    PATH="$root/usr/bin:/usr/bin:/bin" \
    ORVANE_API_PORT=0 ORVANE_OPEN_URL_COMMAND="$home/bin/open-url" \
    ORVANE_CENTRAL_SERVER_URLS="$central" ORVANE_INTERNET_PROBES="${central#http://}" \
    ORVANE_UPDATE_PUBLIC_KEYS="$update_key" \
    ${ORVANE_INSTALLER_COMMAND:+ORVANE_INSTALLER_COMMAND="$ORVANE_INSTALLER_COMMAND"} \
    "$@"
}
data_dir() { echo "$1/.local/share/Orvane Beaconry/data"; }
# The address the Nth start of the program logged (1 for the first).
logged_url() {  # home n
  sed -nE 's/.*Stream Deck API running at (http:[^ ]+).*/\1/p' "$(data_dir "$1")/beaconry.log" \
    2>/dev/null | sed -n "$2p"
}
has_logged_url() { [[ -n "$(logged_url "$1" "$2")" ]]; }
json_field() {  # field: from standard input
  python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print(v if isinstance(v,str) else json.dumps(v))' "$1"
}

# --- 1. the package's metadata ---------------------------------------------
lintian_out=$(lintian --tag-display-limit 0 "$package" 2>&1)
lintian_rc=$?
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out")
if [[ $lintian_rc -ne 0 ]] || grep -qE '^[EW]: ' <<<"$lintian_out"; then
  not_ok "lintian reports no error and no warning" "$lintian_out"
else
  ok "lintian reports no error and no warning"
fi

root=$work/unpacked
check "dpkg -x unpacks the package" dpkg -x "$package" "$root"
check "the package names its runtime programs" bash -c '
  control=$(dpkg-deb -f "$1" Depends Recommends Suggests)
  grep -q "Depends: .*xdg-utils" <<<"$control" &&
    grep -qE "Depends: .*xclip \| xsel \| wl-clipboard" <<<"$control" &&
    grep -qE "Depends: .*libqt6webenginewidgets6" <<<"$control" &&
    grep -qE "Recommends: .*gnome-keyring" <<<"$control" &&
    grep -qE "Suggests: .*chromium" <<<"$control" || { echo "$control"; exit 1; }' _ "$package"
check "the installed layout is complete" bash -c '
  cd "$1" || exit 1
  for f in usr/bin/orvane-beaconry usr/share/orvane-beaconry/web/index.html \
      usr/share/orvane-beaconry/orvane_deployment.json usr/share/orvane-beaconry/orvane_app_identity.json \
      usr/share/orvane-beaconry/icon.png usr/share/applications/orvane-beaconry.desktop \
      usr/share/icons/hicolor/256x256/apps/orvane-beaconry.png \
      usr/share/icons/hicolor/scalable/apps/orvane-beaconry.svg \
      usr/share/man/man1/orvane-beaconry.1.gz usr/share/doc/orvane-beaconry/copyright \
      usr/lib/*/orvane-beaconry/orvane-beaconry-shell.so \
      usr/lib/*/orvane-beaconry/orvane-beaconry-classic.so; do
    [[ -s $f ]] || { echo "missing: $f"; exit 1; }
  done
  [[ -x usr/bin/orvane-beaconry ]] || { echo "not executable"; exit 1; }
  python3 -m json.tool usr/share/orvane-beaconry/orvane_deployment.json >/dev/null' _ "$root"
check "appstreamcli validates the AppStream metadata" \
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
check "the AppStream metadata launches the desktop entry and shows a screenshot" bash -c '
  xml=$(cat "$1"/usr/share/metainfo/*.metainfo.xml)
  grep -q "<launchable type=\"desktop-id\">orvane-beaconry.desktop</launchable>" <<<"$xml" &&
    grep -q "<screenshot type=\"default\">" <<<"$xml" &&
    grep -q "<release version=\"$2\"" <<<"$xml"' _ "$root" "$(dpkg-deb -f "$package" Version)"
check "desktop-file-validate accepts the desktop entry" \
  desktop-file-validate "$root/usr/share/applications/orvane-beaconry.desktop"
check "the man page renders without warnings" bash -c '
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
  [[ -z $out ]] || { echo "$out"; exit 1; }
  LC_ALL=C MANWIDTH=80 man -l "$1" 2>/dev/null | grep -qE -- "^ +--classic$"' _ \
  "$root/usr/share/man/man1/orvane-beaconry.1.gz"

# --- 2. started from the desktop menu, out of the unpacked root --------------
version=$(dpkg-deb -f "$package" Version)
next_version=$(dpkg-deb -f "$next_package" Version)
# The central server both runs use: its feed offers release N+1.
"$fake_central" --publish "$next_version=$next_package" >"$work/central.out" 2>&1 &
pids+=($!)
central_pid=$!
wait_for 20 grep -q "listening on" "$work/central.out"
central=$(sed -nE 's/.*listening on (http:[^ ]+).*/\1/p' "$work/central.out" | head -n 1)
[[ -n $central ]] || not_ok "the fake central server starts" "$(cat "$work/central.out")"
# The feed signs N+1 with a key pair of its own; the program is told to trust it.
update_key=$(sed -nE 's/^update public key ([A-Za-z0-9+\/=]+) .*/\1/p' "$work/central.out" | head -n 1)
[[ -n $update_key ]] || not_ok "the fake feed prints its signing key" "$(cat "$work/central.out")"

entry=$root/usr/share/applications/orvane-beaconry.desktop
exec_line=$(sed -nE 's/^Exec=(.*)$/\1/p' "$entry")
exec_program=${exec_line%% *}
resolved=$(PATH="$root/usr/bin" command -v "$exec_program")
if [[ "$resolved" == "$root/usr/bin/orvane-beaconry" ]]; then
  ok "the desktop entry's Exec ($exec_line) is the installed program"
else
  not_ok "the desktop entry's Exec ($exec_line) is the installed program" "resolves to '$resolved'"
fi

home=$work/home
make_user "$home"
before=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
# The Exec line as the menu runs it (no field codes in it to expand).
read -r -a exec_words <<<"$exec_line"
run_as_user "$home" "$root" "$central" "${exec_words[@]}" >"$work/first.out" 2>&1 &
pids+=($!)
first=$!
if wait_for 30 grep -q "web UI running at" "$work/first.out"; then
  url=$(sed -nE 's/.*web UI running at (http:[^ ]+) .*/\1/p' "$work/first.out" | head -n 1)
  ok "the installed program starts headless ($url)"
  status=$(curl -fsS --max-time 10 "$url/status")
  if [[ "$(json_field version <<<"$status")" == "$(dpkg-deb -f "$package" Version)" &&
    "$(json_field app <<<"$status")" == "Orvane Beaconry" ]]; then
    ok "/status answers with the package's version"
  else
    not_ok "/status answers with the package's version" "$status"
  fi
  if curl -fsS --max-time 10 "$url/" | cmp -s - "$root/usr/share/orvane-beaconry/web/index.html"; then
    ok "GET / serves the installed dashboard"
  else
    not_ok "GET / serves the installed dashboard" "$(curl -sS --max-time 10 -i "$url/" | head -n 20)"
  fi
  asset=$(grep -oE 'assets/[^"]+\.js' "$root/usr/share/orvane-beaconry/web/index.html" | head -n 1)
  check "the dashboard's script is served from the installed web folder" bash -c \
    'curl -fsS --max-time 10 "$1/$2" | cmp -s - "$3/usr/share/orvane-beaconry/web/$2"' _ "$url" "$asset" "$root"
  check "the dashboard was opened in the browser" wait_for 10 grep -qxF "$url" "$home/opened-urls"
  autostart=$home/.config/autostart/orvane-beaconry.desktop
  if wait_for 10 test -s "$autostart" &&
    grep -qxF "Exec=\"$root/usr/bin/orvane-beaconry\" --minimized" "$autostart"; then
    ok "the log-on entry starts the installed program in the tray"
  else
    not_ok "the log-on entry starts the installed program in the tray" "$(cat "$autostart" 2>&1)"
  fi
  check "the data is kept in the user's data folder" test -s "$(data_dir "$home")/settings.json"
  # Installed, the updater asks the feed instead of refusing as a build
  # tree does.
  update=$(curl -fsS --max-time 120 -X POST "$url/ui/update/check")
  if [[ "$(json_field available_version <<<"$update")" == "$next_version" ]]; then
    ok "the unpacked program counts as an installed build for the updater"
  else
    not_ok "the unpacked program counts as an installed build for the updater" "$update"
  fi
else
  not_ok "the installed program starts headless" "$(cat "$work/first.out")"
fi
kill -TERM "$first" 2>/dev/null
check "the program ends on SIGTERM" wait_gone "$first" 20
after=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
if [[ "$before" == "$after" ]]; then
  ok "nothing is written into the installed files"
else
  not_ok "nothing is written into the installed files" "$(diff <(echo "$before") <(echo "$after"))"
fi

# --- 3. N updates itself to N+1 through dpkg -i in a throwaway root ----------
target=$work/installed
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/var/lib/dpkg/triggers"
touch "$target/var/lib/dpkg/status" "$target/var/lib/dpkg/available"
# Nothing else is installed in the root, so its dependencies are not there.
dpkg_into_root=(dpkg --root="$target" --force-not-root --force-depends --log="$work/dpkg.log")
installed_version() { dpkg-query --admindir="$target/var/lib/dpkg" -W -f='${Version}' orvane-beaconry 2>/dev/null; }
check "dpkg -i installs release $version into the throwaway root" "${dpkg_into_root[@]}" -i "$package"
check "dpkg lists release $version as installed" test "$(installed_version)" == "$version"

# What the program hands the verified download to: dpkg -i into the root.
# Its parent is the updater's wrapper, which becomes the restarted program.
installer=$work/install-update
cat >"$installer" <<EOF
#!/bin/sh
echo "\$PPID" >$(printf %q "$work/restarted.pid")
PATH=/usr/sbin:/sbin:\$PATH  # dpkg wants ldconfig and start-stop-daemon at hand
exec $(printf '%q ' "${dpkg_into_root[@]}") -i "\$1" >$(printf %q "$work/installer.out") 2>&1
EOF
chmod +x "$installer"


home2=$work/home2
make_user "$home2"
# Started as the log-on entry starts it: the update brings it back the same way.
ORVANE_INSTALLER_COMMAND=$installer run_as_user "$home2" "$target" "$central" \
  "$target/usr/bin/orvane-beaconry" --minimized >"$work/update.out" 2>&1 &
pids+=($!)
old=$!
if wait_for 30 has_logged_url "$home2" 1; then
  url=$(logged_url "$home2" 1)
  check "release $version runs from the throwaway root" bash -c \
    '[[ $(curl -fsS --max-time 10 "$1/status" | python3 -c "import json,sys; print(json.load(sys.stdin)[\"version\"])") == "$2" ]]' \
    _ "$url" "$version"
  checked=$(curl -sS --max-time 120 -X POST "$url/ui/update/check")
  if [[ "$(json_field state <<<"$checked")" == "ready" &&
    "$(json_field available_version <<<"$checked")" == "$next_version" ]]; then
    ok "the update check downloads and verifies release $next_version"
  else
    not_ok "the update check downloads and verifies release $next_version" "$checked"
  fi
  installing=$(curl -sS --max-time 30 -X POST "$url/ui/update/install")
  if [[ "$(json_field ok <<<"$installing")" == "true" ]]; then
    ok "install answers that the app will restart"
  else
    not_ok "install answers that the app will restart" "$installing"
  fi
  check "release $version ends for the installer" wait_gone "$old" 30
  if wait_for 120 has_logged_url "$home2" 2; then
    [[ -s $work/restarted.pid ]] && pids+=("$(cat "$work/restarted.pid")")
    new_url=$(logged_url "$home2" 2)
    status=$(curl -fsS --max-time 10 "$new_url/status")
    if [[ "$(json_field version <<<"$status")" == "$next_version" ]]; then
      ok "the program that comes back is release $next_version"
    else
      not_ok "the program that comes back is release $next_version" "$status"
    fi
    check "dpkg lists release $next_version as installed" test "$(installed_version)" == "$next_version"
    check "the restarted program is the installed one, started with the switches it had" bash -c \
      'tr "\0" " " <"/proc/$1/cmdline" | grep -qxF "$2/usr/bin/orvane-beaconry --minimized "' \
      _ "$(cat "$work/restarted.pid" 2>/dev/null)" "$target"
  else
    not_ok "the program comes back after installing" \
      "$(cat "$work/installer.out" "$(data_dir "$home2")/beaconry.log" 2>&1 | tail -n 30)"
  fi
else
  not_ok "release $version runs from the throwaway root" "$(cat "$work/update.out")"
fi
kill "$central_pid" 2>/dev/null

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
