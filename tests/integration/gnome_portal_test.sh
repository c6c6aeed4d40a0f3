#!/usr/bin/env bash
# The console on GNOME's own stack, started here on a private session bus
# and a private runtime folder: mutter headless (Wayland, no X11, one
# virtual monitor), xdg-desktop-portal with xdg-desktop-portal-gnome, and
# the accessibility bus through which the remote-desktop dialog is answered
# as a user would (tests/support/gnome_dialog.py). A Wayland window on
# mutter counts every press and release it gets, and mutter's own
# remote-desktop session is the user's mouse.
#
# Cases: clicks at 10 ms and at 1 ms all arrive, in pairs, as many as
# counted, none after --off; a held button is released at --off and at the
# end; a refusal in the dialog is said, and --on then says why nothing is
# sent.
#
# Skips (status 77) where a part of the stack is not installed, except under
# CI (CI set), where scripts/setup has installed it and a missing part fails.
# usage: gnome_portal_test.sh <vazizivivize-console> <vazizivivize> <wayland counter>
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
  if ! command -v "$part" >/dev/null 2>&1; then
    [ -n "${CI:-}" ] && { echo "FAIL: $part is not installed (scripts/setup installs it)"; exit 1; }
    echo "SKIP: $part is not installed (scripts/setup installs it)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c "import pyatspi" 2>/dev/null; then
  [ -n "${CI:-}" ] && { echo "FAIL: python3-pyatspi is not installed (scripts/setup installs it)"; exit 1; }
  echo "SKIP: python3-pyatspi is not installed (scripts/setup installs it)"
  exit 77
fi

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
# shellcheck source=../support/desktop_stack.sh
source "$support/desktop_stack.sh"

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" XDG_CURRENT_DESKTOP=GNOME
start_bus
display="vz-gnome-$$"
mutter --headless --wayland --no-x11 --wayland-display="$display" --virtual-monitor 1280x720 \
  >"$work/mutter.log" 2>&1 &
pids+=($!)
wait_for_name org.gnome.Mutter.RemoteDesktop 120 || fail "mutter did not start"
export WAYLAND_DISPLAY="$display"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
wait_for_name org.a11y.Bus 120 || fail "the accessibility bus did not start"
GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome -r >"$work/xdpg.log" 2>&1 &
pids+=($!)
wait_for_name org.freedesktop.impl.portal.desktop.gnome 120 || fail "xdg-desktop-portal-gnome did not start"
start_portal_front

# The counting window, and the pointer over it.
start_counter
/usr/bin/python3 "$support/gnome_pointer.py" >"$work/pointer.out" 2>&1 &
pids+=($!)
wait_for pointer-enter "$work/events" 60 || fail "the pointer did not come over the window: $(cat "$work/pointer.out")"

# --- Allowed: clicks at 10 ms and at 1 ms, each counted one arrived; a held
# button let go at --off and at the end.
start_console
/usr/bin/python3 "$support/gnome_dialog.py" allow 180 >"$work/dialog.out" 2>&1 || fail "the dialog: $(cat "$work/dialog.out")"
wait_for "the desktop allowed input" "$work/err" 60 || fail "the desktop did not allow input"
send '["set_mouse","output","left"]'
for interval in 10 1; do click_run "$interval" 3; done
grep -qF "multiple virtual" "$work/mutter.log" && fail "mutter dropped events: $(grep -F "multiple virtual" "$work/mutter.log" | head -n 2)"
send '["set_timing","5","hold"]'
wait_for '{"ok":true}' "$work/out" || fail "set_timing hold"
hold_cases button 272

# --- Refused in the dialog: said, and --on says why nothing is sent.
start_console
/usr/bin/python3 "$support/gnome_dialog.py" refuse 180 >"$work/dialog.out" 2>&1 || fail "the dialog: $(cat "$work/dialog.out")"
wait_for "The desktop did not allow VazizIvivize to send input" "$work/out" 60 || fail "the refusal was not said"
send '["set_mouse","output","left"]'
wait_for '{"action":"left_click","display":"LEFT CLICK"}' "$work/out" || fail "set_mouse after the refusal"
"${our_env[@]}" "$program" --on >"$work/req.out" 2>"$work/req.err" && fail "--on after a refusal claimed success"
grep -qF "the desktop did not allow VazizIvivize to send input" "$work/req.err" || fail "--on after a refusal said: $(cat "$work/req.err")"
end_console

echo "gnome: ${figures}holds released; refusal said"
exit 0
