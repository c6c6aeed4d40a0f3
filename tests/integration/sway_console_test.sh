#!/usr/bin/env bash
# The console on a headless sway with only WAYLAND_DISPLAY set: output goes
# through the wlroots virtual pointer and keyboard into a Wayland window (a
# client of the test that prints every button and key event it gets).
# "vazizivivize --on" switches the console's output on and "--off" off;
# clicks at 10 ms and keys at 1 ms arrive; a held button is released at
# --off and a held key when the console ends.
# usage: sway_console_test.sh <vazizivivize-console> <vazizivivize> <wayland counter>
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
console=$1
program=$2
counter=$3
# shellcheck source=../support/sway.sh
source "$(dirname "$0")/../support/sway.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  stop_sway
  keep_if_failed "$status" "$work" sway_console_test
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output"; cat "$work/out" 2>/dev/null
  echo "--- console errors"; cat "$work/err" 2>/dev/null
  echo "--- client events (last 20)"; tail -n 20 "$work/events" 2>/dev/null
  echo "--- sway"; tail -n 20 "$work/sway.log" 2>/dev/null
  exit 1
}
# Waits (up to $3 seconds, 30 by default: a loaded machine may hold the
# console, sway or the counting client up) until file $2 has a line equal to $1.
wait_for() {
  local tries=$(( ${3:-30} * 20 ))
  for ((i = 0; i < tries; i++)); do
    grep -qxF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# Events of a kind ("button 272 1" = left presses) so far.
count() { grep -c "^$1 " "$work/events"; }
last_event() { grep -E "^$1 [01] " "$work/events" | tail -n 1 | cut -d' ' -f1-3; }

start_sway "$work" || fail "headless sway did not start"

# Everything of ours sees the Wayland display only, and folders of its own.
mkdir -m 700 "$work/run"
# No session bus: the test reaches no desktop portal of the machine.
wl_env=(env -u DISPLAY WAYLAND_DISPLAY="$SWAY_SOCKET" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
        XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state"
        APPDATA="$work/appdata" ASAN_OPTIONS=detect_leaks=0)

"${wl_env[@]}" "$counter" >"$work/events" 2>"$work/counter.err" &
pids+=($!)
wait_for ready "$work/events" 60 || fail "the counting window did not appear: $(cat "$work/counter.err")"

# Nothing runs yet: a request says so and ends with status 1.
"${wl_env[@]}" "$program" --on >"$work/req.out" 2>"$work/req.err"
status=$?
[ "$status" -eq 1 ] || fail "--on with nothing running ended with $status"
grep -qF "VazizIvivize is not running" "$work/req.err" || fail "--on with nothing running said: $(cat "$work/req.err")"

mkfifo "$work/in"
"${wl_env[@]}" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }
# ask <command> <its answer>: sends the command and waits for a new line
# equal to the answer (one that an earlier command gave does not count).
ask() {
  local before
  before=$(grep -cxF -- "$2" "$work/out")
  send "$1"
  for ((i = 0; i < 600; i++)); do
    [ "$(grep -cxF -- "$2" "$work/out")" -gt "$before" ] && return 0
    sleep 0.05
  done
  return 1
}
# at_least <count> <kind>: waits until the client has seen that many events
# of the kind (a starved client may read them late).
at_least() {
  for ((i = 0; i < 600; i++)); do [ "$(count "$2")" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}
# Waits until the client's count of events stands still (what was sent has
# been read); fails when it keeps growing for 20 s.
settled() {
  local last still=0
  last=$(wc -l <"$work/events")
  for ((i = 0; i < 100 && still < 4; i++)); do
    sleep 0.2
    if [ "$(wc -l <"$work/events")" -eq "$last" ]; then ((++still)); else still=0; last=$(wc -l <"$work/events"); fi
  done
  [ "$still" -ge 4 ]
}
send '["set_mouse","output","left"]'
wait_for '{"action":"left_click","display":"LEFT CLICK"}' "$work/out" 60 || fail "the console did not answer"
grep -qF "Wayland session; output route: wlroots virtual pointer and keyboard" "$work/err" \
  || fail "the console did not take the wlroots route"

# The virtual pointer exists now: put the cursor over the window.
swaymsg seat seat0 cursor set 400 300 >/dev/null || fail "swaymsg cannot move the cursor"
wait_for pointer-enter "$work/events" || fail "the pointer never entered the window"

request() {  # request <option> <expected line on standard output>
  "${wl_env[@]}" "$program" "$1" >"$work/req.out" 2>"$work/req.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$1 ended with status $status: $(cat "$work/req.err")"
  grep -qxF -- "$2" "$work/req.out" || fail "$1 said: $(cat "$work/req.out")"
}

# Clicks every 10 ms.
ask '["set_timing","10","milliseconds"]' '{"ok":true}' || fail "set_timing"
request --on "VazizIvivize: output is on."
wait_for '{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}' "$work/out" || fail "no setActivated(true)"
sleep 1
at_least 30 "button 272 1" || fail "only $(count "button 272 1") clicks at 10 ms"
request --off "VazizIvivize: output is off."
settled || fail "clicks went on after --off"
presses=$(count "button 272 1")
releases=$(count "button 272 0")
[ "$presses" -ge 30 ] || fail "only $presses clicks at 10 ms"
[ "$presses" -eq "$releases" ] || fail "$presses presses but $releases releases"
sleep 0.5
[ "$(count "button 272 1")" -eq "$presses" ] || fail "clicks went on after --off"

# Keys every millisecond, toggled on and off.
ask '["set_key","output","a"]' '{"key":"a","display":"A"}' || fail "set_key output"
ask '["set_timing","1","milliseconds"]' '{"ok":true}' || fail "set_timing 1 ms"
wait_for keyboard-enter "$work/events" || fail "the keyboard never entered the window"
request --toggle "VazizIvivize: output is on."
sleep 1
at_least 200 "key 30 1" || fail "only $(count "key 30 1") key presses at 1 ms"
request --toggle "VazizIvivize: output is off."
settled || fail "keys went on after --toggle"
keys=$(count "key 30 1")
[ "$keys" -ge 200 ] || fail "only $keys key presses at 1 ms"
[ "$keys" -eq "$(count "key 30 0")" ] || fail "key presses and releases differ"

# A held button: down at --on, up at --off.
ask '["set_mouse","output","left"]' '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
ask '["set_timing","5","hold"]' '{"ok":true}' || fail "set_timing hold"
before=$(count "button 272 1")
request --on "VazizIvivize: output is on."
for ((i = 0; i < 400; i++)); do [ "$(count "button 272 1")" -gt "$before" ] && break; sleep 0.05; done
[ "$(last_event "button 272")" = "button 272 1" ] || fail "the button was not pressed and held"
sleep 0.3
[ "$(last_event "button 272")" = "button 272 1" ] || fail "the held button went up by itself"
request --off "VazizIvivize: output is off."
[ "$(last_event "button 272")" = "button 272 0" ] || fail "the held button was not released at --off"

# A held key is released when the console ends (end of input).
ask '["set_key","output","shift"]' '{"key":"shift","display":"SHIFT"}' || fail "set_key shift"
request --on "VazizIvivize: output is on."
for ((i = 0; i < 400; i++)); do [ "$(last_event "key 42")" = "key 42 1" ] && break; sleep 0.05; done
[ "$(last_event "key 42")" = "key 42 1" ] || fail "shift was not held"
exec 3>&-
wait "$cpid"
status=$?
[ "$status" -eq 0 ] || fail "the console ended with status $status"
[ "$(last_event "key 42")" = "key 42 0" ] || fail "shift was still held after the console ended"

echo "sway: $presses clicks at 10 ms, $keys keys at 1 ms, holds released at --off and at the end"
exit 0
