#!/usr/bin/env bash
# Limits and safety through the console on an X display: stop_after_outputs
# counted at a window (xev) under the pointer, and the corner stop on the
# screen's own corner and on an inner corner of a two-monitor layout
# (RandR monitors set on the test's own display, removed at the end).
# usage: limits_test.sh <vazizivivize-console>
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
# shellcheck source=../support/limits_session.sh
source "$(dirname "$0")/../support/limits_session.sh"
console=$1
: "${DISPLAY:?needs an X display}"

work=$(mktemp -d)
pids=()
monitors=()
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for m in "${monitors[@]}"; do xrandr --delmonitor "$m" >/dev/null 2>&1; done
  xdotool keyup F6 2>/dev/null
  keep_if_failed "$status" "$work" limits_test
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output"; cat "$work/out"
  echo "--- console errors"; cat "$work/err"
  exit 1
}
clicks() { grep -c '^ButtonPress' "$work/xev"; }
count_lines() { grep -cxF -- "$1" "$work/out"; }
press_f6() { xdotool keydown F6; sleep 0.1; xdotool keyup F6; }
move_pointer() { xdotool mousemove "$1" "$2"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

export APPDATA=$work  # a settings folder of its own, empty

stdbuf -oL xev -geometry 400x400+200+200 -event button >"$work/xev" 2>&1 &
pids+=($!)
win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Event Tester$' | head -1)
[ -n "$win" ] || fail "the test window did not appear"
over_counter() { xdotool mousemove --window "$win" 200 200; }
over_counter || fail "cannot move the pointer"
sleep 0.2

mkfifo "$work/in"
"$console" <"$work/in" >"$work/out" 2>"$work/err" &
pids+=($!)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }

limits_count_session

read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
limits_corner_session $((width - 1)) $((height - 1)) "the screen's corner"

# Two monitors side by side: the left one's bottom-right corner is inside
# the screen, a corner only by the layout.
half=$((width / 2))
if xrandr --setmonitor vz-test-left "$half/100x$height/100+0+0" none >/dev/null 2>&1; then
  monitors+=(vz-test-left)
  xrandr --setmonitor vz-test-right "$((width - half))/100x$height/100+$half+0" none >/dev/null 2>&1 \
    && monitors+=(vz-test-right)
  limits_corner_session $((half - 1)) $((height - 1)) "an inner corner of two monitors"
else
  echo "no RandR monitors on this server: the two-monitor layout is not tried"
fi
exit 0
