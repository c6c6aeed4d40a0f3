#!/usr/bin/env bash
# Drives vazizivivize-console on an X display: F6 as the input key, a left click
# as the output. F6 is pressed through XTest; the clicks are counted by a
# window (xev) under the pointer.
# usage: console_test.sh <vazizivivize-console>
set -u
# shellcheck source=../support/kept_output.sh
source "$(dirname "$0")/../support/kept_output.sh"
# shellcheck source=../support/console_session.sh
source "$(dirname "$0")/../support/console_session.sh"
console=$1
: "${DISPLAY:?needs an X display}"

work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  xdotool keyup F6 keyup shift 2>/dev/null
  keep_if_failed "$status" "$work" console_test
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
# Waits (up to $2 seconds) until the console has printed exactly this line.
wait_line() {
  local tries=$(( ${2:-30} * 20 ))
  for ((i = 0; i < tries; i++)); do
    grep -qxF -- "$1" "$work/out" && return 0
    sleep 0.05
  done
  return 1
}
press_f6() { xdotool keydown F6; sleep 0.15; xdotool keyup F6; }
count_lines() { grep -cxF -- "$1" "$work/out"; }
# Waits until there are more than $2 lines equal to $1.
wait_more_lines() {
  for ((i = 0; i < 600; i++)); do
    [ "$(count_lines "$1")" -gt "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
# A later start with one option: --on, --off, --toggle.
request() { "$console" "$1" >"$work/req.out" 2>"$work/req.err"; }

export APPDATA=$work  # a settings folder of its own, empty

# The window that receives the clicks.
stdbuf -oL xev -geometry 400x400+200+200 -event button >"$work/xev" 2>&1 &
pids+=($!)
win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Event Tester$' | head -1)
[ -n "$win" ] || fail "the test window did not appear"
xdotool mousemove --window "$win" 200 200 || fail "cannot move the pointer"
sleep 0.2

mkfifo "$work/in"
"$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }

run_console() { exec "$console" "$@"; }
console_toggle_session
console_request_session

# End of input ends the console like a closed window, with status 0.
exec 3>&-
for ((i = 0; i < 400; i++)); do kill -0 "$cpid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$cpid" 2>/dev/null && fail "the console did not end at end of input"
wait "$cpid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# One line per command, plus the two scripts of F6 and four of the requests.
lines=$(wc -l <"$work/out")
[ "$lines" -eq 14 ] || fail "expected 14 output lines, got $lines"
console_request_without_copy

console_release_session

echo "console: $running clicks while on, none after; --on, --off and --toggle handed over; held shift released at the end"
exit 0
