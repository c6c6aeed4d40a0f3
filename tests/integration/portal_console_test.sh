#!/usr/bin/env bash
# The console on a Wayland desktop whose only output route is the
# RemoteDesktop portal: a test portal on a private session bus records every
# call. Clicks and keys go out as press/release pairs with evdev codes at the
# chosen interval; a hold presses once and releases at --off, at the end and
# when the desktop closes the session; version 2 persists the approval with
# a restore token that the next start hands back; a refusal, a closed
# session, a lost bus and a missing portal are said.
# usage: portal_console_test.sh <vazizivivize-console> <vazizivivize>
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
console=$1
program=$2
here="$(dirname "$0")"
# shellcheck source=../support/portal_bus.sh
source "$here/../support/portal_bus.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  keep_if_failed "$status" "$work" portal_console_test
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output"; cat "$work/out" 2>/dev/null
  echo "--- console errors"; tail -n 30 "$work/err" 2>/dev/null
  echo "--- portal record (last 20)"; tail -n 20 "$work/record" 2>/dev/null
  echo "--- portal errors"; cat "$work/portal.err" 2>/dev/null
  exit 1
}
# The waits are generous: on a loaded machine the sanitized console, the
# portal (Python) and the bus may each be held up for seconds.
wait_for() {  # wait_for <fixed text> <file> [seconds]: a line containing the text
  local tries=$(( ${3:-30} * 20 ))
  for ((i = 0; i < tries; i++)); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
recorded() { grep -c " $1\$" "$work/record"; }
last_of() { grep -E " Notify[A-Za-z]+ $1 [01]\$" "$work/record" | tail -n 1 | cut -d' ' -f2-; }

mkdir -m 700 "$work/run"
# A Wayland session with no Wayland display to reach and no X display: the
# portal is the only way out.
wl_env=(env -u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$work/run"
        XDG_STATE_HOME="$work/state" APPDATA="$work/appdata" ASAN_OPTIONS=detect_leaks=0)

start_console() {
  : >"$work/out"
  : >"$work/err"
  rm -f "$work/in"
  mkfifo "$work/in"
  "${wl_env[@]}" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
  cpid=$!
  pids+=($cpid)
  exec 3>"$work/in"
}
send() { printf '%s\n' "$1" >&3; }
# ask <command> <text of its answer>: sends the command and waits for a new
# line with the answer (one that an earlier command gave does not count).
ask() {
  local before
  before=$(grep -cF -- "$2" "$work/out")
  send "$1"
  for ((i = 0; i < 600; i++)); do
    [ "$(grep -cF -- "$2" "$work/out")" -gt "$before" ] && return 0
    sleep 0.05
  done
  return 1
}
end_console() {
  exec 3>&-
  wait "$cpid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the console ended with status $status"
}
request() {  # request <option> <state said>
  "${wl_env[@]}" "$program" "$1" >"$work/req.out" 2>"$work/req.err" \
    || fail "$1 failed: $(cat "$work/req.err")"
  grep -qxF "VazizIvivize: output is $2." "$work/req.out" || fail "$1 said: $(cat "$work/req.out")"
}
refused() {  # refused <option> <reason said>: the request ends with status 1 and says why
  "${wl_env[@]}" "$program" "$1" >"$work/req.out" 2>"$work/req.err" \
    && fail "$1 claimed success: $(cat "$work/req.out")"
  grep -qF "VazizIvivize refused $1: $2" "$work/req.err" || fail "$1 said: $(cat "$work/req.err")"
}
script_line() { printf '{"script":"window.orvelUI && window.orvelUI.showOutputError(\\"%s\\")"}' "$1"; }

start_bus

# --- Version 2: approval kept; clicks, keys and holds.
start_portal "$work/record" --remote-desktop-version 2
start_console
wait_for "the desktop allowed input" "$work/err" 60 || fail "the portal route did not start"
grep -qF "output route: RemoteDesktop portal; passed over: wlroots virtual pointer and keyboard" "$work/err" \
  || fail "the log does not say which routes were tried"
grep -qF "SelectDevices types=3 persist_mode=2 restore_token=None" "$work/record" \
  || fail "version 2 did not ask to persist: $(grep SelectDevices "$work/record")"
[ "$(cat "$work/state/vazizivivize/remote-desktop-token" 2>/dev/null)" = "token-from-the-test-portal" ] \
  || fail "the restore token was not kept"

# Nothing to send yet: --on says so and switches nothing.
refused --on "no output is chosen"
grep -qF 'setActivated(true)' "$work/out" && fail "--on with no output chosen switched output on"
ask '["set_mouse","output","left"]' '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
ask '["set_timing","20","milliseconds"]' '{"ok":true}' || fail "set_timing"
request --on on
for ((i = 0; i < 400; i++)); do [ "$(recorded "NotifyPointerButton 272 1")" -ge 20 ] && break; sleep 0.05; done
request --off off
sleep 0.3
presses=$(recorded "NotifyPointerButton 272 1")
[ "$presses" -ge 20 ] || fail "only $presses clicks reached the portal"
[ "$presses" -eq "$(recorded "NotifyPointerButton 272 0")" ] || fail "presses and releases differ"
# Press, release, press, ...: in pairs, about 20 ms apart (the time the
# portal took each in, which a busy machine may bunch now and then).
/usr/bin/python3 - "$work/record" <<'PY' || fail "the clicks were not press/release pairs 20 ms apart"
import sys
rows = [l.split() for l in open(sys.argv[1]) if " NotifyPointerButton 272 " in l]
states = [r[3] for r in rows]
assert states == ["1", "0"] * (len(rows) // 2), states[:10]
times = [float(r[0]) for r in rows if r[3] == "1"]
gaps = sorted(b - a for a, b in zip(times, times[1:]))
mean = (times[-1] - times[0]) / (len(times) - 1)
# Never faster than asked; slower only as far as a loaded machine holds the
# console and the portal up (an interval of 1 ms or of a second is wrong).
assert 0.019 <= mean <= 0.2, mean
assert gaps[len(gaps) // 2] >= 0.019, gaps
PY

ask '["set_key","output","a"]' '{"key":"a","display":"A"}' || fail "set_key"
request --toggle on
for ((i = 0; i < 400; i++)); do [ "$(recorded "NotifyKeyboardKeycode 30 1")" -ge 5 ] && break; sleep 0.05; done
request --toggle off
sleep 0.3
keys=$(recorded "NotifyKeyboardKeycode 30 1")
[ "$keys" -ge 5 ] || fail "only $keys keys reached the portal"
[ "$keys" -eq "$(recorded "NotifyKeyboardKeycode 30 0")" ] || fail "key presses and releases differ"

# A held button: one press at --on, its release at --off.
ask '["set_mouse","output","left"]' '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
ask '["set_timing","5","hold"]' '{"ok":true}' || fail "set_timing hold"
before=$(recorded "NotifyPointerButton 272 1")
request --on on
for ((i = 0; i < 400; i++)); do [ "$(last_of 272)" = "NotifyPointerButton 272 1" ] && break; sleep 0.05; done
sleep 0.3
[ "$(recorded "NotifyPointerButton 272 1")" -eq $((before + 1)) ] || fail "the hold did not press exactly once"
request --off off
[ "$(last_of 272)" = "NotifyPointerButton 272 0" ] || fail "the hold was not released at --off"

# The mouse's back button as the output is the pointer's BTN_SIDE (275).
send '["set_key","output","mouse back"]'
wait_for '{"key":"mouse back","display":"MOUSE BACK"}' "$work/out" || fail "set_key mouse back"
request --on on
for ((i = 0; i < 400; i++)); do [ "$(last_of 275)" = "NotifyPointerButton 275 1" ] && break; sleep 0.05; done
[ "$(last_of 275)" = "NotifyPointerButton 275 1" ] || fail "the back button was not held"
request --off off
[ "$(last_of 275)" = "NotifyPointerButton 275 0" ] || fail "the back button was not released at --off"

# A held key is released at the end.
send '["set_key","output","shift"]'
wait_for '{"key":"shift","display":"SHIFT"}' "$work/out" || fail "set_key shift"
request --on on
for ((i = 0; i < 400; i++)); do [ "$(last_of 42)" = "NotifyKeyboardKeycode 42 1" ] && break; sleep 0.05; done
[ "$(last_of 42)" = "NotifyKeyboardKeycode 42 1" ] || fail "shift was not held"
end_console
[ "$(last_of 42)" = "NotifyKeyboardKeycode 42 0" ] || fail "shift was not released at the end"

# --- The next start hands the token back; the desktop closes the session
# while a button is held: released, output off, and the page is told.
: >"$work/record"
start_console
wait_for "the desktop allowed input" "$work/err" 60 || fail "the second start did not start"
grep -qF "SelectDevices types=3 persist_mode=2 restore_token=token-from-the-test-portal" "$work/record" \
  || fail "the restore token was not handed back: $(grep SelectDevices "$work/record")"
ask '["set_mouse","output","left"]' '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
ask '["set_timing","5","hold"]' '{"ok":true}' || fail "set_timing hold"
request --on on
for ((i = 0; i < 400; i++)); do [ "$(last_of 272)" = "NotifyPointerButton 272 1" ] && break; sleep 0.05; done
control CloseSessions
closed=$(script_line "The desktop ended VazizIvivize's remote-control session, so output is off. Restart VazizIvivize to allow it again.")
wait_for "$closed" "$work/out" 30 || fail "the closed session was not told to the page"
grep -qF 'setActivated(false)' "$work/out" || fail "output was not switched off"
awk '/control.CloseSessions/ {c = 1} c && / NotifyPointerButton 272 0$/ {r = 1} END {exit !r}' "$work/record" \
  || fail "no release was tried after the session closed"
# A request to switch on now says why nothing can be sent.
refused --toggle "the desktop's remote control of VazizIvivize has ended"
end_console
stop_portal

# --- Version 1 (Debian 12's portal): no persisting; a refusal is said.
: >"$work/record"
start_portal "$work/record" --remote-desktop-version 1 --start-answer 1
start_console
refused=$(script_line "The desktop did not allow VazizIvivize to send input, so output is off. Restart VazizIvivize and allow it in the desktop's dialog.")
wait_for "$refused" "$work/out" 60 || fail "the refusal was not told to the page"
grep -qF "SelectDevices types=3 persist_mode=None restore_token=None" "$work/record" \
  || fail "version 1 was asked to persist: $(grep SelectDevices "$work/record")"
send '["set_mouse","output","left"]'
wait_for '{"action":"left_click","display":"LEFT CLICK"}' "$work/out" || fail "set_mouse after the refusal"
refused --on "the desktop did not allow VazizIvivize to send input"
# The window and the status icon say it too, in the same words.
wait_for "$(script_line "VazizIvivize did not switch output on (--on): the desktop did not allow VazizIvivize to send input. Restart VazizIvivize and allow it in the desktop's dialog.")" \
  "$work/out" 10 || fail "the refused request was not told to the page"
send '["get_input_path"]'
wait_for "Output: the desktop did not allow VazizIvivize to send input." "$work/out" \
  || fail "after a refusal the line does not say so"
# The desktop's shortcut switches on and the output fails: why is said, not
# that the output key could not be sent.
: >"$work/out"
control Activate start
control Deactivate start
wait_for "$(script_line "Output is off: the desktop did not allow VazizIvivize to send input. Restart VazizIvivize and allow it in the desktop's dialog.")" \
  "$work/out" 10 || fail "an output that failed on the refused route was not told why"
grep -qF "could not be sent" "$work/out" && fail "the page was told an output could not be sent"
end_console
stop_portal

# A fresh portal and console, with shift held through the portal by --on.
# usage: hold_shift_through_portal <what comes next, for the failures>
hold_shift_through_portal() {
  start_portal "$work/record" --remote-desktop-version 1
  start_console
  wait_for "the desktop allowed input" "$work/err" 60 || fail "the route did not start before $1"
  ask '["set_key","output","shift"]' '{"key":"shift","display":"SHIFT"}' || fail "set_key shift"
  ask '["set_timing","5","hold"]' '{"ok":true}' || fail "set_timing hold"
  request --on on
  for ((i = 0; i < 400; i++)); do [ "$(last_of 42)" = "NotifyKeyboardKeycode 42 1" ] && break; sleep 0.05; done
  [ "$(last_of 42)" = "NotifyKeyboardKeycode 42 1" ] || fail "shift was not held before $1"
}

# --- The portal dies while a key is held (no Closed signal comes): the
# route is lost, output off, and the page is told.
hold_shift_through_portal "the portal died"
kill -9 "$portal_pid"
wait "$portal_pid" 2>/dev/null
gone=$(script_line "The desktop's portal stopped running, so VazizIvivize's output is off. Restart VazizIvivize.")
wait_for "$gone" "$work/out" 30 || fail "the portal's end was not told to the page"
grep -qF 'setActivated(false)' "$work/out" || fail "output was not switched off when the portal died"
send '["get_input_path"]'
wait_for "Output: the desktop's remote control has ended." "$work/out" || fail "the line still says remote control"
end_console

# --- The bus goes away while a key is held.
hold_shift_through_portal "the bus went away"
kill "$bus_pid"
lost=$(script_line "VazizIvivize lost its connection to the desktop (the session bus), so output is off. Restart VazizIvivize.")
wait_for "$lost" "$work/out" 30 || fail "the lost bus was not told to the page"
end_console

# --- A portal front end that serves each event on a thread of its own after
# a random delay: every press is taken before its release is sent, also at
# 1 ms, where the route paces itself; the outputs limit and the counter count
# what the desktop took.
start_bus
: >"$work/record"
start_portal "$work/record" --remote-desktop-version 1 --serve-in-threads 3
start_console
wait_for "the desktop allowed input" "$work/err" 60 || fail "the route did not start on the threaded portal"
stopped_line() { printf '{"script":"window.orvelUI && window.orvelUI.showStopped(\\"%s\\")"}' "$1"; }
send '["set_mouse","output","left"]'
send '["set_timing","1","milliseconds"]'
send '["set_option","stop_after_outputs",300]'
wait_for '{"ok":true,"value":300}' "$work/out" || fail "set_option stop_after_outputs"
request --on on
wait_for "$(stopped_line "Stopped after 300 clicks")" "$work/out" 60 || fail "300 clicks did not end the output"
send '["set_key","output","a"]'
send '["set_option","stop_after_outputs",100]'
wait_for '{"ok":true,"value":100}' "$work/out" || fail "set_option stop_after_outputs 100"
request --on on
wait_for "$(stopped_line "Stopped after 100 key presses")" "$work/out" 60 || fail "100 keys did not end the output"
sleep 0.3
send '["get_counter"]'
wait_for '"outputs":100' "$work/out" || fail "the counter does not count the 100 keys taken: $(grep outputs "$work/out")"
grep -F '"outputs":100' "$work/out" | grep -qE '"secondsOn":0(\.0*)?[,}]' \
  && fail "the counter forgot how long the output ran: $(grep -F '"outputs":100' "$work/out")"
rate=$(/usr/bin/python3 - "$work/record" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if " Notify" in l]
for code, count in (("272", 300), ("30", 100)):
    states = [r[3] for r in rows if r[2] == code]
    assert states == ["1", "0"] * count, (code, len(states), states[:12])
clicks = [float(r[0]) for r in rows if r[2] == "272" and r[3] == "1"]
print("%.0f" % ((len(clicks) - 1) / (clicks[-1] - clicks[0])))
PY
) || fail "events were lost or came out of order on the threaded portal"
end_console
stop_portal
kill "$bus_pid" 2>/dev/null

# --- The hotkeys as the desktop's shortcuts: Ctrl+F6 preferred; the
# desktop's presses toggle, and in hold mode run while held; a trigger the
# user changes is the one the page names.
start_bus
: >"$work/record"
start_portal "$work/record" --remote-desktop-version 1 --shortcuts-version 1
mkdir -p "$work/appdata/VazizIvivize"
cat >"$work/appdata/VazizIvivize/config.json" <<'JSON'
{"toggle_key": "f6", "second_key": "ctrl", "double_mode": true, "different_turn_off": false,
 "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false, "output_action": "left_click",
 "timing_value": 50, "timing_unit": "milliseconds"}
JSON
start_console
wait_for "the desktop's shortcuts: start = CTRL+F6" "$work/err" 60 || fail "the shortcut was not bound"
grep -qF "BindShortcuts start preferred_trigger=CTRL+F6" "$work/record" || fail "the preferred trigger was not CTRL+F6"
wait_for "the desktop allowed input" "$work/err" 60 || fail "the route did not start with the shortcuts"
on='{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}'
off='{"script":"window.orvelUI && window.orvelUI.setActivated(false)"}'
control Activate start
wait_for "$on" "$work/out" || fail "the shortcut did not switch output on"
control Deactivate start
sleep 0.3
grep -qF "$off" "$work/out" && fail "letting go of the shortcut switched a toggled output off"
control Activate start
wait_for "$off" "$work/out" || fail "the shortcut did not switch output off"
control Deactivate start
send '["toggle_hold_mode"]'
wait_for '{"holdMode":true}' "$work/out" || fail "hold mode"
: >"$work/out"
control Activate start
wait_for "$on" "$work/out" || fail "holding the shortcut did not switch output on"
sleep 0.3
grep -qF "$off" "$work/out" && fail "the held shortcut's output ended by itself"
control Deactivate start
wait_for "$off" "$work/out" || fail "letting go of the shortcut did not end the output"
control ChangeTrigger start "Ctrl+Alt+K"
wait_for "the desktop's shortcuts: start = Ctrl+Alt+K" "$work/err" || fail "the changed trigger was not taken"
send '["get_input_path"]'
wait_for "Hotkeys: the desktop's shortcut Ctrl+Alt+K." "$work/out" || fail "get_input_path does not name the trigger in force"
end_console
stop_portal

# --- A desktop that takes the shortcuts only from CreateSession (KDE Plasma
# 5.27; its BindShortcuts answers none): they are given there too, under a
# session token that is the same in every run, the hotkey works, and a key
# changed while the program runs is bound again at once.
start_bus
: >"$work/record"
start_portal "$work/record" --remote-desktop-version 1 --shortcuts-version 1 --shortcuts-from create
cat >"$work/appdata/VazizIvivize/config.json" <<'JSON'
{"toggle_key": "f6", "second_key": "ctrl", "double_mode": true, "different_turn_off": false,
 "turn_off_key": null, "turn_off_second_key": null, "hold_mode": false, "output_action": "left_click",
 "timing_value": 50, "timing_unit": "milliseconds"}
JSON
start_console
wait_for "the desktop's shortcuts: start = CTRL+F6" "$work/err" 60 || fail "the shortcut given at CreateSession was not bound"
grep -qF "GlobalShortcuts.CreateSession ['handle_token', 'session_handle_token', 'shortcuts'] session_handle_token=vazizivivize_shortcuts shortcuts=start:CTRL+F6" "$work/record" \
  || fail "CreateSession did not carry the shortcuts under the lasting token: $(grep GlobalShortcuts.CreateSession "$work/record")"
grep -qF "BindShortcuts start preferred_trigger=CTRL+F6" "$work/record" || fail "BindShortcuts was not called as well"
wait_for "the desktop allowed input" "$work/err" 60 || fail "the route did not start beside the shortcuts"
control Activate start
wait_for "$on" "$work/out" || fail "the shortcut bound at CreateSession did not switch output on"
control Deactivate start
send '["set_key","main","F7"]'
wait_for "the desktop's shortcuts: start = CTRL+F7" "$work/err" 30 || fail "the changed key was not bound again"
grep -qF "session_handle_token=vazizivivize_shortcuts shortcuts=start:CTRL+F7" "$work/record" \
  || fail "the new key was not given at a new CreateSession: $(grep GlobalShortcuts.CreateSession "$work/record")"
control Activate start
wait_for "$off" "$work/out" || fail "the rebound shortcut did not switch output off"
control Deactivate start
send '["get_input_path"]'
wait_for "Hotkeys: the desktop's shortcut CTRL+F7." "$work/out" || fail "get_input_path does not name the rebound trigger"
grep -qF "stand in" "$work/err" && fail "the keyboard's hotkeys were started beside bound shortcuts"
end_console
stop_portal

# --- A desktop that binds nothing: the keyboard's hotkeys stand in and the
# page's line says so, never a shortcut the user cannot use.
: >"$work/record"
start_portal "$work/record" --remote-desktop-version 1 --shortcuts-version 1 --shortcuts-from nowhere
start_console
wait_for "the desktop's shortcuts: none" "$work/err" 60 || fail "an empty answer was not said"
wait_for "the keyboard's hotkeys (XWayland, X11 windows only) stand in" "$work/err" 10 \
  || fail "the keyboard's hotkeys did not stand in"
send '["get_input_path"]'
wait_for "Hotkeys: none from the keyboard here (the desktop bound no shortcut)." "$work/out" \
  || fail "the page's line does not say that no shortcut was bound"
grep -qF "none set" "$work/out" && fail "the page's line names a shortcut that is not set"
end_console
stop_portal
kill "$bus_pid" 2>/dev/null
rm -f "$work/appdata/VazizIvivize/config.json"

# --- No portal at all, and no X display: nothing can send, and it says so.
start_bus
"${wl_env[@]}" "$console" </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "without any route the console ended with $status"
grep -qF "RemoteDesktop portal: no desktop portal runs on the session bus" "$work/out" \
  || fail "the missing portal was not said"

echo "portal: $presses clicks and $keys keys as evdev pairs; 300 clicks and 100 keys in order on a threaded portal ($rate clicks/s at 1 ms); holds released at --off, at the end and at a close; token kept and handed back; refusal, lost bus, dead portal and missing portal said; --on and --toggle refused with the reason when nothing can be sent; shortcuts bound, toggled, held and renamed; KDE 5.27's CreateSession shortcuts bound and rebound; the keyboard stands in where nothing is bound"
exit 0
