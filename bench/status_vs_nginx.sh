#!/usr/bin/env bash
# GET /status of the release build against nginx serving the same bytes as a
# static file: each server in turn on the same two pinned cores, wrk on
# others, and the ratio printed. Run by hand; nothing asserts on it.
#
#   bench/status_vs_nginx.sh [SECONDS] [CONNECTIONS...] [ROUNDS]
#   bench/status_vs_nginx.sh 10 "10 50 200" 3      # the default
#
# For each number of connections the two servers take turns for ROUNDS
# rounds and the best round of each counts (most requests, least CPU per
# request, lowest 99th percentile): other work on a shared machine only
# ever slows a round down. Each ratio is printed beside its goal. SERVER_CORES
# and WRK_CORES choose the cores (0,1 and 2-5).
# ORVANE_BENCH_PROGRAM points at another build of the program.
#
# Needs nginx and wrk (installed here when missing) and a release build
# (cmake --preset release && cmake --build --preset release).
set -euo pipefail

seconds=${1:-10}
connection_counts=${2:-10 50 200}
rounds=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${ORVANE_BENCH_PROGRAM:-$root/build/release/src/orvane-beaconry}
server_cores=${SERVER_CORES:-0,1}
wrk_cores=${WRK_CORES:-2-5}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$program" ] || { echo "No release build at $program; build it first." >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_until_up() {
  for _ in $(seq 1 100); do
    curl -fs -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "Nothing answers at $1." >&2
  cat "$work/app.log" "$work/nginx-error.log" >&2 2>/dev/null || true
  exit 1
}

# CPU time (user and system, all threads) of the given processes, in ticks.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# One wrk run: "requests/s microseconds-of-server-CPU-per-request
# p99-in-milliseconds".
measure() {
  local url=$1
  shift
  local before after output threads=4
  [ "$connections" -ge "$threads" ] || threads=$connections
  before=$(cpu_ticks "$@")
  output=$(taskset -c "$wrk_cores" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency \
    "$url")
  after=$(cpu_ticks "$@")
  echo "$output" | awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    function ms(text) {
      if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2)
      if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
      return text
    }
    / requests in / { requests = $1 }
    /Requests\/sec/ { rate = $2 }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%s %.1f %.3f\n", rate, ticks / hz * 1e6 / requests, p99 }'
}

app_port=$(free_port)
mkdir -p "$work/data" "$work/www"
chmod 755 "$work" "$work/www"  # nginx workers run as another user
ORVANE_API_PORT=$app_port ORVANE_OPEN_URL_COMMAND=true \
  taskset -c "$server_cores" "$program" --data-dir "$work/data" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_until_up "http://127.0.0.1:$app_port/status"
curl -fs "http://127.0.0.1:$app_port/status" >"$work/www/status"
chmod 644 "$work/www/status"

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<EOF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
mkdir -p "$work/tmp"
taskset -c "$server_cores" "$nginx_bin" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=($nginx_pid)
wait_until_up "http://127.0.0.1:$nginx_port/status"
mapfile -t nginx_workers < <(pgrep -P "$nginx_pid")

echo "body: $(wc -c <"$work/www/status") bytes; ${seconds}s x $rounds rounds;" \
  "servers on cores $server_cores, wrk on $wrk_cores"
# Requests per second vary with whatever else the machine runs; the CPU time
# each request costs the server varies much less, so both are printed.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a ? b : a) }'; }
summary=()
for connections in $connection_counts; do
  app=0
  nginx=0
  app_cpu=""
  nginx_cpu=""
  app_p99=""
  nginx_p99=""
  for round in $(seq 1 "$rounds"); do
    read -r a a_cpu a_p99 < <(measure "http://127.0.0.1:$app_port/status" "$app_pid")
    read -r n n_cpu n_p99 < <(measure "http://127.0.0.1:$nginx_port/status" "${nginx_workers[@]}")
    echo "$connections connections, round $round: orvane-beaconry $a requests/s, $a_cpu us CPU" \
      "each, p99 $a_p99 ms; nginx $n requests/s, $n_cpu us CPU each, p99 $n_p99 ms"
    app=$(best "$app" "$a")
    nginx=$(best "$nginx" "$n")
    app_cpu=$(least "$app_cpu" "$a_cpu")
    nginx_cpu=$(least "$nginx_cpu" "$n_cpu")
    app_p99=$(least "$app_p99" "$a_p99")
    nginx_p99=$(least "$nginx_p99" "$n_p99")
  done
  summary+=("$(awk -v c="$connections" -v a="$app" -v n="$nginx" -v ac="$app_cpu" \
    -v nc="$nginx_cpu" -v ap="$app_p99" -v np="$nginx_p99" 'BEGIN {
      printf "%4d connections: %9.0f vs nginx %9.0f requests/s = %.2fx (goal >= 0.80 at 10 and 50);", c, a, n, a / n
      printf " p99 %.2f vs %.2f ms = %.2fx (goal <= 3 at 200);", ap, np, ap / np
      printf " CPU %.1f vs %.1f us/request = %.2fx (goal <= 1.5)", ac, nc, ac / nc
    }')")
done
echo "GET /status against nginx's static file, best rounds:"
printf '%s\n' "${summary[@]}"
