#!/usr/bin/env bash
# Limits and safety through the console under Wine: the same sessions as on
# X11, with SendInput for F6 and the clicks, a window of the helper counting
# the clicks, and the pointer moved through SetCursorPos.
# usage: limits_test.sh <vazizivivize-console.exe> <vz_input_tool.exe>
set -u
# shellcheck source=../support/limits_session.sh
source "$(dirname "$0")/../support/limits_session.sh"
console=$1
tool=$2
wine=$(command -v wine || command -v wine64)
: "${WINEPREFIX:?}" "${DISPLAY:?}"

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  "$wine" "$tool" release f6 >/dev/null 2>&1 </dev/null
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
# Windows programs end their lines with CR LF.
count_lines() { tr -d '\r' <"$work/out" | grep -cxF -- "$1"; }
press_f6() {
  "$wine" "$tool" press f6 </dev/null >>"$work/tool" 2>&1
  sleep 0.1
  "$wine" "$tool" release f6 </dev/null >>"$work/tool" 2>&1
}
move_pointer() { "$wine" "$tool" move "$1" "$2" </dev/null >>"$work/tool" 2>&1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

export WINEDEBUG=-all
appdata=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -n 1)
[ -n "$appdata" ] || fail "no roaming folder in the Wine prefix"
rm -rf "$appdata/VazizIvivize"

# The click counter opens centred on the pointer, which is put there first.
read -r width height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
center_x=$((width / 2)) center_y=$((height / 2))
over_counter() { move_pointer "$center_x" "$center_y"; }
over_counter
"$wine" "$tool" count-clicks "Z:${work//\//\\}\\clicks" 120 </dev/null >"$work/counter.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do [ -f "$work/clicks" ] && break; sleep 0.05; done
[ -f "$work/clicks" ] || fail "the click counter did not start"

mkfifo "$work/in"
"$wine" "$console" <"$work/in" >"$work/out" 2>"$work/err" &
pids+=($!)
exec 3>"$work/in"
send() { printf '%s\n' "$1" >&3; }

first_wait=30
limits_count_session
limits_corner_session $((width - 1)) $((height - 1)) "the screen's corner under Wine"
exit 0
