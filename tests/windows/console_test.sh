#!/usr/bin/env bash
# The console's integration test under Wine: the same protocol and the same
# behaviour as the Linux test, with Wine's own key state and clicks. F6 is
# pressed through SendInput by a helper, the clicks are counted by a window of
# the helper under the pointer.
# usage: console_test.sh <vazizivivize-console.exe> <vz_input_tool.exe>
set -u
# shellcheck source=../support/console_session.sh
source "$(dirname "$0")/../support/console_session.sh"
console=$1
tool=$2
wine=$(command -v wine || command -v wine64)
: "${WINEPREFIX:?}" "${DISPLAY:?}"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  "$wine" "$tool" release f6 >/dev/null 2>&1 </dev/null
  "$wine" "$tool" release shift >/dev/null 2>&1 </dev/null
  rm -rf "$work"
  [ -n "${appdata:-}" ] && rm -rf "$appdata/VazizIvivize"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- console output"; cat "$work/out"
  echo "--- console errors"; cat "$work/err"
  exit 1
}
clicks() { local n; n=$(tr -dc 0-9 <"$work/clicks" 2>/dev/null); echo "${n:-0}"; }
wait_line() {
  local tries=$(( ${2:-10} * 20 ))
  for ((i = 0; i < tries; i++)); do
    # Windows programs end their lines with CR LF.
    tr -d '\r' <"$work/out" | grep -qxF -- "$1" && return 0
    sleep 0.05
  done
  return 1
}
# Lines equal to $1 so far.
count_lines() { tr -d '\r' <"$work/out" | grep -cxF -- "$1"; }
# Waits until there are more than $2 lines equal to $1.
wait_more_lines() {
  for ((i = 0; i < 200; i++)); do
    [ "$(count_lines "$1")" -gt "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
press_f6() {
  "$wine" "$tool" press f6 </dev/null >>"$work/tool" 2>&1
  sleep 0.15
  "$wine" "$tool" release f6 </dev/null >>"$work/tool" 2>&1
}

# Wine sets APPDATA itself, to the prefix's roaming folder: the settings
# folder there starts empty (the prefix belongs to the tests).
export WINEDEBUG=-all
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -n 1)
[ -n "$appdata" ] || fail "no roaming folder in the Wine prefix"
rm -rf "$appdata/VazizIvivize"

# The window that receives the clicks.
"$wine" "$tool" count-clicks "Z:${work//\//\\}\\clicks" 60 </dev/null >"$work/counter.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do [ -f "$work/clicks" ] && break; sleep 0.05; done
[ -f "$work/clicks" ] || fail "the click counter did not start"

mkfifo "$work/in"
"$wine" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }

first_wait=30
run_console() { exec "$wine" "$console" "$@"; }
console_toggle_session
# A later start with one option, through the session's named pipe.
request() { "$wine" "$console" "$1" </dev/null >"$work/req.out" 2>"$work/req.err"; }
console_request_session
oks=$(count_lines '{"ok":true}')
send '["save_settings"]'
wait_more_lines '{"ok":true}' "$oks" || fail "save_settings"
[ -f "$appdata/VazizIvivize/config.json" ] || fail "no settings file under APPDATA"
grep -q '"toggle_key": "f6",' "$appdata/VazizIvivize/config.json" || fail "the settings file lacks the key"

# End of input ends the console like a closed window, with status 0.
exec 3>&-
for ((i = 0; i < 200; i++)); do kill -0 "$cpid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$cpid" 2>/dev/null && fail "the console did not end at end of input"
wait "$cpid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
lines=$(wc -l <"$work/out")
[ "$lines" -eq 15 ] || fail "expected 15 output lines (one per command, two scripts of F6, four of the requests), got $lines"
console_request_without_copy

console_release_session

echo "console under Wine: $running clicks while on, none after; --on, --off and --toggle handed over; held shift released at the end"
exit 0
