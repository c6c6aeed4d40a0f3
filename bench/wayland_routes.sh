#!/usr/bin/env bash
# Cadence of the Wayland output routes, measured by the receiving side: on a
# headless sway (wlroots virtual pointer) by a Wayland client that stamps
# each button event as it arrives, and through a test portal on a private
# session bus (RemoteDesktop) by the portal's own record of each call. The
# console clicks at a 10 ms interval (p50 and p99 of the gaps between
# presses) and at 1 ms (clicks per second), switched by --on and --off.
# usage: bench/wayland_routes.sh <build folder>   (run by hand, not by ctest)
set -u
build=${1:?usage: wayland_routes.sh <build folder>}
console="$build/tools/vazizivivize-console"
program="$build/src/vazizivivize"
[ -x "$program" ] || program=$console
counter="$build/tests/vz_wayland_counter"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../tests/support/sway.sh"
source "$here/../tests/support/portal_bus.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  stop_sway
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "bench failed: $*"; tail -n 5 "$work/err" 2>/dev/null; exit 1; }
wait_for() {
  for ((i = 0; i < ${3:-10} * 20; i++)); do grep -qF -- "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
send() { printf '%s\n' "$1" >&3; }

# run_cadence <label> <times file command>: 10 ms for 5 s, then 1 ms for 3 s.
# `times` prints the press times (seconds) seen so far, one a line.
run_cadence() {
  local label=$1 times=$2
  send '["set_mouse","output","left"]'
  send '["set_timing","10","milliseconds"]'
  wait_for '{"ok":true}' "$work/out" || fail "set_timing"
  "${env[@]}" "$program" --on >/dev/null || fail "--on"
  sleep 5
  "${env[@]}" "$program" --off >/dev/null || fail "--off"
  sleep 0.5
  $times >"$work/t10"
  : >"$work/out"
  send '["set_timing","1","milliseconds"]'
  wait_for '{"ok":true}' "$work/out" || fail "set_timing 1"
  local before
  before=$(wc -l <"$work/t10")
  "${env[@]}" "$program" --on >/dev/null || fail "--on"
  sleep 3
  "${env[@]}" "$program" --off >/dev/null || fail "--off"
  sleep 0.5
  $times | tail -n +$((before + 1)) >"$work/t1"
  /usr/bin/python3 - "$label" "$work/t10" "$work/t1" <<'PY'
import sys
label, t10, t1 = sys.argv[1], [float(x) for x in open(sys.argv[2])], [float(x) for x in open(sys.argv[3])]
gaps = sorted((b - a) * 1000 for a, b in zip(t10, t10[1:]))
p = lambda q: gaps[min(len(gaps) - 1, int(q * len(gaps)))]
rate = (len(t1) - 1) / (t1[-1] - t1[0]) if len(t1) > 1 else 0
print(f"{label}: 10 ms interval: {len(t10)} clicks, gap p50 {p(0.5):.2f} ms, p99 {p(0.99):.2f} ms, "
      f"max {gaps[-1]:.2f} ms; 1 ms interval: {rate:.0f} clicks/s ({len(t1)} clicks)")
PY
}

mkdir -m 700 "$work/run"

# --- wlroots virtual pointer on headless sway.
start_sway "$work" || fail "sway did not start"
env=(env -u DISPLAY WAYLAND_DISPLAY="$SWAY_SOCKET" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
     XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
     APPDATA="$work/appdata")
"${env[@]}" "$counter" >"$work/events" 2>/dev/null &
pids+=($!)
wait_for ready "$work/events" 20 || fail "the counter did not start"
mkfifo "$work/in"
"${env[@]}" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
send '["get_config"]'
wait_for toggleKey "$work/out" 20 || fail "the console did not start"
swaymsg seat seat0 cursor set 400 300 >/dev/null
wait_for pointer-enter "$work/events" 10 || fail "no pointer"
sway_times() { awk '$1 == "button" && $2 == 272 && $3 == 1 {printf "%.6f\n", $4 / 1e6}' "$work/events"; }
run_cadence "wlroots (headless sway)" sway_times
exec 3>&-
wait "$cpid"
stop_sway

# --- RemoteDesktop portal (the test portal on a private session bus).
start_bus
start_portal "$work/record" --remote-desktop-version 2 --shortcuts-version 0
env=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$work/run"
     XDG_STATE_HOME="$work/state" APPDATA="$work/appdata")
: >"$work/out"
rm -f "$work/in"
mkfifo "$work/in"
"${env[@]}" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
wait_for "the desktop allowed input" "$work/err" 20 || fail "the portal route did not start"
portal_times() { awk '$2 == "NotifyPointerButton" && $3 == 272 && $4 == 1 {print $1}' "$work/record"; }
run_cadence "RemoteDesktop portal (test portal)" portal_times
exec 3>&-
wait "$cpid"
