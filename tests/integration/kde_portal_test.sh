#!/usr/bin/env bash
# The console on KDE Plasma's own stack, started here on a private session
# bus, a private runtime folder and a private home: kwin_wayland with a
# virtual output (a copy of the binary: the installed one carries a file
# capability that a container may not grant), xdg-desktop-portal with
# xdg-desktop-portal-kde. A Wayland window on kwin counts every press and
# release it gets, and a RemoteDesktop session of the test's own is the
# user's keyboard (tests/support/portal_keyboard.py).
#
# Cases: the start key F6 is bound through the desktop's GlobalShortcuts
# portal, and F6 typed on the desktop's keyboard switches output on and off;
# a start key changed while the console runs is bound again, and the
# desktop's stored trigger stays in force and is named;
# clicks at 10 ms and at 1 ms all arrive, in pairs, as many as counted, none
# after --off; a held button is released at --off and at the end.
#
# Skips (status 77) where a part of the stack is not installed, except under
# CI (CI set), where scripts/setup has installed it and a missing part fails.
# usage: kde_portal_test.sh <vazizivivize-console> <vazizivivize> <wayland counter>
set -u
console=$1
program=$2
counter=$3
here="$(cd "$(dirname "$0")" && pwd)"
support="$here/../support"

kde_portal=$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde 2>/dev/null | head -n 1)
qt_wayland=$(ls /usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so 2>/dev/null | head -n 1)
for part in kwin_wayland "${kde_portal:-xdg-desktop-portal-kde}" "${qt_wayland:-qtwayland5}" \
            /usr/libexec/xdg-desktop-portal dbus-daemon gdbus; do
  if ! command -v "$part" >/dev/null 2>&1 && [ ! -e "$part" ]; then
    [ -n "${CI:-}" ] && { echo "FAIL: $part is not installed (scripts/setup installs it)"; exit 1; }
    echo "SKIP: $part is not installed (scripts/setup installs it)"
    exit 77
  fi
done

# shellcheck source=../support/portal_bus.sh
source "$support/portal_bus.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output (last 10)"; tail -n 10 "$work/out" 2>/dev/null
  echo "--- console errors (last 20)"; tail -n 20 "$work/err" 2>/dev/null
  echo "--- window events (last 10)"; tail -n 10 "$work/events" 2>/dev/null
  echo "--- keyboard"; cat "$work/keyboard.out" 2>/dev/null
  echo "--- kwin (last 10)"; tail -n 10 "$work/kwin.log" 2>/dev/null
  echo "--- portals (last 10)"; tail -n 10 "$work/xdp.log" "$work/xdpk.log" 2>/dev/null
  exit 1
}
# shellcheck source=../support/desktop_stack.sh
source "$support/desktop_stack.sh"

mkdir -m 700 "$work/run"
mkdir -p "$work/home"
# kwin and its shortcuts keep their settings in the home's folders.
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" XDG_CURRENT_DESKTOP=KDE
start_bus
display="vz-kde-$$"
# A plain copy leaves the file capability behind.
cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
"$work/kwin_wayland" --virtual --no-lockscreen --socket "$display" --width 1280 --height 720 \
  >"$work/kwin.log" 2>&1 &
pids+=($!)
wait_for_name org.kde.KWin 120 || fail "kwin did not start"
eventually 60 '[ -S "$work/run/$display" ]' || fail "kwin's Wayland socket did not appear"
export WAYLAND_DISPLAY="$display"
QT_QPA_PLATFORM=wayland "$kde_portal" >"$work/xdpk.log" 2>&1 &
pids+=($!)
wait_for_name org.freedesktop.impl.portal.desktop.kde 120 || fail "xdg-desktop-portal-kde did not start"
start_portal_front

# The counting window, and the keyboard and pointer over it.
start_counter
rm -f "$work/keys"
mkfifo "$work/keys"
/usr/bin/python3 "$support/portal_keyboard.py" <"$work/keys" >"$work/keyboard.out" 2>&1 &
pids+=($!)
exec 4>"$work/keys"
wait_for ready "$work/keyboard.out" 120 || fail "the test's own remote-desktop session did not start"
type_key() {  # type_key <evdev code>: pressed and released on the desktop's keyboard
  local done_before
  done_before=$(grep -c '^done$' "$work/keyboard.out")
  printf 'tap %s\n' "$1" >&4
  eventually 60 '[ "$(grep -c "^done\$" "$work/keyboard.out")" -gt "$done_before" ]' \
    || fail "the desktop's keyboard did not type $1"
}
printf 'move 40 30\n' >&4
wait_for pointer-enter "$work/events" 60 || fail "the pointer did not come over the window"

on='{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}'
off='{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}'
on_count() { grep -cF "$on" "$work/out"; }
off_count() { grep -cF "$off" "$work/out"; }
f6=64

# --- The start key bound through the desktop and typed on its keyboard.
mkdir -p "$work/appdata/VazizIvivize"
cat >"$work/appdata/VazizIvivize/config.json" <<'JSON'
{"toggle_key": "f6", "second_key": null, "double_mode": false, "different_turn_off": false,
 "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false, "output_action": "left_click",
 "timing_value": 10, "timing_unit": "milliseconds"}
JSON
start_console
wait_for "the desktop allowed input" "$work/err" 120 || fail "the desktop did not allow input"
wait_for "the desktop's shortcuts: start = F6" "$work/err" 120 || fail "the desktop did not bind F6"
grep -qF "stand in" "$work/err" && fail "the keyboard's hotkeys were started beside the desktop's shortcut"
before=$(presses 272)
type_key $f6
wait_for "$on" "$work/out" 60 || fail "F6 typed on the desktop did not switch output on"
eventually 60 '[ "$(presses 272)" -ge $((before + 10)) ]' || fail "no clicks arrived after F6"
type_key $f6
wait_for "$off" "$work/out" 60 || fail "F6 typed again did not switch output off"
eventually 30 '[ "$(presses 272)" -eq "$(releases 272)" ]' || fail "the clicks by F6 were not all released"
[ "$(on_count)" -eq 1 ] && [ "$(off_count)" -eq 1 ] \
  || fail "two F6 presses switched $(on_count) times on and $(off_count) off"

# A start key changed while the console runs is bound again at once, but
# Plasma keeps the trigger it has stored for the shortcut (a trigger the user
# set must outlive the program's wishes): F6 stays in force, the page's line
# names it, and it still works.
send '["set_key","main","F7"]'
wait_for "a hotkey changed: binding the desktop's shortcuts again" "$work/err" 60 \
  || fail "the changed key was not bound again"
eventually 60 '[ "$(grep -c "the desktop.s shortcuts: start = " "$work/err")" -ge 2 ]' \
  || fail "the desktop did not answer the second bind"
send '["get_input_path"]'
wait_for "Hotkeys: the desktop's shortcut F6." "$work/out" 60 || fail "the page's line does not name the trigger in force"
type_key $f6
eventually 60 '[ "$(on_count)" -eq 2 ]' || fail "F6 did not switch output on after the second bind"
type_key $f6
eventually 60 '[ "$(off_count)" -eq 2 ]' || fail "F6 did not switch output off after the second bind"

# --- Clicks at 10 ms and at 1 ms: every counted click arrives.
for interval in 10 1; do click_run "$interval" 3; done

# --- A held button: released at --off and at the end.
send '["set_timing","5","hold"]'
wait_for '{"ok":true}' "$work/out" || fail "set_timing hold"
hold_cases button 272

echo "kde: ${figures}F6 typed on the desktop switches output, also after a second bind; holds released"
exit 0
