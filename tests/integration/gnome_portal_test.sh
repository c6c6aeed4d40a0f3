#!/usr/bin/env bash
# The console on GNOME's own stack, started here on a private session bus
# and a private runtime folder: mutter headless (Wayland, no X11, one
# virtual monitor), xdg-desktop-portal with xdg-desktop-portal-gnome, and
# the accessibility bus through which the remote-desktop dialog is answered
# as a user would. A Wayland window on mutter counts every press and release
# it gets: clicks at 10 ms and at 1 ms all arrive, in pairs, none after
# --off; a refusal in the dialog is said, and --on then says why nothing is
# sent. Skips (status 77) where a part of the stack is not installed.
#
# Run by hand for now, not by CTest: on a loaded machine the dialog step
# (finding the portal's window through AT-SPI) failed once in three runs, and
# a suite that may fail by chance is worse than none. The stack it needs:
#   apt-get install --no-install-recommends mutter xdg-desktop-portal \
#     xdg-desktop-portal-gnome at-spi2-core python3-pyatspi
# usage: gnome_portal_test.sh <vazizivivize-console> <vazizivivize> <wayland counter>
#   (from a dev build: build/dev/tools/vazizivivize-console build/dev/src/vazizivivize
#    build/dev/tests/vz_wayland_counter)
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
console=$1
program=$2
counter=$3
here="$(cd "$(dirname "$0")" && pwd)"
support="$here/../support"

for part in mutter /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
            /usr/libexec/at-spi-bus-launcher dbus-daemon gdbus; do
  command -v "$part" >/dev/null 2>&1 || { echo "SKIP: $part is not installed (see the top of this file)"; exit 77; }
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }

# shellcheck source=../support/portal_bus.sh
source "$support/portal_bus.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  sleep 0.2
  keep_if_failed "$status" "$work" gnome_portal_test
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output (last 10)"; tail -n 10 "$work/out" 2>/dev/null
  echo "--- console errors (last 20)"; tail -n 20 "$work/err" 2>/dev/null
  echo "--- window events (last 10)"; tail -n 10 "$work/events" 2>/dev/null
  echo "--- mutter (last 10)"; tail -n 10 "$work/mutter.log" 2>/dev/null
  echo "--- portals (last 10)"; tail -n 10 "$work/xdp.log" "$work/xdpg.log" 2>/dev/null
  exit 1
}
wait_for() {  # wait_for <fixed text> <file> [seconds]
  local tries=$(( ${3:-10} * 20 ))
  for ((i = 0; i < tries; i++)); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CURRENT_DESKTOP=GNOME
start_bus
display="vz-gnome-$$"
mutter --headless --wayland --no-x11 --wayland-display="$display" --virtual-monitor 1280x720 \
  >"$work/mutter.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.gnome.Mutter.RemoteDesktop || fail "mutter did not start"
export WAYLAND_DISPLAY="$display"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.a11y.Bus || fail "the accessibility bus did not start"
GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome -r >"$work/xdpg.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.gnome || fail "xdg-desktop-portal-gnome did not start"
/usr/libexec/xdg-desktop-portal -r >"$work/xdp.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop || fail "xdg-desktop-portal did not start"

# The counting window, and the pointer over it.
"$counter" >"$work/events" 2>"$work/counter.err" &
pids+=($!)
wait_for ready "$work/events" 20 || fail "the counting window did not appear: $(cat "$work/counter.err")"
/usr/bin/python3 "$support/gnome_pointer.py" >"$work/pointer.out" 2>&1 &
pids+=($!)
wait_for pointer-enter "$work/events" 20 || fail "the pointer did not come over the window: $(cat "$work/pointer.out")"

our_env=(env -u DISPLAY XDG_SESSION_TYPE=wayland XDG_STATE_HOME="$work/state" APPDATA="$work/appdata"
         ASAN_OPTIONS=detect_leaks=0)
start_console() {
  : >"$work/out"
  : >"$work/err"
  rm -f "$work/in"
  mkfifo "$work/in"
  "${our_env[@]}" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
  cpid=$!
  pids+=($cpid)
  exec 3>"$work/in"
}
send() { printf '%s\n' "$1" >&3; }
end_console() {
  exec 3>&-
  wait "$cpid" || fail "the console ended with status $?"
}
presses() { grep -c "^button 272 1 " "$work/events"; }
releases() { grep -c "^button 272 0 " "$work/events"; }

# --- Allowed: clicks at 10 ms and at 1 ms, each counted one arrived.
start_console
/usr/bin/python3 "$support/gnome_dialog.py" allow 30 >"$work/dialog.out" 2>&1 || fail "the dialog: $(cat "$work/dialog.out")"
wait_for "the desktop allowed input" "$work/err" 20 || fail "the desktop did not allow input"
send '["set_mouse","output","left"]'
figures=""
for interval in 10 1; do
  : >"$work/out"
  send "[\"set_timing\",\"$interval\",\"milliseconds\"]"
  wait_for '{"ok":true}' "$work/out" || fail "set_timing $interval"
  before=$(presses)
  "${our_env[@]}" "$program" --on >"$work/req.out" 2>&1 || fail "--on: $(cat "$work/req.out")"
  sleep 3
  "${our_env[@]}" "$program" --off >"$work/req.out" 2>&1 || fail "--off: $(cat "$work/req.out")"
  sleep 0.5
  : >"$work/out"
  send '["get_counter"]'
  wait_for '"outputs":' "$work/out" || fail "get_counter"
  counted=$(sed -n 's/.*"outputs":\([0-9]*\).*/\1/p' "$work/out" | tail -n 1)
  arrived=$(( $(presses) - before ))
  [ "$(presses)" -eq "$(releases)" ] || fail "at $interval ms: $(presses) presses but $(releases) releases arrived"
  # A click under way as --off comes is sent whole but no longer counted.
  [ "$arrived" -ge "$counted" ] && [ "$arrived" -le $((counted + 1)) ] \
    || fail "at $interval ms: $counted clicks counted, $arrived arrived"
  settled=$(presses)
  sleep 0.5
  [ "$(presses)" -eq "$settled" ] || fail "clicks arrived after --off at $interval ms"
  figures+="${interval} ms: $counted counted, $arrived arrived; "
done
grep -qF "multiple virtual" "$work/mutter.log" && fail "mutter dropped events: $(grep -F "multiple virtual" "$work/mutter.log" | head -n 2)"
end_console

# --- Refused in the dialog: said, and --on says why nothing is sent.
start_console
/usr/bin/python3 "$support/gnome_dialog.py" refuse 30 >"$work/dialog.out" 2>&1 || fail "the dialog: $(cat "$work/dialog.out")"
wait_for "The desktop did not allow VazizIvivize to send input" "$work/out" 20 || fail "the refusal was not said"
send '["set_mouse","output","left"]'
wait_for '{"action":"left_click","display":"LEFT CLICK"}' "$work/out" || fail "set_mouse after the refusal"
"${our_env[@]}" "$program" --on >"$work/req.out" 2>"$work/req.err" && fail "--on after a refusal claimed success"
grep -qF "the desktop did not allow VazizIvivize to send input" "$work/req.err" || fail "--on after a refusal said: $(cat "$work/req.err")"
end_console

echo "gnome: ${figures}presses equal releases, none after --off; refusal said"
exit 0
