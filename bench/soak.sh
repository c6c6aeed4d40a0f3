#!/usr/bin/env bash
# Soak: the whole program for a chosen time on a virtual display of its own
# (Xvfb and openbox, the page on screen), clicking at a chosen interval at a
# window under the pointer (xev) while the start key (F6, through XTest)
# switches output on for a second and off for a second: 1,800 activations an
# hour. Every minute one line: minutes, PSS of the program and its web
# processes (MiB, from /proc/<pid>/smaps_rollup), open descriptors and threads
# of the program, activations so far, and clicks per second of output on in
# that minute (counted at the window).
# usage: bench/soak.sh <build folder> <minutes> <interval in ms>
#   e.g. bench/soak.sh build/release 60 1; bench/soak.sh build/release 60 100
# Run by hand, never by ctest.
set -u
build=${1:?usage: soak.sh <build folder> <minutes> <interval ms>}
minutes=${2:?minutes}
interval=${3:?interval in ms}
program="$build/src/vazizivivize"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  "$here/../tests/support/xvfb.sh" stop "$work/xvfb" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$here/../tests/support/xvfb.sh" start "$work/xvfb" >/dev/null || { echo "no virtual display"; exit 1; }
export DISPLAY=$(head -n 1 "$work/xvfb/display")
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

mkdir -p "$work/home/appdata/VazizIvivize" "$work/home/run"
chmod 700 "$work/home/run"
cat >"$work/home/appdata/VazizIvivize/config.json" <<JSON
{"toggle_key": "f6", "second_key": null, "double_mode": false, "different_turn_off": false,
 "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false,
 "output_action": "left_click", "timing_value": $interval, "timing_unit": "milliseconds"}
JSON

# The window that counts the clicks: its count of presses, every half second.
stdbuf -oL xev -geometry 400x400+1400+600 -event button 2>/dev/null |
  /usr/bin/python3 -u -c '
import sys, time
n, last = 0, 0.0
for line in sys.stdin:
    if line.startswith("ButtonPress"):
        n += 1
    now = time.monotonic()
    if now - last >= 0.5:
        open(sys.argv[1] + ".new", "w").write(str(n))
        import os; os.replace(sys.argv[1] + ".new", sys.argv[1])
        last = now
' "$work/clicks" &
pids+=($!)
echo 0 >"$work/clicks"
win=
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^Event Tester$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "the counting window did not appear"; exit 1; }

HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
  XDG_RUNTIME_DIR="$work/home/run" APPDATA="$work/home/appdata" NO_AT_BRIDGE=1 \
  "$program" >"$work/program.log" 2>&1 &
pid=$!
pids+=($pid)
for _ in $(seq 300); do
  xdotool search --onlyvisible --name '^VazizIvivize$' >/dev/null 2>&1 && break
  sleep 0.2
done
# The page on screen beside the counting window; the pointer and the focus
# on the counting window.
xdotool windowactivate --sync "$win" mousemove --window "$win" 200 200 >/dev/null 2>&1

pss_mib() {  # the program and every process under it
  local total=0 p
  for p in $pid $(pgrep -P "$pid"); do
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  awk -v k="$total" 'BEGIN { printf "%.1f", k / 1024 }'
}
clicks() { cat "$work/clicks" 2>/dev/null || echo 0; }

echo "interval ${interval} ms, ${minutes} min, display $DISPLAY"
printf '%6s %9s %5s %7s %11s %10s\n' minute "PSS MiB" fds threads activations "clicks/s"
activations=0
end=$((SECONDS + minutes * 60))
next_report=$((SECONDS + 60))
minute_clicks=$(clicks) on_ms=0
while [ "$SECONDS" -lt "$end" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended"; tail -n 5 "$work/program.log"; exit 1; }
  xdotool key F6
  activations=$((activations + 1))
  sleep 1
  xdotool key F6
  on_ms=$((on_ms + 1000))
  sleep 1
  if [ "$SECONDS" -ge "$next_report" ]; then
    now=$(clicks)
    printf '%6d %9s %5d %7d %11d %10.0f\n' $(((next_report - end) / 60 + minutes)) "$(pss_mib)" \
      "$(ls "/proc/$pid/fd" | wc -l)" "$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")" \
      "$activations" "$(awk -v c=$((now - minute_clicks)) -v t="$on_ms" 'BEGIN { print t ? c * 1000 / t : 0 }')"
    minute_clicks=$now on_ms=0
    next_report=$((next_report + 60))
  fi
done
