#!/usr/bin/env bash
# Profiles handed to a running console from a later start on an X display:
# two profiles saved through the console's commands, then "--profile NAME"
# (and "--profile NAME --on") from the program, with the answers, exit
# statuses and settings files each gives; the output of the profile switched
# on is counted by a window (xev) under the pointer.
# usage: profile_request_test.sh <vazizivivize-console> <program: vazizivivize or the console>
set -u
console=$1
program=$2
: "${DISPLAY:?needs an X display}"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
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
wait_line() {
  local tries=$(( ${2:-10} * 20 ))
  for ((i = 0; i < tries; i++)); do
    tr -d '\r' <"$work/out" | grep -qxF -- "$1" && return 0
    sleep 0.05
  done
  return 1
}
count_lines() { tr -d '\r' <"$work/out" | grep -cxF -- "$1"; }
# A later start: its status in $status, what it said in req.out / req.err.
request() { "$program" "$@" >"$work/req.out" 2>"$work/req.err"; status=$?; }
said() { tr -d '\r' <"$work/$1"; }

export APPDATA=$work  # a settings folder of its own, empty
settings=$work/VazizIvivize

stdbuf -oL xev -geometry 400x400+200+200 -event button >"$work/xev" 2>&1 &
pids+=($!)
win=$(timeout 10 xdotool search --sync --onlyvisible --name '^Event Tester$' | head -1)
[ -n "$win" ] || fail "the test window did not appear"
xdotool mousemove --window "$win" 200 200 || fail "cannot move the pointer"

mkfifo "$work/in"
"$console" <"$work/in" >"$work/out" 2>"$work/err" &
cpid=$!
pids+=($cpid)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }

# Nothing saved yet: an unknown name says there are no profiles.
send '["get_config"]'
wait_line '{"toggleKey":{"key":null,"display":null},"secondKey":{"key":null,"display":null},"doubleMode":false,"differentTurnOff":false,"turnOffKey":{"key":null,"display":null},"turnOffSecondKey":{"key":null,"display":null},"holdMode":false,"outputAction":null,"outputDisplay":null,"timingValue":100.0,"timingUnit":"milliseconds"}' 10 \
  || fail "the console did not answer"
request --profile Farming
[ "$status" -eq 1 ] || fail "--profile with no profiles ended with $status"
said req.err | grep -qxF 'VazizIvivize refused --profile: No profile is named "Farming". There are no profiles yet.' \
  || fail "--profile with no profiles said: $(said req.err)"

# Two setups: slow left clicks, and fast ones.
send '["set_mouse","output","left"]'
wait_line '{"action":"left_click","display":"LEFT CLICK"}' || fail "set_mouse"
send '["set_timing","2","seconds"]'
send '["save_profile","Slow clicks"]'
send '["set_timing","20","milliseconds"]'
send '["save_profile","Farming"]'
send '["list_profiles"]'
wait_line '{"profiles":[{"name":"Slow clicks","armed":false},{"name":"Farming","armed":false}],"active":"Farming"}' \
  || fail "list_profiles after two saves"

replaced='{"script":"window.orvelUI && window.orvelUI.settingsReplaced && window.orvelUI.settingsReplaced()"}'
on='{"script":"window.orvelUI && window.orvelUI.setActivated(true)"}'

# An unknown name: status 1, the profiles named, nothing changed.
request --profile Nobody
[ "$status" -eq 1 ] || fail "--profile Nobody ended with $status"
said req.err | grep -qxF 'VazizIvivize refused --profile: No profile is named "Nobody". The profiles are: Slow clicks, Farming.' \
  || fail "--profile Nobody said: $(said req.err)"
[ -e "$settings/config.json" ] && fail "a refused profile wrote config.json"

# A profile by name, in any case: in use, saved at once, the page told.
request --profile 'slow CLICKS'
[ "$status" -eq 0 ] || fail "--profile 'slow CLICKS' ended with $status: $(said req.err)"
said req.out | grep -qxF 'VazizIvivize: the profile "slow CLICKS" is in use.' \
  || fail "--profile said: $(said req.out)"
wait_line "$replaced" || fail "the page was not told to read the settings again"
tr -d '\r' <"$settings/config.json" | grep -qF '"timing_unit": "seconds"' \
  || fail "config.json does not hold the profile: $(cat "$settings/config.json")"
send '["list_profiles"]'
wait_line '{"profiles":[{"name":"Slow clicks","armed":false},{"name":"Farming","armed":false}],"active":"Slow clicks"}' \
  || fail "list_profiles after --profile"
[ "$(clicks)" -eq 0 ] || fail "clicks before any output was switched on"

# With --on: the fast profile in use and its clicks arriving.
request --profile Farming --on
[ "$status" -eq 0 ] || fail "--profile Farming --on ended with $status: $(said req.err)"
said req.out | grep -qxF 'VazizIvivize: the profile "Farming" is in use and output is on.' \
  || fail "--profile --on said: $(said req.out)"
wait_line "$on" || fail "output was not switched on"
for ((i = 0; i < 100; i++)); do [ "$(clicks)" -ge 5 ] && break; sleep 0.05; done
[ "$(clicks)" -ge 5 ] || fail "only $(clicks) clicks at 20 ms after --profile Farming --on"

# While output is on another profile is refused, and nothing changes.
request --profile 'Slow clicks'
[ "$status" -eq 1 ] || fail "--profile while on ended with $status"
said req.err | grep -qF 'Output is on: switch it off before changing to the profile "Slow clicks".' \
  || fail "--profile while on said: $(said req.err)"
tr -d '\r' <"$settings/config.json" | grep -qF '"timing_unit": "milliseconds"' \
  || fail "config.json changed while output was on"
request --off
[ "$status" -eq 0 ] || fail "--off ended with $status"
[ "$(count_lines "$replaced")" -eq 2 ] || fail "the page was told $(count_lines "$replaced") times, not 2"

# Arguments the program does not take: status 2, nothing handed over.
request --profile
[ "$status" -eq 2 ] || fail "--profile without a name ended with $status"
said req.err | grep -qF -- '--profile needs' || fail "--profile alone said: $(said req.err)"
request --profile Farming --off
[ "$status" -eq 2 ] || fail "--profile with --off ended with $status"

exec 3>&-
for ((i = 0; i < 100; i++)); do kill -0 "$cpid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$cpid" 2>/dev/null && fail "the console did not end at end of input"

# Nothing running: status 1, and said.
request --profile Farming
[ "$status" -eq 1 ] || fail "--profile with nothing running ended with $status"
said req.err | grep -qF 'VazizIvivize is not running' || fail "--profile with nothing running said: $(said req.err)"

echo "profiles: --profile and --profile --on handed over, unknown names answered with the profiles there are"
exit 0
