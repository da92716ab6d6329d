# Sourced by the suites' run scripts. start_xvfb LABEL SIZE WORK starts an X
# server on a display it picks itself (Xvfb writes the number it took), sets
# xvfb_pid and exports DISPLAY; when no display comes it says why and exits.
start_xvfb() {
  local label=$1 size=$2 work=$3 display=""
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    display=$(tr -dc '0-9' <"$work/display")
    [[ -n "$display" ]] && break
    sleep 0.1
  done
  [[ -n "$display" ]] || { echo "$label: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=":$display"
}
