# What the tests on a desktop's own stack (GNOME, KDE Plasma) share. Sourced
# after portal_bus.sh, with $work (a folder of the test's own), the array
# pids (ended in reverse at the end), $console, $program and the file
# $work/events written by vz_wayland_counter.
#
# Every wait is generous: compositors on a loaded machine are slow.
#
# wait_for <fixed text> <file> [seconds]: a line containing the text.
# wait_for_name <bus name> [seconds]: the name is owned on the session bus.
# start_portal_front: xdg-desktop-portal, once the desktop's back end is up.
# start_counter: the counting window ($counter) on screen, ready.
# start_console / send <json line> / end_console: the console on a fifo.
# request <option>: --on, --off or --toggle handed to the console; fails the
#   test when refused.
# presses <code> / releases <code>: buttons (or keys with "key") counted by
#   the window so far.
# click_run <interval ms> <seconds>: output on by --on, off by --off; fails
#   unless every counted click arrived, presses equal releases and none came
#   after --off. Appends to $figures.
# hold_cases: a held button pressed once and released at --off, and at the
#   console's end.
# release_all_cases: both, with keyboard output.

wait_for() {
  local tries=$(( ${3:-30} * 20 ))
  for ((i = 0; i < tries; i++)); do
    grep -qF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

wait_for_name() {
  gdbus wait --session --timeout "${2:-60}" "$1" >/dev/null 2>&1
}

start_portal_front() {
  /usr/libexec/xdg-desktop-portal -r >"$work/xdp.log" 2>&1 &
  pids+=($!)
  wait_for_name org.freedesktop.portal.Desktop 120 || fail "xdg-desktop-portal did not start"
}

start_counter() {
  "$counter" >"$work/events" 2>"$work/counter.err" &
  pids+=($!)
  wait_for ready "$work/events" 60 || fail "the counting window did not appear: $(cat "$work/counter.err")"
}

# Waits for a condition to turn true, looked at anew every 0.1 s:
# eventually <seconds> '<shell condition>' (single quotes, so that what it
# reads is read at every look).
eventually() {
  local tries=$(( $1 * 10 )) i
  for ((i = 0; i < tries; i++)); do
    eval "$2" && return 0
    sleep 0.1
  done
  return 1
}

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
request() {
  "${our_env[@]}" "$program" "$1" >"$work/req.out" 2>&1 || fail "$1: $(cat "$work/req.out")"
}

counted_events() { grep -c "^$1 $2 $3 " "$work/events"; }
presses() { counted_events "${2:-button}" "$1" 1; }
releases() { counted_events "${2:-button}" "$1" 0; }
# The last state of a button or key the window saw: 1, 0 or nothing.
last_state() { grep "^${2:-button} $1 " "$work/events" | tail -n 1 | cut -d' ' -f3; }
is_last_state() { [ "$(last_state "$1" "${3:-button}")" = "$2" ]; }

# The console's counter for the output that has just ended.
counter_outputs() {
  : >"$work/out"
  send '["get_counter"]'
  wait_for '"outputs":' "$work/out" || fail "get_counter"
  sed -n 's/.*"outputs":\([0-9]*\).*/\1/p' "$work/out" | tail -n 1
}

figures=""
click_run() {
  local interval=$1 seconds=$2
  : >"$work/out"
  send "[\"set_timing\",\"$interval\",\"milliseconds\"]"
  wait_for '{"ok":true}' "$work/out" || fail "set_timing $interval"
  local from
  from=$(($(wc -l <"$work/events") + 1))
  request --on
  sleep "$seconds"
  request --off
  # --off is answered once the last click is under way; the window reads it
  # a moment later, however loaded the machine.
  eventually 30 '[ "$(presses 272)" -eq "$(releases 272)" ]' \
    || fail "at $interval ms: $(presses 272) presses but $(releases 272) releases arrived"
  local counted arrived settled
  settled=$(presses 272)
  sleep 1
  [ "$(presses 272)" -eq "$settled" ] || fail "clicks arrived after --off at $interval ms"
  counted=$(counter_outputs)
  arrived=$(tail -n +"$from" "$work/events" | grep -c "^button 272 1 ")
  [ "$arrived" -eq "$counted" ] || fail "at $interval ms: $counted clicks counted, $arrived arrived"
  [ "$counted" -ge 10 ] || fail "at $interval ms only $counted clicks in $seconds s"
  local measured
  measured=$(/usr/bin/python3 "$support/click_figures.py" "$work/events" "$from") \
    || fail "at $interval ms the window's events: $measured"
  figures+="${interval} ms: $counted counted, $arrived arrived, $measured; "
}

# A held output: <kind> <code>, the console set to hold it.
hold_cases() {
  local kind=$1 code=$2
  local before
  before=$(presses "$code" "$kind")
  request --on
  eventually 30 'is_last_state "$code" 1 "$kind"' || fail "the hold did not press $kind $code"
  sleep 1
  [ "$(presses "$code" "$kind")" -eq $((before + 1)) ] || fail "the hold pressed $kind $code more than once"
  is_last_state "$code" 1 "$kind" || fail "the hold let go of $kind $code by itself"
  request --off
  eventually 30 'is_last_state "$code" 0 "$kind"' || fail "the hold of $kind $code was not released at --off"
  request --on
  eventually 30 'is_last_state "$code" 1 "$kind"' || fail "the second hold did not press $kind $code"
  end_console
  eventually 30 'is_last_state "$code" 0 "$kind"' || fail "the hold of $kind $code was not released at the end"
  [ "$(presses "$code" "$kind")" -eq "$(releases "$code" "$kind")" ] \
    || fail "$kind $code: $(presses "$code" "$kind") presses, $(releases "$code" "$kind") releases"
}
