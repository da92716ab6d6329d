#!/usr/bin/env bash
# Runs the real-OBS suite: a private network namespace (OBS looks up its
# vendor's servers at every start, so nothing may leave this machine) with
# loopback up, an X server (Xvfb) for OBS's window and nginx with the RTMP
# module as the stream ingest. The tests start and stop OBS themselves; the
# Aitum Multistream stand-in is built first and named in ORVANE_AITUM_STANDIN.
#
#   tests/real_obs/run.sh <integration_tests binary> [extra gtest arguments]
#
# Fails when any real-OBS test fails or is skipped, or when none ran.
set -uo pipefail

binary=${1:?usage: tests/real_obs/run.sh <integration_tests binary> [gtest arguments]}
shift
binary=$(realpath "$binary")
script=$(realpath "$0")

if [[ -z "${ORVANE_REAL_OBS_NAMESPACE:-}" ]]; then
  for tool in obs Xvfb nginx unshare ip; do
    command -v "$tool" >/dev/null || { echo "real-obs: $tool is not installed (run scripts/setup)"; exit 1; }
  done
  [[ -f /usr/lib/nginx/modules/ngx_rtmp_module.so ]] || { echo "real-obs: libnginx-mod-rtmp is missing"; exit 1; }
  userns=()
  [[ $(id -u) -eq 0 ]] || userns=(-r)  # an unprivileged user maps itself to root in the namespace
  # timeout bounds the whole run even if OBS hangs on the way out.
  ORVANE_REAL_OBS_NAMESPACE=1 exec timeout --signal=INT --kill-after=30 300 \
    unshare "${userns[@]}" -n "$script" "$binary" "$@"
fi

ip link set lo up || { echo "real-obs: could not bring up loopback in the namespace"; exit 1; }
if curl -s --max-time 2 -o /dev/null https://obsproject.com 2>/dev/null; then
  echo "real-obs: the namespace reaches the internet; refusing to run OBS"
  exit 1
fi

work=$(mktemp -d /tmp/orvane-real-obs-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# X server: let Xvfb pick a free display and write its number.
source "$(dirname "$(realpath "$0")")/../support/xvfb.sh"
start_xvfb real-obs 1280x720x24 "$work"
pids+=("$xvfb_pid")

# nginx-rtmp: the namespace is private, so fixed ports cannot clash.
rtmp_port=1935
stat_port=8080
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$rtmp_port; application live { live on; record off; } } }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$stat_port; location /stat { rtmp_stat all; } }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" >"$work/nginx/out.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  (: </dev/tcp/127.0.0.1/$stat_port) 2>/dev/null && break
  sleep 0.1
done
(: </dev/tcp/127.0.0.1/$stat_port) 2>/dev/null || { echo "real-obs: nginx did not start"; cat "$work/nginx/"*.log; exit 1; }

# The Aitum Multistream stand-in (built by scripts/setup; rebuilt here when
# its source is newer). The tests install it into their own OBS's plugin folder.
standin=$("$(dirname "$script")/aitum_standin/build.sh" 2>"$work/aitum-standin.log") ||
  { echo "real-obs: could not build the Aitum stand-in:"; cat "$work/aitum-standin.log"; exit 1; }
export ORVANE_AITUM_STANDIN="$standin"

export ORVANE_REAL_OBS=1
export ORVANE_TEST_RTMP_URL="rtmp://127.0.0.1:$rtmp_port/live"
export ORVANE_TEST_RTMP_STAT_URL="http://127.0.0.1:$stat_port/stat"

"$binary" --gtest_filter='RealObs*' "$@" 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  echo "real-obs: tests were skipped; the harness must run every real-OBS test"
  status=1
fi
if ! grep -qE '^\[  PASSED  \] [1-9][0-9]* test' "$work/tests.log"; then
  echo "real-obs: no real-OBS test passed"
  status=1
fi
exit "$status"
